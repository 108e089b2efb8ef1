#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace harbolinth {

// Reads how far 7-Zip has got from its console output when it is asked to report progress
// on a pipe (-bsp1): it then redraws one status field in place, "  42% 3 + name", each new
// state written after backspaces over the old one. Only the percentage at the start of a
// field counts, so a file name holding "50%" is not taken for one.
class ArchiverProgress {
public:
    using Listener = std::function<void(int32_t percent)>;

    explicit ArchiverProgress(Listener listener) : listener_(std::move(listener)) {}

    // Takes output in pieces of any size; tells the listener of each new percentage.
    void Feed(std::string_view output);

private:
    // The field holds text up to a "%": tells its percentage, if it is one.
    void ReadField();

    Listener listener_;
    std::string field_;
    bool fieldRead_ = false;  // its "%" was seen: the rest of the field is not read
    int32_t last_ = -1;
};

}  // namespace harbolinth
