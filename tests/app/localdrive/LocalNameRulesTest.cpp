/*
 * Tables the verdicts of LocalNameRules::Check for a typed file name, and of ChangesExtension for
 * a rename from one name to another.
 */
#include "app/localdrive/LocalNameRules.h"

#include <gtest/gtest.h>

namespace harbolinth {
namespace {

using Verdict = LocalNameRules::Verdict;

// Empty or blank input cancels; anything else is judged on the trimmed name, which the outcome
// returns. The limit counts UTF-8 bytes: each of these characters takes three, so 85 make 255
// bytes and 86 make 258. A trailing dot is accepted; only a leading one is refused.
TEST(LocalNameRulesTest, ChecksInTheOrderTheUserMeetsThem) {
    const struct {
        QString typed;
        Verdict verdict;
        QString name;
    } cases[] = {
        {QString(), Verdict::kCancel, QString()},
        {QStringLiteral("   "), Verdict::kCancel, QString()},
        {QStringLiteral("  报告 2026  "), Verdict::kAccepted, QStringLiteral("报告 2026")},
        {QString(255, u'a'), Verdict::kAccepted, QString(255, u'a')},
        {QString(256, u'a'), Verdict::kTooLong, QString(256, u'a')},
        // The limit is in bytes: 85 Chinese characters fit, 86 do not.
        {QString(85, QChar(u'文')), Verdict::kAccepted, QString(85, QChar(u'文'))},
        {QString(86, QChar(u'文')), Verdict::kTooLong, QString(86, QChar(u'文'))},
        // Spaces around a name do not count against it.
        {QStringLiteral("  ") + QString(255, u'a') + QStringLiteral("  "), Verdict::kAccepted, QString(255, u'a')},
        {QStringLiteral(".hidden"), Verdict::kLeadingDot, QStringLiteral(".hidden")},
        {QStringLiteral(" .."), Verdict::kLeadingDot, QStringLiteral("..")},
        {QStringLiteral("a:b"), Verdict::kBadCharacter, QStringLiteral("a:b")},
        {QStringLiteral("a/b"), Verdict::kBadCharacter, QStringLiteral("a/b")},
        {QStringLiteral("a.b."), Verdict::kAccepted, QStringLiteral("a.b.")},
    };
    for (const auto& c : cases) {
        const LocalNameRules::Outcome outcome = LocalNameRules::Check(c.typed);
        EXPECT_EQ(outcome.verdict, c.verdict) << c.typed.toStdString();
        // The name of a cancelled outcome is not compared.
        if (c.verdict != Verdict::kCancel) {
            EXPECT_EQ(outcome.name, c.name) << c.typed.toStdString();
        }
    }
}

// Only the part after the last dot counts, and letter case is ignored, so a.tar.gz to b.gz keeps
// gz. A name without a dot has no extension, so adding or removing one counts as a change.
TEST(LocalNameRulesTest, ExtensionChangeIgnoresLetterCase) {
    const struct {
        const char* from;
        const char* to;
        bool changes;
    } cases[] = {
        {"a.txt", "a.doc", true},   {"a.txt", "b.txt", false}, {"a.txt", "a.TXT", false},
        {"a.txt", "a", true},       {"a", "a.txt", true},      {"a", "b", false},
        {"a.tar.gz", "b.gz", false}, {"报告.文档", "报告.DOC", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalNameRules::ChangesExtension(QString::fromUtf8(c.from), QString::fromUtf8(c.to)),
                  c.changes)
            << c.from << " -> " << c.to;
    }
}

}  // namespace
}  // namespace harbolinth
