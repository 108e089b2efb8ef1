#pragma once

#include <cstdint>

namespace harbolinth {

class Job;

// The step a transfer is in as the user sees it, with how far it is and what it is worth
// timing: the terminal's progress line and the window's transfer list show the same
// figures. Each front end names the steps in its own words.
enum class StepKind : int32_t {
    Preparing,    // a plain copy, a folder job, or packing before it says how far it got
    Packing,      // 7-Zip packs an upload
    Connecting,   // the destination item is being made (the mail servers' logins)
    Sending,      // an upload's mails
    Receiving,    // a download's mails
    Unpacking,    // 7-Zip unpacks a download
    Finishing,
};

struct TransferStep {
    StepKind kind = StepKind::Preparing;
    double share = -1.0;   // how far the step is, 0..1; negative while nothing says
    bool travels = false;  // the file's bytes cross the network in it (a speed is shown)

    // The step of a job; read on the thread that runs it (a listener's call from a report).
    static TransferStep Of(const Job& job);
};

}  // namespace harbolinth
