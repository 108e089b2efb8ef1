/*
 * Checks FolderItemNames. Names are added one by one and then sorted by Sort, which calls a
 * callback before each step and stops when it answers false. Each entry is then read by index as
 * its file name, its shown name (the file name without a ".tmp" ending) and whether it is
 * incomplete.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/TextCodec.h"
#include "store/SortOrder.h"
#include "store/local/FolderItemNames.h"

namespace harbolinth {
namespace {

// Enough names for several sorted runs and merges of them.
std::vector<std::string> ShuffledNames() {
    std::vector<std::string> names;
    // i * 7919 % 10007 gives a distinct number for each i below 10007. Mixed-case prefixes make
    // the order case-insensitive, every fifth name gets ".tmp" and every eleventh a leading
    // non-ASCII letter.
    for (int i = 0; i < 10000; ++i) {
        std::string name = (i % 3 == 0 ? "File-" : "file-") + std::to_string(i * 7919 % 10007);
        if (i % 5 == 0) name += ".tmp";
        if (i % 11 == 0) name = "Ä" + name;  // not ASCII: goes through the UTF-16 conversion
        names.push_back(name);
    }
    // A fixed seed makes the shuffle, and so any failure, repeatable.
    std::shuffle(names.begin(), names.end(), std::mt19937(42));
    return names;
}

TEST(FolderItemNamesTest, SortsLargeFoldersIntoTheTitleOrder) {
    FolderItemNames names;
    for (const auto& name : ShuffledNames()) names.Add(name);
    ASSERT_TRUE(names.Sort([] { return true; }));
    ASSERT_EQ(names.Size(), 10000u);
    for (size_t i = 1; i < names.Size(); ++i) {
        const int order = CompareNamesNoCase(names.ShownName(i - 1), names.ShownName(i));
        // The order is case-insensitive on shown names, with ties broken by the byte order of file
        // names.
        ASSERT_TRUE(order < 0 || (order == 0 && std::string(names.FileName(i - 1)) <
                                                    std::string(names.FileName(i))))
            << names.FileName(i - 1) << " before " << names.FileName(i);
    }
    for (size_t i = 0; i < names.Size(); ++i) {
        const std::string file = names.FileName(i);
        const std::u16string shown(names.ShownName(i));
        ASSERT_EQ(names.IsIncomplete(i), file.ends_with(".tmp"));
        // Converting the shown name back to UTF-8 and adding ".tmp" for incomplete entries must
        // give the file name exactly.
        ASSERT_EQ(platform::Utf16ToUtf8(shown) + (names.IsIncomplete(i) ? ".tmp" : ""), file);
    }
}

TEST(FolderItemNamesTest, SortingStopsWhenAsked) {
    FolderItemNames names;
    for (const auto& name : ShuffledNames()) names.Add(name);
    int asked = 0;
    // The callback answers true twice and false on its third call, so Sort returns false and is
    // not asked again.
    EXPECT_FALSE(names.Sort([&] { return ++asked < 3; }));
    EXPECT_EQ(asked, 3) << "asked before every step, and no more after the no";
}

TEST(FolderItemNamesTest, ShortNamesKeepTheirTmpEnding) {
    FolderItemNames names;
    // A name that is only ".tmp" would leave nothing to show, so it keeps its ending and stays
    // complete. "x.TMP" is matched regardless of case and is shown as "x".
    names.Add(".tmp");
    names.Add("x.TMP");
    ASSERT_TRUE(names.Sort([] { return true; }));
    EXPECT_EQ(names.ShownName(0), u".tmp");
    EXPECT_FALSE(names.IsIncomplete(0));
    EXPECT_EQ(names.ShownName(1), u"x");
    EXPECT_TRUE(names.IsIncomplete(1));
}

}  // namespace
}  // namespace harbolinth
