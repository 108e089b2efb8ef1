#pragma once

#include <string>
#include <string_view>

namespace harbolinth {

// Settings texts are UTF-8. A text that is not (a file edited in a GBK editor) is read as
// GB18030, the superset of GB2312 and GBK; bytes that are not GB18030 either become
// U+FFFD. Every text held in memory is thus valid UTF-8, which is what lets a written value
// read back as it was: the reader pairs a byte that is not UTF-8 with the byte after it, so a
// stray one before an escaped "&" would change the value at every save.
class LegacyText {
public:
    static std::string ToUtf8(std::string_view bytes);
};

}  // namespace harbolinth
