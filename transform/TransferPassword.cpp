/*
 * Checks a password's length and characters, and only then stores it on an item as UTF-8.
 */
#include "transform/TransferPassword.h"

#include "platform/TextCodec.h"
#include "store/ItemInfo.h"

namespace harbolinth {

bool TransferPassword::IsAcceptable(std::u16string_view password) {
    if (password.size() < kMinLength || password.size() > kMaxLength) return false;
    // The explicit length 3 keeps the zero among the refused characters; a view built without a
    // length would stop before it.
    constexpr char16_t kRefused[] = {u'\r', u'\n', u'\0'};
    return password.find_first_of(std::u16string_view(kRefused, 3)) == std::u16string_view::npos;
}

bool TransferPassword::ApplyTo(ItemInfo& item, std::u16string_view password) {
    if (!IsAcceptable(password)) return false;
    item.password = platform::Utf16ToUtf8(password);
    item.encrypted = 1;
    return true;
}

}  // namespace harbolinth
