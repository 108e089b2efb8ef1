#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeView>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dialogs/ScriptedPrompter.h"
#include "app/localdrive/CLocalDriveDlg.h"
#include "app/localdrive/LocalListModel.h"
#include "app/localdrive/LocalNameDelegate.h"
#include "store/SortOrder.h"
#include "store/TreeStore.h"
#include "store/local/ShellFolderTreeStoreRemote.h"
#include "store/local/ShellPathCache.h"

namespace harbolinth::test {

namespace fs = std::filesystem;

// A local pane over a throwaway home: its own desktop "桌面" and documents "文档" named in
// user-dirs.dirs, HOME and XDG_CONFIG_HOME pointing at it, and a mount table of its own
// with "/" and one folder of the sandbox posing as a mounted disk named "data". The pane
// answers its questions from a ScriptedPrompter and opens nothing: it records what it
// would open.
class LocalPaneFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/harbolinth-localpane-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
        home_ = base_ / "home";
        desktop_ = home_ / "桌面";
        fs::create_directories(desktop_);
        fs::create_directories(home_ / "文档");
        fs::create_directories(base_ / "mnt" / "data");
        Write(home_ / ".config" / "user-dirs.dirs",
              "XDG_DESKTOP_DIR=\"$HOME/桌面\"\nXDG_DOCUMENTS_DIR=\"$HOME/文档\"\n");
        Write(base_ / "mountinfo", "22 28 0:21 / /proc rw - proc proc rw\n"
                                   "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
                                   "40 28 8:1 / " + (base_ / "mnt" / "data").string() +
                                       " rw - ext4 /dev/sdb1 rw\n");
        SaveAndSet("HOME", home_.string());
        SaveAndSet("XDG_CONFIG_HOME", (home_ / ".config").string());
    }

    void TearDown() override {
        pane_.reset();
        tree_.reset();
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }

    // Makes the pane once the desktop holds what the test wants (the path cache is built
    // then and never refreshed, as in the program).
    CLocalDriveDlg& Pane() {
        if (!pane_) {
            platform::ShellNamespace shell = platform::ShellNamespace::FromEnvironment();
            shell.mountInfoPath = (base_ / "mountinfo").string();
            auto cache = std::make_shared<const ShellPathCache>(std::move(shell));
            tree_ = std::make_unique<TreeStore>(
                std::make_unique<ShellFolderTreeStoreRemote>(false, cache), kSortTitle);
            pane_ = std::make_unique<CLocalDriveDlg>(*tree_, prompter_);
            pane_->SetOpener([this](const QUrl& url) {
                opened_.push_back(url);
                return true;
            });
            pane_->resize(520, 420);
            pane_->show();
            Settle();
        }
        return *pane_;
    }

    // Lets the pane's worker and the event loop finish what they started. A watchdog, not
    // a time limit: a pane that never settles fails the test.
    void Settle() {
        QElapsedTimer watchdog;
        watchdog.start();
        int quiet = 0;
        while (quiet < 3 && watchdog.elapsed() < 120000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            quiet = pane_ && pane_->IsBusy() ? 0 : quiet + 1;
        }
        ASSERT_LT(watchdog.elapsed(), 120000) << "the pane never settled";
    }

    // Reads every row in [first, last] as drawing would, and waits until they arrived.
    void LoadRows(int first, int last) {
        for (int round = 0; round < 100; ++round) {
            bool missing = false;
            for (int row = std::max(first, 1); row <= last; ++row) {
                if (!Model().Row(row)) {
                    Model().index(row, 0).data();
                    missing = true;
                }
            }
            if (!missing) return;
            Settle();
        }
        FAIL() << "rows " << first << " to " << last << " never arrived";
    }

    LocalListModel& Model() { return *Pane().Model(); }

    std::vector<std::string> Names() {
        LoadRows(1, Model().rowCount() - 1);
        std::vector<std::string> names;
        for (int row = 0; row < Model().rowCount(); ++row) {
            names.push_back(Model().index(row, 0).data().toString().toStdString());
        }
        return names;
    }
    std::string Cell(int row, int column) {
        LoadRows(row, row);
        return Model().index(row, column).data().toString().toStdString();
    }
    int RowOf(const std::string& name) {
        const std::vector<std::string> names = Names();
        for (size_t at = 0; at < names.size(); ++at) {
            if (names[at] == name) return static_cast<int>(at);
        }
        return -1;
    }

    void Select(std::initializer_list<std::string> names) {
        QTreeView* list = Pane().List();
        list->clearSelection();
        for (const std::string& name : names) {
            const int row = RowOf(name);
            ASSERT_GE(row, 0) << name;
            list->selectionModel()->select(Model().index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        Pane().UpdateCommands();
    }

    // Double-clicks a row as the user does (the first click selects it).
    void DoubleClick(const std::string& name) {
        Select({name});
        Pane().Open();
        Settle();
    }

    void Enter(const std::string& name) {
        DoubleClick(name);
        ASSERT_EQ(QString::fromStdU16String(Pane().CurrentContainer().name).toStdString(), name);
    }

    bool Enabled(CLocalDriveDlg::Command command) { return Pane().Action(command)->isEnabled(); }

    // The edit box open on the current row (closed ones may linger until deleted).
    LocalNameEdit* Editor() {
        QTreeView* list = Pane().List();
        return qobject_cast<LocalNameEdit*>(list->indexWidget(list->currentIndex()));
    }

    static void Write(const fs::path& path, const std::string& contents = "") {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << contents;
    }
    static void SetAge(const fs::path& path, int hoursAgo) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(hoursAgo));
    }

    fs::path base_;
    fs::path home_;
    fs::path desktop_;
    ScriptedPrompter prompter_;
    std::vector<QUrl> opened_;
    std::unique_ptr<TreeStore> tree_;
    std::unique_ptr<CLocalDriveDlg> pane_;

private:
    void SaveAndSet(const std::string& name, const std::string& value) {
        const char* old = ::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace harbolinth::test
