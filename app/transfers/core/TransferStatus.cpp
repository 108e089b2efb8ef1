/*
 * Maps a family's state and last error to the list's status word, and its byte counts to a
 * truncated percentage text.
 */
#include "app/transfers/core/TransferStatus.h"

#include <cstdint>

namespace harbolinth::transfer_status {

bool IsNetworkError(HRESULT error) {
    const auto code = static_cast<uint32_t>(error);
    // Compared as unsigned 32-bit: one exact code and two inclusive ranges count as network
    // errors.
    return code == 0x804F0000u || (code >= 0x804F0064u && code <= 0x804F01F9u) ||
           (code >= 0x804F2EE0u && code <= 0x804F2F98u);
}

TransferStatus Of(FamilyState state, HRESULT error) {
    switch (state) {
        case FamilyState::Pending: return TransferStatus::Pending;
        case FamilyState::Running: return TransferStatus::Running;
        case FamilyState::Completed: return TransferStatus::Completed;
        case FamilyState::Stopped:
            // E_ABORT reads as a pause; any other error, S_OK included, goes through
            // IsNetworkError.
            if (error == E_ABORT) return TransferStatus::Paused;
            return IsNetworkError(error) ? TransferStatus::NetworkError : TransferStatus::Error;
    }
    // Reached only for a state outside the four cases.
    return TransferStatus::None;
}

std::string ProgressText(FamilyState state, std::optional<uint64_t> totalBytes, uint64_t bytesDone) {
    if (state == FamilyState::Completed) return kDone;
    if (!totalBytes) return state == FamilyState::Running ? kCalculatingSize : "";
    // A zero total or nothing done gives "0" without dividing.
    if (*totalBytes == 0 || bytesDone == 0) return "0";
    const uint64_t total = *totalBytes;
    // done × 100 / total, exact for the largest sizes as well.
    __extension__ using Wide = unsigned __int128;
    const uint64_t percent =
        bytesDone >= total ? 100 : static_cast<uint64_t>(Wide{bytesDone} * 100 / total);
    return std::to_string(percent > 99 ? 99 : percent);
}

const char* Word(TransferStatus status) {
    switch (status) {
        case TransferStatus::None: return "";
        case TransferStatus::Pending: return "pending";
        case TransferStatus::Paused: return "paused";
        case TransferStatus::NetworkError: return "network_error";
        case TransferStatus::Error: return "error";
        case TransferStatus::Running: return "running";
        case TransferStatus::Completed: return "completed";
    }
    return "";
}

}  // namespace harbolinth::transfer_status
