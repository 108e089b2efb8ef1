#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace harbolinth {

// The coordinates of one stored part as its Subject carries them:
// "name/partCount/partIndex/mode". Empty "/"-separated tokens are skipped; a token that is
// not a number counts as 0 (its leading digits count, as C's atoi reads them), and numbers
// too large for 32 bits are held at the largest value.
struct PartSubject {
    std::string name;       // token 0, as bytes
    std::string countText;  // token 1 as written
    int32_t partCount = 0;
    int32_t partIndex = 0;
    int32_t mode = 0;       // 0 plain, 1 packed, 2 packed and encrypted

    static PartSubject Parse(std::string_view subject);

    // "name/count/" when the count is positive, else the name alone: every mail of the
    // file begins with it.
    std::string Prefix() const;

    // The label of part `index` of `count` ("%s/%d/%d") with the mode digit appended.
    static std::string Compose(std::string_view name, int32_t count, int32_t index, int32_t mode);
};

}  // namespace harbolinth
