#pragma once

#include <cstdint>

#include "transfer/IJobReporter.h"
#include "transfer/IJobStorage.h"

namespace harbolinth {

// What a running job may reach besides its two stores.
struct JobEnvironment {
    IJobReporter& reporter;
    IJobStorage& storage;
    // Pause before a step is tried again after a transient failure.
    uint32_t retryDelayMs = 1000;
};

}  // namespace harbolinth
