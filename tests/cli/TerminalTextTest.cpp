#include "cli/TerminalText.h"

#include <gtest/gtest.h>

namespace harbolinth {
namespace {

TEST(TerminalTextTest, EscapesWhatCouldSteerATerminal) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"报告 2026.doc", "报告 2026.doc"},
        {"a\x1b[2Jb", "a\\x1b[2Jb"},                      // ESC: a control sequence
        {"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},
        {"del\x7f", "del\\x7f"},
        {"c1\xc2\x9b" "31m", "c1\\x9b31m"},                // U+009B, CSI of 8-bit terminals
        {"evil\xe2\x80\xaetxt.exe", "evil\\u202etxt.exe"},  // right-to-left override
        {"\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9", "\\u202a\\u2066\\u2069"},  // embedding, isolates
        {"\xe2\x80\x8f", "\xe2\x80\x8f"},                  // a mark only, kept
        {"bad\x9b\xff", "bad\\x9b\\xff"},                  // bytes that are no UTF-8
        {"cut\xe6\x8a", "cut\\xe6\\x8a"},
        {"over\xc0\xaf", "over\\xc0\\xaf"},                // an overlong "/"
    };
    for (const Case& c : cases) EXPECT_EQ(TerminalText::Escape(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace harbolinth
