#pragma once

#include <QString>

namespace harbolinth {

// The checks a name typed into the local list goes through before anything reaches the
// disk, in the order the user meets them.
class LocalNameRules {
public:
    // Linux's limit on one name, in bytes of UTF-8.
    static constexpr int kMaxNameBytes = 255;

    enum class Verdict {
        kCancel,       // nothing typed, or only spaces: the edit is dropped silently
        kTooLong,      // more than kMaxNameBytes once trimmed
        kLeadingDot,   // "必须键入文件名": a dot name would be hidden, or be "." or ".."
        kBadCharacter, // one of the characters the edit box refuses
        kAccepted,
    };

    struct Outcome {
        Verdict verdict = Verdict::kCancel;
        QString name;  // the typed text without spaces at either end
    };

    static Outcome Check(const QString& typed);

    // The characters the edit box refuses to take, typed or pasted.
    static bool HasBadCharacter(const QString& text);

    // Whether renaming a file from `from` to `to` changes its extension (the text from the
    // last "."), letter case aside; such a change asks the user first.
    static bool ChangesExtension(const QString& from, const QString& to);
};

}  // namespace harbolinth
