/*
 * Works out a step's speed and time left from the moments of a family's reports, and formats
 * sizes, durations and running times for display. Observe starts timing again whenever the step
 * kind changes.
 */
#include "transfer/StepClock.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace harbolinth {

StepClock::Figures StepClock::Observe(const TransferStep& step, uint64_t bytes, uint64_t nowMs) {
    // A job reports at the end of a step, so the report before the first one of a step
    // marks when that step began.
    if (!started_ || kind_ != step.kind) {
        started_ = true;
        kind_ = step.kind;
        // On the very first report lastReportMs_ is still 0, so the step starts now and gives no
        // speed or time left yet.
        stepStartMs_ = lastReportMs_ != 0 ? lastReportMs_ : nowMs;
    }
    lastReportMs_ = nowMs;
    Figures figures;
    figures.hasShare = step.share >= 0.0;
    const double seconds = static_cast<double>(nowMs - stepStartMs_) / 1000.0;
    if (step.travels) {
        // The share done scales the whole transfer's bytes: half of 10 MB after 5 s gives about 1
        // MB/s.
        figures.bytesPerSecond =
            seconds > 0.0 ? step.share * static_cast<double>(bytes) / seconds : 0.0;
    }
    if (step.share > 0.0 && seconds > 0.0) {
        // A quarter done after 30 s leaves 30 × 0.75 / 0.25 = 90 s, rounded to the nearest second.
        const double left = seconds * (1.0 - step.share) / step.share;
        figures.secondsLeft = static_cast<int64_t>(std::max(left, 0.0) + 0.5);
    }
    return figures;
}

std::string HumanSize(uint64_t bytes) {
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    // 1536 bytes gives "1.5 KB"; anything past the TB range stays in TB.
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string HumanDuration(uint64_t seconds) {
    char text[32];
    // 3723 gives "1:02:03"; below an hour the minutes are not padded, so 125 gives "2:05".
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60),
                      static_cast<unsigned long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu",
                      static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    }
    return text;
}

uint64_t RoundedSeconds(uint64_t fileTimeUnits) {
    // FILETIME counts 100 ns units, 10,000,000 a second; the added half rounds, so 15,000,000
    // gives 2.
    return (fileTimeUnits + 5000000) / 10000000;
}

}  // namespace harbolinth
