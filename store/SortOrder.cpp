/*
 * Names and compares items for the sort orders. Names compare unit by unit after case folding, and
 * the file type is the tail from the last dot. ItemLess gives the ordering of two items under one
 * order, which TreeStore sorts its loaded items by.
 */
#include "store/SortOrder.h"

#include <algorithm>
#include <cwctype>

namespace harbolinth {
namespace {

// UTF-16 units are folded one at a time. ASCII letters are folded directly, other ASCII stays as
// is, and anything above goes through towlower, whose result follows the C library's current
// locale. Surrogate pairs are not joined, so characters outside the basic plane compare by their
// raw units.
char32_t FoldCase(char16_t c) {
    if (c >= u'A' && c <= u'Z') return c + (u'a' - u'A');
    if (c < 0x80) return c;
    return static_cast<char32_t>(std::towlower(static_cast<wint_t>(c)));
}

}  // namespace

bool IsSortOrder(int32_t order) {
    // kSortNone (0) does not count as an order here: only 1 ... 8 pass.
    return order >= kSortTitle && order <= kSortFileTypeDesc;
}

std::string_view SortOrderName(int32_t order) {
    static constexpr std::string_view kNames[] = {"",           "title",      "titledesc",
                                                  "size",       "sizedesc",   "modifytime",
                                                  "modifytimedesc", "filetype", "filetypedesc"};
    // The table is indexed by the enum value, so it must follow the enum's order. kSortNone at 0
    // maps to the empty name, like any value outside 0 ... 8.
    return order >= 0 && order <= kSortFileTypeDesc ? kNames[order] : std::string_view();
}

std::u16string_view FileTypeOf(std::u16string_view name) {
    const size_t dot = name.rfind(u'.');
    // "a.txt" gives ".txt", "x.tar.gz" gives ".gz", ".profile" gives the whole name, and "README"
    // gives empty, which sorts first under kSortFileType.
    return dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot);
}

// The comparison is by folded code value, not by collation, so "éclair" (0xE9) sorts after "zebra"
// (0x7A).
int CompareNamesNoCase(std::u16string_view a, std::u16string_view b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const char32_t ca = FoldCase(a[i]);
        const char32_t cb = FoldCase(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    // A name that is a prefix of the other comes first: "ab" before "abc".
    return a.size() < b.size() ? -1 : 1;
}

bool ItemLess(int32_t order, const ItemInfo& a, const ItemInfo& b) {
    switch (order) {
        case kSortTitle: return CompareNamesNoCase(a.name, b.name) < 0;
        case kSortTitleDesc: return CompareNamesNoCase(a.name, b.name) > 0;
        case kSortSize: return a.size < b.size;
        case kSortSizeDesc: return a.size > b.size;
        case kSortModifyTime: return a.modifiedTime < b.modifiedTime;
        case kSortModifyTimeDesc: return a.modifiedTime > b.modifiedTime;
        case kSortFileType: return CompareNamesNoCase(FileTypeOf(a.name), FileTypeOf(b.name)) < 0;
        case kSortFileTypeDesc:
            return CompareNamesNoCase(FileTypeOf(a.name), FileTypeOf(b.name)) > 0;
        // kSortNone and unknown orders make every pair equal, so a stable sort leaves the list as
        // it was.
        default: return false;
    }
}

}  // namespace harbolinth
