#pragma once

#include <cstdint>
#include <string>

namespace harbolinth {

// Chooses how hard 7-Zip compresses what it packs. Most of what people keep in a mailbox
// drive (photos, films, archives) is compressed already: packing it at 7-Zip's default level
// costs ten times what the mail link needs and saves nothing. So a few spread-out samples of
// the source are compressed here first (the largest files of a folder), and the source is
// stored as it is (level 0, still enciphered when asked) unless the samples shrink by a tenth
// or more; data that does shrink is packed at the fastest level, on every core.
class CompressionPolicy {
public:
    // A forced level of this value means: choose by sampling.
    static constexpr int32_t kChoose = -1;
    static constexpr int32_t kStored = 0;
    static constexpr int32_t kFast = 1;
    static constexpr int32_t kHighest = 9;

    struct Choice {
        int32_t level = kStored;
        // The samples' compressed size against their own, 0 to 1 (and a little above); -1 when
        // the level was forced and nothing was sampled.
        double sampledRatio = -1;
    };

    // The level for source (a file or a folder): forcedLevel when it is 0 to 9, else by
    // sampling. Logs the choice.
    static Choice Choose(const std::string& source, int32_t forcedLevel);

    // What the samples of source compress to, against their size: 1 for nothing readable.
    static double SampleRatio(const std::string& source);

    // Samples shrinking to at most this share of their size are worth compressing.
    static constexpr double kWorthwhileRatio = 0.9;
};

}  // namespace harbolinth
