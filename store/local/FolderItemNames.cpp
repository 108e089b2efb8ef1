/*
 * Collects one folder's file names and sorts them into item order. Add appends each name's bytes,
 * NUL-terminated, to files_, its UTF-16 form to shownNames_, and a case-folded copy of that at the
 * same offset to keys_, recording the offsets in an Entry. Sort reorders only the entries,
 * comparing folded keys and then the bytes on disk. The accessors read through the entries, so
 * indices follow item order only after Sort has finished following the last Add.
 */
#include "store/local/FolderItemNames.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "platform/TextCodec.h"
#include "store/SortOrder.h"

namespace harbolinth {
namespace {

constexpr std::u16string_view kIncompleteEnding = u".tmp";

// Folds one character exactly as CompareNamesNoCase does, so that comparing folded keys
// gives the order the panes sort by "title".
char16_t FoldCase(char16_t c) {
    // ASCII letters fold by a fixed offset without a locale call, e.g. 'Q' (0x51) becomes 'q'
    // (0x71).
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + (u'a' - u'A'));
    if (c < 0x80) return c;
    // Other characters go through towlower, which follows the C locale; a result that does not fit
    // one UTF-16 unit leaves the character as it was.
    const auto folded = static_cast<char32_t>(std::towlower(static_cast<wint_t>(c)));
    return folded <= 0xFFFF ? static_cast<char16_t>(folded) : c;
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

void FolderItemNames::Add(std::string_view fileName) {
    Entry entry;
    entry.file = files_.size();
    files_.append(fileName);
    files_.push_back('\0');

    entry.shown = shownNames_.size();
    // ASCII bytes widen one to one into UTF-16, so the conversion call is skipped.
    if (IsAscii(fileName)) {
        shownNames_.append(fileName.begin(), fileName.end());
    } else {
        shownNames_.append(platform::Utf8ToUtf16(fileName));
    }
    entry.shownLength = shownNames_.size() - entry.shown;
    const std::u16string_view name(shownNames_.data() + entry.shown, entry.shownLength);
    // A download in progress lies in "name.tmp"; a file called just ".tmp" keeps its name.
    if (name.size() > kIncompleteEnding.size() &&
        CompareNamesNoCase(name.substr(name.size() - kIncompleteEnding.size()),
                           kIncompleteEnding) == 0) {
        // The ending is cut only from the shown length. For example, "movie.tmp" has 9 units, the
        // last 4 match, and shownLength becomes 5 ("movie"), while files_ keeps the full name for
        // opening.
        entry.shownLength -= kIncompleteEnding.size();
        entry.incomplete = true;
    }
    // keys_ grows to the length of shownNames_, so every shown offset is also a key offset. The
    // whole name is folded, ".tmp" included, but comparisons read only shownLength units.
    keys_.resize(shownNames_.size());
    std::transform(shownNames_.begin() + static_cast<ptrdiff_t>(entry.shown), shownNames_.end(),
                   keys_.begin() + static_cast<ptrdiff_t>(entry.shown), FoldCase);
    entries_.push_back(entry);
}

bool FolderItemNames::Sort(const std::function<bool()>& keepGoing) {
    // Sorted runs of this many entries, then merged pairwise: each step takes a few
    // milliseconds at most, even for a folder of 100,000 files.
    constexpr size_t kRun = 4096;
    const auto less = [this](const Entry& a, const Entry& b) {
        const std::u16string_view keyA(keys_.data() + a.shown, a.shownLength);
        const std::u16string_view keyB(keys_.data() + b.shown, b.shownLength);
        const int order = keyA.compare(keyB);
        if (order != 0) return order < 0;
        // Equal folded keys fall back to the bytes on disk, so "A.txt" and "a.txt" still get one
        // fixed order.
        return std::strcmp(files_.data() + a.file, files_.data() + b.file) < 0;
    };
    const auto at = [this](size_t index) {
        // Clamping lets the last, shorter run or merge name an end past the size. For example,
        // with 5000 entries the second run is [4096, 5000).
        return entries_.begin() + static_cast<ptrdiff_t>(std::min(index, entries_.size()));
    };
    const size_t size = entries_.size();
    for (size_t first = 0; first < size; first += kRun) {
        if (!keepGoing()) return false;
        std::sort(at(first), at(first + kRun), less);
    }
    for (size_t width = kRun; width < size; width *= 2) {
        // A merge happens only when a right half exists. With 10000 entries and width 4096, [0,
        // 8192) is merged, and the tail from 8192 waits for width 8192.
        for (size_t first = 0; first + width < size; first += 2 * width) {
            if (!keepGoing()) return false;
            std::inplace_merge(at(first), at(first + width), at(first + 2 * width), less);
        }
    }
    return true;
}

std::u16string_view FolderItemNames::ShownName(size_t index) const {
    const Entry& entry = entries_[index];
    return std::u16string_view(shownNames_.data() + entry.shown, entry.shownLength);
}

}  // namespace harbolinth
