#pragma once

#include <cstddef>
#include <string_view>

namespace harbolinth {

class ItemInfo;

// The password of an encrypted transfer as the set-password and input-password dialogs
// accept it, and how it reaches the item that the archiver is given.
class TransferPassword {
public:
    static constexpr std::size_t kMinLength = 6;
    static constexpr std::size_t kMaxLength = 255;

    // 6 to 255 UTF-16 units. Line breaks and zero are refused as well: the archiver reads the
    // password as one line of its input, so they would cut it short.
    static bool IsAcceptable(std::u16string_view password);

    // Marks the source item of an upload as encrypted and gives it the password as UTF-8.
    // False, with the item unchanged, for a password that is not acceptable.
    static bool ApplyTo(ItemInfo& item, std::u16string_view password);
};

}  // namespace harbolinth
