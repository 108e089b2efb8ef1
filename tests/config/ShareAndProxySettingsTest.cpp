/*
 * Tests the proxy settings file and the friends list. ProxySettingsFile writes Proxy.xml without
 * the password. When loading, it returns 0, returns -1 for a missing or unreadable file without
 * touching the record, and returns 1 for a cut-short Proxy element, which also changes nothing.
 * FriendsList takes semicolon-separated input, adds each new address once in the order given and
 * counts the additions. It also reads and writes the names in ShareConfig.xml.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/FriendsList.h"
#include "config/ProxySettingsFile.h"
#include "tests/config/ScratchFolder.h"

namespace harbolinth {
namespace {

class ProxySettingsFileTest : public ::testing::Test {
protected:
    ScratchFolder scratch_;
    // scratch_ is declared first, so it exists before file_ is built from its folders.
    ProxySettingsFile file_{scratch_.Folders()};
};

TEST_F(ProxySettingsFileTest, TelnetAndAPortOfZeroRoundTripWithoutThePassword) {
    ProxySettings settings;
    settings.type = ProxySettings::kTelnet;
    settings.server = "proxy&1.example";
    settings.port = 0;
    settings.userName = "<me>";
    settings.password = "hunter2";
    ASSERT_EQ(file_.SaveProxySettings(settings), 0);

    const std::string bytes = ScratchFolder::Read(scratch_.Folders().ConfigFile("Proxy.xml"));
    // The telnet type is written as 4, and the port line is followed by a space and six tabs; no
    // password element appears.
    EXPECT_EQ(bytes,
              "<root>\r\n\t<Proxy>\r\n<Type>4</Type><Server>proxy&amp;1.example</Server>"
              "<Port>0</Port> \t\t\t\t\t\t<UserName>&lt;me&gt;</UserName>\r\n\t</Proxy>\r\n"
              "</root>");

    ProxySettings loaded;
    // Preset to 1080 so that the stored 0 visibly overwrites it.
    loaded.port = 1080;
    ASSERT_EQ(file_.LoadProxySettings(loaded), 0);
    EXPECT_EQ(loaded.type, ProxySettings::kTelnet);
    EXPECT_EQ(loaded.server, "proxy&1.example");
    EXPECT_EQ(loaded.port, 0);
    EXPECT_EQ(loaded.userName, "<me>");
    EXPECT_TRUE(loaded.password.empty());
    // A port of 0 shows as an empty field, while any other port shows its digits.
    EXPECT_EQ(ProxySettings::PortFieldText(loaded.port), "");
    EXPECT_EQ(ProxySettings::PortFieldText(8080), "8080");
}

TEST_F(ProxySettingsFileTest, AMissingOrUnreadableFileLeavesTheRecordAsItWas) {
    ProxySettings settings;
    settings.type = ProxySettings::kSocks5;
    settings.server = "kept";
    settings.port = 1080;
    EXPECT_EQ(file_.LoadProxySettings(settings), -1);
    ScratchFolder::Write(scratch_.Folders().ConfigFile("Proxy.xml"), "garbage");
    EXPECT_EQ(file_.LoadProxySettings(settings), -1);
    EXPECT_EQ(settings.type, ProxySettings::kSocks5);
    EXPECT_EQ(settings.server, "kept");
    EXPECT_EQ(settings.port, 1080);
}

TEST_F(ProxySettingsFileTest, ACutShortProxyElementChangesNothing) {
    ProxySettings settings;
    settings.server = "kept";
    // Parse takes the text directly; Type 1 was read before the cut, yet the type stays at its
    // default, so nothing from the partial element is applied.
    EXPECT_EQ(ProxySettingsFile::Parse("<root><Proxy><Type>1</Type><Server>half", settings), 1);
    EXPECT_EQ(settings.type, ProxySettings::kNone);
    EXPECT_EQ(settings.server, "kept");
}

struct FriendsInput {
    const char* name;
    std::vector<std::string> before;
    std::string input;
    // The number AddFromInput reports as newly added.
    int added;
    std::vector<std::string> after;
};

class FriendsInputTest : public ::testing::TestWithParam<FriendsInput> {};

TEST_P(FriendsInputTest, AddsEachNewAddressOnce) {
    std::vector<std::string> friends = GetParam().before;
    EXPECT_TRUE(FriendsList::IsAcceptableInput(GetParam().input));
    EXPECT_EQ(FriendsList::AddFromInput(GetParam().input, friends), GetParam().added);
    EXPECT_EQ(friends, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FriendsInputTest,
    ::testing::Values(
        FriendsInput{"TwoWithTrailingSemicolon", {}, "a@x;b@y;", 2, {"a@x", "b@y"}},
        FriendsInput{"KnownAndRepeatedOnce", {"a@x"}, "a@x;;c@z;c@z", 1, {"a@x", "c@z"}},
        FriendsInput{"SpacesAroundAddresses", {"a@x"}, " a@x ; d@w ", 1, {"a@x", "d@w"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FriendsListTest, InputNeedsAnAt) {
    EXPECT_FALSE(FriendsList::IsAcceptableInput(""));
    // Input with no @ anywhere is refused.
    EXPECT_FALSE(FriendsList::IsAcceptableInput("a;b;"));
}

TEST(FriendsListTest, RoundTripsAndReadsOtherElementsAsEmptyEntries) {
    ScratchFolder scratch;
    const FriendsList file(scratch.Folders());
    std::vector<std::string> friends;
    EXPECT_EQ(file.LoadFriends(friends), -1);
    EXPECT_TRUE(friends.empty());

    ASSERT_EQ(file.SaveFriends({"a@x", "b&c@y"}), 0);
    EXPECT_EQ(ScratchFolder::Read(scratch.Folders().ConfigFile("ShareConfig.xml")),
              "<root>\r\n<Name>a@x</Name>\r\n<Name>b&amp;c@y</Name>\r\n</root>");
    ASSERT_EQ(file.LoadFriends(friends), 0);
    EXPECT_EQ(friends, (std::vector<std::string>{"a@x", "b&c@y"}));

    friends.clear();
    EXPECT_EQ(FriendsList::Parse("<root><Name>a@x</Name><Other>q@r</Other><Name/></root>", friends),
              0);
    // Each child element of root gives one entry; the Other element and the empty Name element
    // both come back as empty strings.
    EXPECT_EQ(friends, (std::vector<std::string>{"a@x", "", ""}));
}

}  // namespace
}  // namespace harbolinth
