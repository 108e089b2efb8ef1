#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace harbolinth {

// A version of the program: major, minor, build, revision, each 0 to 65535. Versions are
// compared number by number, so 1.2.10 is newer than 1.2.9 and 100 newer than 99; a text
// comparison of zero-padded parts would get both wrong.
class ProgramVersion {
public:
    static constexpr std::size_t kParts = 4;

    constexpr ProgramVersion() = default;
    constexpr ProgramVersion(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision)
        : parts_{major, minor, build, revision} {}

    // One to four decimal numbers separated by dots ("2", "1.2.10", "1.2.3.4"), with white
    // space around the whole allowed; parts left out are 0. Nothing else is accepted: no
    // signs, no empty parts, no letters, no number above 65535.
    static std::optional<ProgramVersion> Parse(std::string_view text);

    // This program's own version, as the build names it.
    static ProgramVersion Current();

    uint16_t Major() const { return parts_[0]; }
    uint16_t Minor() const { return parts_[1]; }
    uint16_t Build() const { return parts_[2]; }
    uint16_t Revision() const { return parts_[3]; }

    // "1.2.3.4".
    std::string ToString() const;

    friend constexpr auto operator<=>(const ProgramVersion&, const ProgramVersion&) = default;

private:
    std::array<uint16_t, kParts> parts_{};
};

}  // namespace harbolinth
