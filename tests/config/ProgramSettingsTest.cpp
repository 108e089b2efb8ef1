/*
 * Tests ProgramSettings, which keeps text values by key in Settings.xml. Its getters parse the
 * stored text on each call and fall back to defaults when a value is unset or unparsable. Save
 * writes only values that were set, and elements the program does not know are carried through a
 * load and a save.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "config/ProgramSettings.h"
#include "tests/config/ScratchFolder.h"

namespace harbolinth {
namespace {

TEST(ProgramSettingsTest, UnsetValuesKeepTheirDefaults) {
    ScratchFolder scratch;
    ProgramSettings settings(scratch.Folders());
    // Load of a missing file gives -1, and every getter keeps its default.
    EXPECT_EQ(settings.Load(), -1);
    EXPECT_EQ(settings.GetJobPassphrase(), ProgramSettings::kDefaultJobPassphrase);
    EXPECT_EQ(settings.GetJobPassphrase().size(), 34u);
    EXPECT_EQ(settings.GetArchiverProgram(), "");
    ASSERT_EQ(settings.Save(), 0);
    // Nothing set means an empty root element, with CR LF between its tags.
    EXPECT_EQ(ScratchFolder::Read(scratch.Folders().ConfigFile("Settings.xml")),
              "<root>\r\n</root>")
        << "defaults are not written";
}

// Anything but a plain number of megabytes leaves the limit to the free space.
TEST(ProgramSettingsTest, UnpackLimitIsReadInMegabytes) {
    // "100" gives 100 << 20 = 104857600 bytes; a leading space, a sign, a unit or a very long
    // number all give 0.
    const struct {
        const char* text;
        uint64_t bytes;
    } cases[] = {{"", 0}, {"100", 100ull << 20}, {"0", 0}, {"-5", 0}, {"12MB", 0}, {" 7", 0},
                 {"9999999999999", 0}};
    ScratchFolder scratch;
    ProgramSettings settings(scratch.Folders());
    EXPECT_EQ(settings.GetUnpackLimitBytes(), 0u) << "unset";
    for (const auto& c : cases) {
        // Each Set replaces the stored text, and the getter reads the new text straight away.
        settings.Set(ProgramSettings::kUnpackLimit, c.text);
        EXPECT_EQ(settings.GetUnpackLimitBytes(), c.bytes) << c.text;
    }
}

// Only one digit forces a level; anything else leaves the choice to the data.
TEST(ProgramSettingsTest, CompressionLevelIsOneDigitOrChosen) {
    // Single digits 0 to 9 are kept; "10" and " 5" fall back to -1 like words do.
    const struct {
        const char* text;
        int32_t level;
    } cases[] = {{"", -1}, {"0", 0}, {"1", 1}, {"9", 9}, {"10", -1}, {"-1", -1}, {"auto", -1},
                 {" 5", -1}};
    ScratchFolder scratch;
    ProgramSettings settings(scratch.Folders());
    EXPECT_EQ(settings.GetCompressionLevel(), -1) << "unset";
    for (const auto& c : cases) {
        settings.Set(ProgramSettings::kCompressionLevel, c.text);
        EXPECT_EQ(settings.GetCompressionLevel(), c.level) << c.text;
    }
}

TEST(ProgramSettingsTest, SetValuesAndUnknownOnesRoundTrip) {
    ScratchFolder scratch;
    ScratchFolder::Write(scratch.Folders().ConfigFile("Settings.xml"),
                         "<root><FromANewerVersion>kept</FromANewerVersion></root>");
    ProgramSettings settings(scratch.Folders());
    ASSERT_EQ(settings.Load(), 0);
    // The ampersand and spaces, and the angle brackets of the passphrase, must survive escaping in
    // the saved file.
    ASSERT_TRUE(settings.Set(ProgramSettings::kArchiverProgram, "/opt/7-Zip & co/7zz"));
    ASSERT_TRUE(settings.Set(ProgramSettings::kJobPassphrase, "<another>"));
    ASSERT_EQ(settings.Save(), 0);

    ProgramSettings reloaded(scratch.Folders());
    ASSERT_EQ(reloaded.Load(), 0);
    EXPECT_EQ(reloaded.GetArchiverProgram(), "/opt/7-Zip & co/7zz");
    EXPECT_EQ(reloaded.GetJobPassphrase(), "<another>");
    // Get takes a raw element name, so a value from a newer version is still reachable.
    EXPECT_EQ(reloaded.Get("FromANewerVersion"), "kept");
}

TEST(ProgramSettingsTest, KeysMustBeElementNames) {
    ScratchFolder scratch;
    ProgramSettings settings(scratch.Folders());
    // Set refuses names XML forbids as elements: an empty name, a leading digit, a space, <, or /.
    for (const char* key : {"", "1st", "a b", "a<b", "x/y"}) {
        EXPECT_FALSE(settings.Set(key, "v")) << key;
    }
    // Underscore, dot, hyphen and a digit after the first character are all accepted.
    EXPECT_TRUE(settings.Set("_a.b-c1", "v"));
}

}  // namespace
}  // namespace harbolinth
