#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/ResultCodes.h"
#include "transfer/JobReport.h"

namespace harbolinth {

// How a row of the transfer list reads a family: its status word and its progress text.
enum class TransferStatus : int32_t {
    None,          // a state the list does not know
    Pending,       // "pending"
    Paused,        // "paused": stopped by the user
    NetworkError,  // "network_error": stopped by the network or a mail server
    Error,         // "error": stopped by anything else
    Running,       // "running"
    Completed,     // "completed"
};

namespace transfer_status {

// Progress texts besides a percentage.
inline constexpr const char* kCalculatingSize = "CalcSize";
inline constexpr const char* kDone = "100";

// The status word of a family in `state` whose last failure is `error`.
TransferStatus Of(FamilyState state, HRESULT error);
// Whether a stop with `error` is the network's doing (or a mail server's).
bool IsNetworkError(HRESULT error);
// The family's progress text: its percentage truncated (at most 99 until it is completed,
// 0 while nothing is known), "100" once completed, and while its size is not known yet
// "CalcSize" when it runs and nothing otherwise.
std::string ProgressText(FamilyState state, std::optional<uint64_t> totalBytes, uint64_t bytesDone);
// The internal name of a status ("paused"), as the list's tests and logs use it.
const char* Word(TransferStatus status);

}  // namespace transfer_status
}  // namespace harbolinth
