#include "netsvc/core/ProgramVersion.h"

#include <gtest/gtest.h>

namespace harbolinth {
namespace {

TEST(ProgramVersionTest, ComparesNumberByNumber) {
    const struct {
        const char* older;
        const char* newer;
    } cases[] = {
        {"1.2.9", "1.2.10"},
        {"99", "100"},
        {"1.2.99.0", "1.2.100.0"},
        {"9.9.9.9", "10.0.0.0"},
        {"1.2.3.4", "1.2.3.5"},
        {"1.2.3.4", "1.2.9.4"},
        {"1.2.3.4", "1.3.0.0"},
        {"1.2.3.4", "2.0.0.0"},
        {"1.1.9.9", "1.2.3.4"},
        {"1.2", "1.2.0.1"},
        {"0.1.0", "0.1.1"},
        {"65534.65535.65535.65535", "65535.0.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.older) + " < " + c.newer);
        const auto older = ProgramVersion::Parse(c.older);
        const auto newer = ProgramVersion::Parse(c.newer);
        ASSERT_TRUE(older && newer);
        EXPECT_LT(*older, *newer);
        EXPECT_GT(*newer, *older);
        EXPECT_NE(*older, *newer);
    }
}

TEST(ProgramVersionTest, PartsLeftOutAreZero) {
    const struct {
        const char* a;
        const char* b;
    } cases[] = {
        {"1", "1.0.0.0"},
        {"1.2", "1.2.0.0"},
        {"1.2.10", "1.2.10.0"},
        {" 1.2.3.4\r\n", "1.2.3.4"},
        {"01.002.0003.00004", "1.2.3.4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a);
        EXPECT_EQ(ProgramVersion::Parse(c.a), ProgramVersion::Parse(c.b));
        EXPECT_TRUE(ProgramVersion::Parse(c.a).has_value());
    }
    EXPECT_EQ(ProgramVersion::Parse("1.2.10")->ToString(), "1.2.10.0");
}

TEST(ProgramVersionTest, RefusesWhatIsNotAVersion) {
    const char* texts[] = {"",      " ",        "1.",      ".1",       "1..2",     "1.2.3.4.5",
                           "-1",    "+1",       "1.2a",    "v1.2",     "1.2 .3",   "65536",
                           "1.2.3.99999", "0x10", "1,2",   "１.２",    "1.2.3.4 5", "123456"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ProgramVersion::Parse(text).has_value());
    }
}

TEST(ProgramVersionTest, OwnVersionIsTheBuildsVersion) {
    EXPECT_EQ(ProgramVersion::Current(), ProgramVersion::Parse(HARBOLINTH_PROGRAM_VERSION));
    EXPECT_GT(ProgramVersion::Current(), ProgramVersion());
}

}  // namespace
}  // namespace harbolinth
