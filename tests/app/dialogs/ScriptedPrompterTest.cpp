/*
 * Pins the contract of ScriptedPrompter, which answers prompts from a queue of ScriptedAnswer
 * values and records every prompt in AskedPrompts. An answer is taken only by a prompt of its own
 * kind. A prompt with no matching answer is cancelled and counted in Unexpected, while the unused
 * answer stays queued and is counted by Pending. SetOnAsk installs a hook that runs during a
 * prompt and may prompt again.
 */
#include "app/dialogs/ScriptedPrompter.h"

#include <gtest/gtest.h>

#include "app/dialogs/StringTable.h"

namespace harbolinth {
namespace {

TEST(ScriptedPrompterTest, AnswersInOrderAndRecordsWhatWasAsked) {
    ScriptedPrompter prompter;
    // Five answers, one for each prompt below, in the order they are asked.
    prompter.Answer(ScriptedAnswer::Yes());
    prompter.Answer(ScriptedAnswer::Password(PromptKind::kNewPassword, "abcdef1"));
    prompter.Answer(ScriptedAnswer::Overwrite(DialogResult::kSkipAll));
    prompter.Answer(ScriptedAnswer::Recipients({"a@x.test", "b@x.test"}));
    prompter.Answer(ScriptedAnswer::Trust(true));

    EXPECT_TRUE(prompter.Question(nullptr, "q", "t"));
    std::string password;
    EXPECT_TRUE(prompter.NewPassword(nullptr, password));
    EXPECT_EQ(password, "abcdef1");
    OverwriteQuestion overwrite;
    overwrite.fileName = "f.txt";
    EXPECT_EQ(prompter.Overwrite(nullptr, overwrite), DialogResult::kSkipAll);
    std::vector<std::string> recipients;
    EXPECT_TRUE(prompter.Recipients(nullptr, recipients));
    EXPECT_EQ(recipients, (std::vector<std::string>{"a@x.test", "b@x.test"}));
    EXPECT_TRUE(prompter.TrustCertificate(nullptr, {"pop.x.test:995", "ab12"}));

    // Each prompt is recorded with its text, title and payload, such as the overwrite file name or
    // the certificate fingerprint.
    const auto asked = prompter.AskedPrompts();
    ASSERT_EQ(asked.size(), 5u);
    EXPECT_EQ(asked[0].text, "q");
    EXPECT_EQ(asked[0].title, "t");
    EXPECT_EQ(asked[2].overwrite.fileName, "f.txt");
    EXPECT_EQ(asked[4].certificate.fingerprint, "ab12");
    EXPECT_EQ(prompter.Unexpected(), 0);
    EXPECT_EQ(prompter.Pending(), 0u);
}

TEST(ScriptedPrompterTest, UnforeseenPromptsAreCancelledAndCounted) {
    ScriptedPrompter prompter;
    // Nothing scripted: answered as cancelled at once.
    std::string password = "unchanged";
    // A cancelled password prompt leaves the output string as it was.
    EXPECT_FALSE(prompter.Password(nullptr, "a.7z", password));
    EXPECT_EQ(password, "unchanged");
    EXPECT_EQ(prompter.Message(nullptr, "m"), DialogResult::kCancel);
    // The second record is the message, which was given no title and so got the default prompt
    // title.
    EXPECT_EQ(prompter.AskedPrompts().at(1).title, StringTable::Text(StringId::kPromptTitle));

    // A script for another kind of prompt stays for the prompt it was meant for.
    prompter.Answer(ScriptedAnswer::Yes());
    // The Yes waits for a question, so this overwrite is cancelled and becomes the third
    // unexpected prompt, after the password and the message.
    EXPECT_EQ(prompter.Overwrite(nullptr, {}), DialogResult::kCancel);
    EXPECT_EQ(prompter.Pending(), 1u);
    EXPECT_TRUE(prompter.Question(nullptr, "q", "t"));
    EXPECT_EQ(prompter.Unexpected(), 3);
}

TEST(ScriptedPrompterTest, HookRunsWhileThePromptIsOpen) {
    ScriptedPrompter prompter;
    prompter.Answer(ScriptedAnswer::Password(PromptKind::kPassword, "secret1"));
    QString seen;
    prompter.SetOnAsk([&](const ScriptedPrompter::Asked& asked) {
        if (asked.kind != PromptKind::kPassword) return;
        seen = asked.text;
        // The hook may ask again (a message during the prompt): it must not deadlock.
        prompter.Message(nullptr, "inner");
    });
    std::string password;
    // The hook's inner message is unscripted and is cancelled; both the password prompt and the
    // message are recorded, giving two.
    EXPECT_TRUE(prompter.Password(nullptr, "tax.pdf", password));
    EXPECT_EQ(seen, "tax.pdf");
    EXPECT_EQ(password, "secret1");
    EXPECT_EQ(prompter.AskedPrompts().size(), 2u);
}

}  // namespace
}  // namespace harbolinth
