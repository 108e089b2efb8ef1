#pragma once

#include <cstddef>
#include <string_view>

namespace harbolinth {

// What a password for an encrypted upload must be: 6 to 255 characters, typed the same twice.
// The password dialog and `harbolinth-cli put --encrypt` both judge by it and say the same.
class ArchivePasswordRule {
public:
    enum class Verdict { kAccepted, kTooLong, kTooShort, kDiffers };

    static constexpr size_t kMinCharacters = 6;
    static constexpr size_t kMaxCharacters = 255;

    static constexpr const char* kTooLongText = "密码不能大于于256个字符,请重试！";
    static constexpr const char* kTooShortText = "密码不能小于6个字符,请重试！";
    static constexpr const char* kDiffersText = "两次密码输入不一致,请重试！";

    // Length first, then the comparison, so a short password is refused as short even when the
    // two entries differ. Characters, not bytes: "密码" is two.
    static Verdict Check(std::string_view password, std::string_view confirmation);
    // The length alone (the download's password is typed once).
    static Verdict CheckLength(std::string_view password);
    // The message for a refusal; empty for kAccepted.
    static const char* Text(Verdict verdict);

    // Characters of UTF-8 text (bytes that do not continue a character).
    static size_t CountCharacters(std::string_view utf8);
};

}  // namespace harbolinth
