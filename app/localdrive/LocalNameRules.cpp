/*
 * Checks on typed names, in a fixed order: empty after trimming, too long, a leading dot, then a
 * refused character.
 */
#include "app/localdrive/LocalNameRules.h"

#include "store/SortOrder.h"

namespace harbolinth {

namespace {

constexpr char16_t kBadCharacters[] = u"\\/:*?\"><|";

}  // namespace

bool LocalNameRules::HasBadCharacter(const QString& text) {
    for (const QChar c : text) {
        // A u16string_view built from the array stops at its terminating zero, which is why zero
        // is tested separately below.
        for (const char16_t bad : std::u16string_view(kBadCharacters)) {
            if (c.unicode() == bad) return true;
        }
        // A name is one C string on this system.
        if (c.unicode() == 0) return true;
    }
    return false;
}

LocalNameRules::Outcome LocalNameRules::Check(const QString& typed) {
    Outcome outcome;
    outcome.name = typed.trimmed();
    // A name that is empty once trimmed keeps the default verdict, kCancel.
    if (outcome.name.isEmpty()) return outcome;
    // The length is counted in UTF-8 bytes, so 100 Chinese characters come to 300 bytes and are
    // too long.
    if (outcome.name.toUtf8().size() > kMaxNameBytes) {
        outcome.verdict = Verdict::kTooLong;
    } else if (outcome.name.startsWith(u'.')) {
        outcome.verdict = Verdict::kLeadingDot;
    } else if (HasBadCharacter(outcome.name)) {
        outcome.verdict = Verdict::kBadCharacter;
    } else {
        outcome.verdict = Verdict::kAccepted;
    }
    return outcome;
}

bool LocalNameRules::ChangesExtension(const QString& from, const QString& to) {
    const std::u16string a = from.toStdU16String();
    const std::u16string b = to.toStdU16String();
    // The extensions of the two names are compared without regard to letter case.
    return CompareNamesNoCase(FileTypeOf(a), FileTypeOf(b)) != 0;
}

}  // namespace harbolinth
