/*
 * Tests ItemLess, the strict ordering used to sort items under each sort order constant, and
 * SortOrderName, which maps an order to its lower-case name.
 */
#include <gtest/gtest.h>

#include "store/SortOrder.h"

namespace harbolinth {
namespace {

ItemInfo Named(std::u16string name, uint64_t size = 0, uint64_t time = 0) {
    ItemInfo info;
    info.name = std::move(name);
    info.size = size;
    info.modifiedTime = time;
    return info;
}

TEST(SortOrderTest, ComparesByEachOrder) {
    struct Case {
        int32_t order;
        ItemInfo a;
        ItemInfo b;
        bool aBeforeB;
        bool bBeforeA;
    };
    // Each pair is checked in both directions, so keys that tie show as false both times. Ties
    // here are titles differing only in letter case, extensions differing only in case, and
    // kSortNone or an unknown order such as 42, which never order anything. The file type is the
    // text after the last ".", so "gz" sorts after "doc"; a name with no "." sorts first.
    const Case cases[] = {
        {kSortTitle, Named(u"apple"), Named(u"Banana"), true, false},
        {kSortTitle, Named(u"ABC"), Named(u"abc"), false, false},  // letter case is ignored
        {kSortTitleDesc, Named(u"apple"), Named(u"Banana"), false, true},
        {kSortSize, Named(u"a", 1ULL << 40), Named(u"b", 5), false, true},  // unsigned 64-bit
        {kSortSizeDesc, Named(u"a", 1ULL << 40), Named(u"b", 5), true, false},
        {kSortModifyTime, Named(u"a", 0, 10), Named(u"b", 0, 20), true, false},
        {kSortModifyTimeDesc, Named(u"a", 0, 10), Named(u"b", 0, 20), false, true},
        {kSortFileType, Named(u"README"), Named(u"a.txt"), true, false},  // no "." sorts first
        {kSortFileType, Named(u"x.TXT"), Named(u"y.txt"), false, false},
        {kSortFileType, Named(u"archive.tar.gz"), Named(u"b.doc"), false, true},  // last "."
        {kSortFileTypeDesc, Named(u"README"), Named(u"a.txt"), false, true},
        {kSortNone, Named(u"a"), Named(u"b"), false, false},
        {42, Named(u"a"), Named(u"b"), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ItemLess(c.order, c.a, c.b), c.aBeforeB) << c.order;
        EXPECT_EQ(ItemLess(c.order, c.b, c.a), c.bBeforeA) << c.order;
    }
}

TEST(SortOrderTest, NamesOfTheOrders) {
    EXPECT_EQ(SortOrderName(kSortTitle), "title");
    EXPECT_EQ(SortOrderName(kSortModifyTimeDesc), "modifytimedesc");
    EXPECT_EQ(SortOrderName(kSortFileTypeDesc), "filetypedesc");
    // An order with no name gives an empty string.
    EXPECT_EQ(SortOrderName(9), "");
}

}  // namespace
}  // namespace harbolinth
