#pragma once

#include <cstdint>
#include <string>

#include "transfer/TransferStep.h"

namespace harbolinth {

// The speed and time left of the step a family is in, from the moments of its reports.
// Each step is timed on its own: packing runs at disk speed, the mails at the network's.
class StepClock {
public:
    struct Figures {
        double bytesPerSecond = -1.0;  // negative: the step carries no bytes
        int64_t secondsLeft = -1;      // negative: not known yet
        bool hasShare = false;         // the step says how far it is
    };

    // A report of the family at `nowMs` (monotonic) in `step`; bytes is what the whole
    // transfer amounts to.
    Figures Observe(const TransferStep& step, uint64_t bytes, uint64_t nowMs);

private:
    bool started_ = false;
    StepKind kind_ = StepKind::Preparing;
    uint64_t stepStartMs_ = 0;
    uint64_t lastReportMs_ = 0;
};

// "12.3 MB", "512 B".
std::string HumanSize(uint64_t bytes);
// "0:07", "1:02:03".
std::string HumanDuration(uint64_t seconds);
// A running time in FILETIME units as whole seconds, rounded.
uint64_t RoundedSeconds(uint64_t fileTimeUnits);

}  // namespace harbolinth
