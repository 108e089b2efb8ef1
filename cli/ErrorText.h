#pragma once

#include <string>

#include "store/ResultCodes.h"

namespace harbolinth {

// The user's words for a failure code, with the code itself for a report.
class ErrorText {
public:
    static std::string Describe(HRESULT result);
};

}  // namespace harbolinth
