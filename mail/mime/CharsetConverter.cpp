/*
 * Converts bytes to UTF-8 with iconv, or without it when the set is already UTF-8. CanonicalName
 * maps the UTF-8 spellings and the GB labels to one name each before iconv_open; ToUtf8 runs iconv
 * in 1024-byte chunks and, on a byte it cannot convert, appends kReplacement, skips that byte and
 * resets the state.
 */
#include "mail/mime/CharsetConverter.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>

#include "platform/TextCodec.h"

namespace harbolinth {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The value iconv_open returns on failure; handle_ keeps it so IsOpen and the destructor can tell.
const iconv_t kClosed = reinterpret_cast<iconv_t>(-1);

// Labels whose text is in practice GBK or GB18030, including the name Python's email
// package writes for "gb2312".
constexpr std::array<std::string_view, 11> kGbLabels = {
    "gb2312", "gbk",   "gb18030",      "cp936",   "x-gbk",          "euc-cn",
    "ms936",  "csgb2312", "eucgb2312_cn", "windows-936", "gb_2312-80"};

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace

CharsetConverter::CharsetConverter(std::string_view charset) {
    const std::string name = CanonicalName(charset);
    // The UTF-8 case never opens iconv, so handle_ stays null, and the destructor checks utf8_
    // before closing.
    if (name == "UTF-8") {
        utf8_ = true;
        return;
    }
    handle_ = iconv_open("UTF-8", name.c_str());
}

CharsetConverter::~CharsetConverter() {
    if (!utf8_ && handle_ != kClosed) iconv_close(static_cast<iconv_t>(handle_));
}

bool CharsetConverter::IsOpen() const { return utf8_ || handle_ != kClosed; }

std::string CharsetConverter::CanonicalName(std::string_view charset) {
    const std::string lower = Lower(charset);
    if (lower == "utf-8" || lower == "utf8") return "UTF-8";
    if (std::find(kGbLabels.begin(), kGbLabels.end(), lower) != kGbLabels.end()) return "GB18030";
    // Any other name goes to iconv lowercased, so iconv alone decides whether it is known.
    return lower;
}

std::string CharsetConverter::Utf8Checked(std::string_view bytes) {
    if (platform::IsValidUtf8(bytes)) return std::string(bytes);
    return platform::Utf16ToUtf8(platform::Utf8ToUtf16(bytes));
}

std::string CharsetConverter::ToUtf8(std::string_view bytes) const {
    if (utf8_) return Utf8Checked(bytes);
    const auto cd = static_cast<iconv_t>(handle_);
    // Resetting the conversion state first keeps a shift state left by an earlier call from
    // changing this text.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);

    std::string out;
    std::array<char, 1024> chunk;
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* outPtr = chunk.data();
        size_t outLeft = chunk.size();
        const size_t done = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(chunk.data(), chunk.size() - outLeft);
        // E2BIG only means the chunk filled; the loop goes on with a fresh chunk from where iconv
        // stopped.
        if (done != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // EILSEQ or EINVAL (a sequence cut off at the end): one replacement per bad byte.
        out.append(kReplacement);
        ++in;
        --inLeft;
        // The reset drops any partial state from the bad byte before conversion resumes at the
        // next one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

std::string CharsetConverter::LegacyTextToUtf8(std::string_view bytes) {
    if (platform::IsValidUtf8(bytes)) return std::string(bytes);
    // A fresh GB18030 converter per call; should it fail to open, the text goes through
    // Utf8Checked instead.
    const CharsetConverter gb18030("gb18030");
    if (!gb18030.IsOpen()) return Utf8Checked(bytes);
    return gb18030.ToUtf8(bytes);
}

}  // namespace harbolinth
