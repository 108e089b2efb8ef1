#include "cli/ListCommand.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace harbolinth {
namespace {

// The size column: the file's own size when its mails tell it, else the mails' size,
// marked as such (mails of earlier versions: base64 and headers included).
TEST(ListCommandTest, SizeIsTheFilesOwnOrMarkedAsTheMails) {
    struct Case {
        bool originalSize;
        uint64_t size;
        const char* column;
    };
    const Case cases[] = {{true, 6, "6 B"}, {false, 838, "838 B（邮件大小）"}};
    for (const Case& c : cases) {
        ItemInfo item;
        item.name = u"notes.txt";
        item.size = c.size;
        item.originalSize = c.originalSize;
        item.parts = {{0, 1}};
        const std::string line = ListCommand::Line(item, MailIndex{});
        const size_t start = line.find('\t') + 1;
        EXPECT_EQ(line.substr(start, line.find('\t', start) - start), c.column) << line;
    }
}

// ls -l: every column on every line; 可校验 only when every part found carries its hash
// (a file with one part from an earlier version among them cannot be checked whole).
TEST(ListCommandTest, LongLineAddsStateSenderAndWhetherTheFileCanBeChecked) {
    const std::string hash(64, 'a');
    struct Case {
        const char* label;
        std::map<int32_t, std::string> partSha256;
        bool incomplete;
        std::string sender;
        const char* tail;  // the columns after the date
    };
    const Case cases[] = {
        {"EveryPartHashed", {{0, hash}, {1, hash}}, false, "me@x.test", "完整\tme@x.test\t可校验"},
        {"OnePartWithout", {{0, hash}}, false, "me@x.test", "完整\tme@x.test\t无法校验"},
        {"EarlierVersion", {}, true, "", "不完整\t发件人不明\t无法校验"},
        {"HostileSender", {{0, hash}, {1, hash}}, false, "a\x1b]0;x@y", "完整\ta\\x1b]0;x@y\t可校验"},
    };
    for (const Case& c : cases) {
        ItemInfo item;
        item.name = u"notes.txt";
        item.size = 6;
        item.originalSize = true;
        item.parts = {{0, 1}, {1, 2}};
        item.partSha256 = c.partSha256;
        item.incomplete = c.incomplete;
        item.sender = c.sender;
        const std::string line = ListCommand::LongLine(item, MailIndex{});
        const std::string date = ListCommand::LocalTimeText(0);
        const size_t after = line.find(date);
        ASSERT_NE(after, std::string::npos) << c.label << ": " << line;
        EXPECT_EQ(line.substr(0, after), "notes.txt\t6 B\t2/2\t普通\t") << c.label;
        EXPECT_EQ(line.substr(after + date.size()), std::string("\t") + c.tail) << c.label;
    }
}

}  // namespace
}  // namespace harbolinth
