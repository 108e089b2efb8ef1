#pragma once

#include "app/dialogs/DialogFrame.h"
#include "app/dialogs/PromptQuestions.h"

namespace harbolinth {

// "文件覆盖确认": a transfer's target exists already. Shows where (the folder cut to 26
// characters), the existing file and the new one with their sizes and local times, and
// closes with the choice: 1 覆盖, 6 全部覆盖, 8 跳过, 10351 全部跳过, 2 取消.
class COverwriteHintDlg : public DialogFrame {
    Q_OBJECT

public:
    COverwriteHintDlg(QWidget* owner, const OverwriteQuestion& question);

    static constexpr int kFolderCharacters = 26;

    // "修改时间: 2026-12-13 12:14" in local time; empty for an unknown time (0).
    static QString ModifiedText(uint64_t fileTime);
};

}  // namespace harbolinth
