#pragma once

#include <cstdint>
#include <string_view>

#include "store/ItemInfo.h"

namespace harbolinth {

// The orders a TreeStore passes to ListSubItems and sorts its loaded items by.
enum SortOrder : int32_t {
    kSortNone = 0,
    kSortTitle = 1,
    kSortTitleDesc = 2,
    kSortSize = 3,
    kSortSizeDesc = 4,
    kSortModifyTime = 5,
    kSortModifyTimeDesc = 6,
    kSortFileType = 7,
    kSortFileTypeDesc = 8,
};

bool IsSortOrder(int32_t order);
// The sort order's name ("title", "sizedesc", ...), empty outside 1 ... 8.
std::string_view SortOrderName(int32_t order);

// The text from the last "." of a name ("." included), empty when there is none.
std::u16string_view FileTypeOf(std::u16string_view name);

// Case-insensitive comparison of names: <0, 0, >0.
int CompareNamesNoCase(std::u16string_view a, std::u16string_view b);

// Strict weak order of two items under an order (1 ... 8); false for any other order.
bool ItemLess(int32_t order, const ItemInfo& a, const ItemInfo& b);

}  // namespace harbolinth
