#include "cli/ListCommand.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace harbolinth
