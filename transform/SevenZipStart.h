#pragma once

#include <string>
#include <vector>

#include "platform/process/ChildProcess.h"

namespace harbolinth {

// Starts 7-Zip as child with argv. A password, when there is one, reaches it as one line of
// its input, never on its command line, which any user can read. 0 or the errno of the
// failed start.
int StartSevenZip(platform::ChildProcess& child, const std::vector<std::string>& argv,
                  const std::string& password, platform::ChildProcess::Options options = {});

}  // namespace harbolinth
