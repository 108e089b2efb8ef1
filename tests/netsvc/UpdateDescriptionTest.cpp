#include "netsvc/core/UpdateDescription.h"

#include <gtest/gtest.h>

namespace harbolinth {
namespace {

std::string Document(const std::string& inner, const std::string& root = "patch") {
    return "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<" + root + ">" + inner + "</" + root +
           ">";
}

constexpr const char* kComplete =
    "<version>2.0.1.7</version><location>/release/2.0.html</location>"
    "<description>新的版本 &amp; 修复</description>";

TEST(UpdateDescriptionTest, ReadsTheThreeChildren) {
    const auto description = UpdateDescription::Parse(Document(kComplete));
    ASSERT_TRUE(description);
    EXPECT_EQ(description->version, ProgramVersion(2, 0, 1, 7));
    EXPECT_EQ(description->location, "/release/2.0.html");
    EXPECT_EQ(description->description, "新的版本 & 修复");
}

TEST(UpdateDescriptionTest, AcceptsWhatEarlierServersPublished) {
    const struct {
        const char* name;
        std::string document;
        ProgramVersion version;
        std::string text;
    } cases[] = {
        {"root in capitals", Document(kComplete, "PATCH"), ProgramVersion(2, 0, 1, 7),
         "新的版本 & 修复"},
        {"root in mixed case", Document(kComplete, "Patch"), ProgramVersion(2, 0, 1, 7),
         "新的版本 & 修复"},
        {"children in another order, with comments",
         Document("<!-- c --><description>d</description><location>/l</location>"
                  "<version>3.0.0.0</version>"),
         ProgramVersion(3, 0, 0, 0), "d"},
        // What a GBK editor wrote: "更新" in GB18030.
        {"GBK text", Document("<version>3.0.0.0</version><location>/l</location><description>"
                              "\xB8\xFC\xD0\xC2</description>"),
         ProgramVersion(3, 0, 0, 0), "更新"},
        {"three-part version",
         Document("<version>1.2.10</version><location>/l</location><description>d</description>"),
         ProgramVersion(1, 2, 10, 0), "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto description = UpdateDescription::Parse(c.document);
        ASSERT_TRUE(description);
        EXPECT_EQ(description->version, c.version);
        EXPECT_EQ(description->description, c.text);
    }
}

TEST(UpdateDescriptionTest, RefusesIncompleteOrHostileDocuments) {
    std::string deep;
    for (int i = 0; i < 10000; ++i) deep += "<patch>";
    const struct {
        const char* name;
        std::string document;
    } cases[] = {
        {"empty", ""},
        {"not XML", "version=2.0.0.0"},
        {"other root", Document(kComplete, "update")},
        {"prefixed root", Document(kComplete, "x:patch")},
        {"no version", Document("<location>/l</location><description>d</description>")},
        {"no location", Document("<version>2.0.0.0</version><description>d</description>")},
        {"no description", Document("<version>2.0.0.0</version><location>/l</location>")},
        {"empty version",
         Document("<version></version><location>/l</location><description>d</description>")},
        {"empty location",
         Document("<version>2.0.0.0</version><location/><description>d</description>")},
        {"white-space description",
         Document("<version>2.0.0.0</version><location>/l</location><description> \r\n"
                  "</description>")},
        {"five-part version",
         Document("<version>1.2.3.4.5</version><location>/l</location><description>d</description>")},
        {"version beyond 65535",
         Document("<version>70000.0.0.0</version><location>/l</location><description>d</description>")},
        {"version with words",
         Document("<version>2.0 beta</version><location>/l</location><description>d</description>")},
        {"children one level down", Document("<inner>" + std::string(kComplete) + "</inner>")},
        {"cut short", Document(kComplete).substr(0, 60)},
        {"document type with entities",
         "<?xml version=\"1.0\"?><!DOCTYPE patch [<!ENTITY a \"aaaa\">]><patch>" +
             std::string(kComplete) + "</patch>"},
        {"unclosed nesting", deep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string whyNot;
        EXPECT_FALSE(UpdateDescription::Parse(c.document, &whyNot).has_value());
        EXPECT_FALSE(whyNot.empty());
    }
}

TEST(UpdateDescriptionTest, SizeIsCapped) {
    const std::string shell = Document(
        "<version>2.0.0.0</version><location>/l</location><description></description>");
    const std::size_t room = UpdateDescription::kMaxBytes - shell.size();
    const auto withText = [](std::size_t length) {
        return Document("<version>2.0.0.0</version><location>/l</location><description>" +
                        std::string(length, 'x') + "</description>");
    };
    ASSERT_EQ(withText(room).size(), UpdateDescription::kMaxBytes);
    EXPECT_TRUE(UpdateDescription::Parse(withText(room)).has_value());
    std::string whyNot;
    EXPECT_FALSE(UpdateDescription::Parse(withText(room + 1), &whyNot).has_value());
    EXPECT_EQ(whyNot, "the description is too large");
}

}  // namespace
}  // namespace harbolinth
