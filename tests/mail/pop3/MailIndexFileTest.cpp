#include "mail/pop3/MailIndexFile.h"

#include <gtest/gtest.h>

#include <string>

#include "ScratchDir.h"
#include "tests/platform/InterruptedSave.h"

namespace harbolinth {
namespace {

using test::ReadFile;
using test::WriteFile;

class MailIndexFileTest : public testing::Test {
protected:
    test::ScratchDir dir_;
    const std::string path_ = dir_.PathOf("FileList.xml");
};

TEST_F(MailIndexFileTest, WritesTheFormattedLayout) {
    const MailIndex index = {
        {"000000027a1b",
         {7, 5242880, "\xe6\x8a\xa5\xe5\x91\x8a.doc/2/1/1", "Tue, 08 Dec 2026 14:08:30 +0800"}},
        {"00000001x<&>", {0, 12, "a & b <c>.txt/1/0/0", "Mon, 1 Jan 2024 \"odd\" <&>"}},
    };
    ASSERT_EQ(MailIndexFile::Save(path_, index), 0);
    EXPECT_EQ(ReadFile(path_),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "\t<root>\r\n"
              "\t\t<Mail>\r\n"
              "\t\t\t<Id>00000001x&lt;&amp;&gt;</Id>\r\n"
              "\t\t\t<Name>a &amp; b &lt;c&gt;.txt/1/0/0</Name>\r\n"
              "\t\t\t<Date>Mon, 1 Jan 2024 &quot;odd&quot; &lt;&amp;&gt;</Date>\r\n"
              "\t\t\t<Size>12</Size>\r\n"
              "\t\t</Mail>\r\n"
              "\t\t<Mail>\r\n"
              "\t\t\t<Id>000000027a1b</Id>\r\n"
              "\t\t\t<Name>\xe6\x8a\xa5\xe5\x91\x8a.doc/2/1/1</Name>\r\n"
              "\t\t\t<Date>Tue, 08 Dec 2026 14:08:30 +0800</Date>\r\n"
              "\t\t\t<Size>5242880</Size>\r\n"
              "\t\t</Mail>\r\n"
              "\t</root>\r\n");
    // Read back, everything but the message numbers returns.
    MailIndex loaded;
    ASSERT_EQ(MailIndexFile::Load(path_, loaded), 0);
    const MailIndex expected = {
        {"000000027a1b",
         {0, 5242880, "\xe6\x8a\xa5\xe5\x91\x8a.doc/2/1/1", "Tue, 08 Dec 2026 14:08:30 +0800"}},
        {"00000001x<&>", {0, 12, "a & b <c>.txt/1/0/0", "Mon, 1 Jan 2024 \"odd\" <&>"}},
    };
    EXPECT_EQ(loaded, expected);
}

// Files of earlier versions have no Sender: those mails read as of unknown sender, which
// the next refresh asks the server for; a mail without From stays known as such.
TEST_F(MailIndexFileTest, SenderRoundTripsAndIsUnknownInOlderFiles) {
    MailIndex index = {{"a", {0, 1, "x/1/0/0", "d", "me@example.org"}},
                       {"b", {0, 2, "y/1/0/0", "d", ""}},
                       {"c", {0, 3, "z/1/0/0", "d", std::nullopt}}};
    ASSERT_EQ(MailIndexFile::Save(path_, index), 0);
    const std::string text = ReadFile(path_);
    EXPECT_NE(text.find("<Size>1</Size>\r\n\t\t\t<Sender>me@example.org</Sender>"),
              std::string::npos)
        << text;
    MailIndex loaded;
    ASSERT_EQ(MailIndexFile::Load(path_, loaded), 0);
    EXPECT_EQ(loaded, index);
}

TEST_F(MailIndexFileTest, EmptyIndexIsAnEmptyRoot) {
    ASSERT_EQ(MailIndexFile::Save(path_, {}), 0);
    EXPECT_EQ(ReadFile(path_), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\t<root/>\r\n");
    MailIndex loaded = {{"stale", {}}};
    ASSERT_EQ(MailIndexFile::Load(path_, loaded), 0);
    EXPECT_TRUE(loaded.Empty());
}

TEST_F(MailIndexFileTest, MissingEmptyOrBrokenFilesAreNotLoaded) {
    MailIndex loaded = {{"kept", {}}};
    EXPECT_EQ(MailIndexFile::Load(path_, loaded), -1);
    WriteFile(path_, "");
    EXPECT_EQ(MailIndexFile::Load(path_, loaded), -1);
    WriteFile(path_, "<?xml version=\"1.0\"?>\r\n<root><Mail><Id>a</Id></Mail>");
    EXPECT_EQ(MailIndexFile::Load(path_, loaded), -1);
    EXPECT_NE(loaded.Find("kept"), nullptr);
}

TEST_F(MailIndexFileTest, ReadsWhatOtherWritersLeft) {
    // The Windows version: GB2312 declared, GBK names, Id as raw text; entries without an
    // Id, empty fields and unknown fields.
    WriteFile(path_,
              "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n"
              "\t<root>\r\n"
              "\t\t<Mail><Id>b</Id><Name>\xb1\xa8\xb8\xe6.doc/1/0/0</Name><Date>d</Date>"
              "<Size>42</Size><Extra>x</Extra></Mail>\r\n"
              "\t\t<Mail><Name>no id</Name></Mail>\r\n"
              "\t\t<Mail><Id>a</Id><Name/><Size>junk</Size></Mail>\r\n"
              "\t\t<Mail><Id>b</Id><Name>second b</Name></Mail>\r\n"
              "\t\t<Mail/>\r\n"
              "\t</root>\r\n");
    MailIndex loaded;
    ASSERT_EQ(MailIndexFile::Load(path_, loaded), 0);
    EXPECT_EQ(loaded, (MailIndex{{"a", {0, 0, "", ""}},
                                 {"b", {0, 42, "\xe6\x8a\xa5\xe5\x91\x8a.doc/1/0/0", "d"}}}));
}

// Any element under the root is a mail and any element under a mail a field; a field's
// text is its first own text; a field without any content is passed over, a later field
// of a name wins, and a mail whose Id ends up empty is left out.
TEST_F(MailIndexFileTest, ReadsFieldsWhateverElseTheFileHolds) {
    WriteFile(path_,
              "<?xml version=\"1.0\"?>\r\n<root>stray text\r\n"
              "<Other><Id>c</Id><Size>5</Size></Other>\r\n"
              "<Mail>text<Id>d</Id><Name><!--note-->n<b>x</b>m</Name><Sender/></Mail>\r\n"
              "<Mail><Id>e</Id><Id>f</Id><Date>  d  </Date><Sender>s@x</Sender></Mail>\r\n"
              "<Mail><Id> </Id><Name>blank id</Name></Mail>\r\n"
              "<Mail><Id>g</Id><Sender><!--none--></Sender><Size><b>7</b></Size></Mail>\r\n"
              "</root>\r\n");
    MailIndex loaded;
    ASSERT_EQ(MailIndexFile::Load(path_, loaded), 0);
    EXPECT_EQ(loaded, (MailIndex{{"c", {0, 5, "", ""}},
                                 {"d", {0, 0, "n", "", ""}},
                                 {"f", {0, 0, "", "d", "s@x"}},
                                 {"g", {0, 0, "", "", ""}}}));
}

// Line breaks are stored as CR LF, those inside a text too, and come back as they were.
TEST_F(MailIndexFileTest, LineBreaksInsideTextsComeBack) {
    const MailIndex index = {{"a", {0, 1, "two\nlines", "d\ne", "x@y"}}};
    ASSERT_EQ(MailIndexFile::Save(path_, index), 0);
    EXPECT_NE(ReadFile(path_).find("<Name>two\r\nlines</Name>\r\n"), std::string::npos);
    MailIndex loaded;
    ASSERT_EQ(MailIndexFile::Load(path_, loaded), 0);
    EXPECT_EQ(loaded, index);
}

// Part mails of this version keep what they tell about their file; the other mails write
// nothing more than before.
TEST_F(MailIndexFileTest, FileFieldsOfPartMailsRoundTrip) {
    MailIndexEntry part{0, 838, "a.txt/1/0/0", "d", "me@example.org"};
    part.file.partSha256 = std::string(64, 'a');
    part.file.fileSha256 = std::string(64, 'b');
    part.file.fileSize = 6;
    part.file.fileTime = 116444736000000000ULL + 17656214941234567ULL;
    const MailIndex index = {{"p", part}, {"q", {0, 1, "everyday", "d", "x@y"}}};
    ASSERT_EQ(MailIndexFile::Save(path_, index), 0);
    const std::string text = ReadFile(path_);
    EXPECT_NE(text.find("<Sender>me@example.org</Sender>\r\n"
                        "\t\t\t<Part-SHA256>" + std::string(64, 'a') + "</Part-SHA256>\r\n"
                        "\t\t\t<File-SHA256>" + std::string(64, 'b') + "</File-SHA256>\r\n"
                        "\t\t\t<File-Size>6</File-Size>\r\n"
                        "\t\t\t<File-Time>1765621494.1234567</File-Time>\r\n"
                        "\t\t</Mail>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<Sender>x@y</Sender>\r\n\t\t</Mail>"), std::string::npos) << text;
    MailIndex loaded;
    ASSERT_EQ(MailIndexFile::Load(path_, loaded), 0);
    EXPECT_EQ(loaded, index);
}

// A refresh killed while it saves (or a full disk) must not cost the index: a damaged file
// would be thrown away and every mail's headers fetched again.
TEST_F(MailIndexFileTest, ASaveCutShortLeavesTheLastCompleteSave) {
    const MailIndex before = {{"a", {0, 1, "old.txt/1/0/0", "d"}}};
    MailIndex after;
    for (int n = 0; n < 40; ++n) {
        after.Put("u" + std::to_string(n), {0, n, "new " + std::to_string(n) + "/1/0/0", "date"});
    }
    const std::string complete = dir_.PathOf("complete.xml");
    ASSERT_EQ(MailIndexFile::Save(complete, after), 0);
    const size_t size = ReadFile(complete).size();
    for (const size_t cut : {size_t{0}, size_t{40}, size / 2, size - 1}) {
        ASSERT_EQ(MailIndexFile::Save(path_, before), 0);
        EXPECT_FALSE(test::SaveCutAt(cut, [&] { MailIndexFile::Save(path_, after); })) << cut;
        MailIndex loaded;
        ASSERT_EQ(MailIndexFile::Load(path_, loaded), 0) << "cut at " << cut;
        EXPECT_EQ(loaded, before) << "cut at " << cut;
    }
}

TEST_F(MailIndexFileTest, UnwritableFileFails) {
    EXPECT_EQ(MailIndexFile::Save(dir_.PathOf("missing/FileList.xml"), {{"a", {}}}), -1);
}

}  // namespace
}  // namespace harbolinth
