#pragma once

#include <cerrno>

#include "store/ResultCodes.h"

namespace harbolinth {

// Linux has no sharing violation; a file someone holds busy, and one we may not touch,
// are what the callers treat as "in use".
inline bool IsAccessError(int error) {
    return error == EACCES || error == EPERM || error == EBUSY || error == ETXTBSY;
}

// The codes the local drive answers for a failed file operation.
inline HRESULT HResultFromErrno(int error) {
    if (error == ENOENT || error == ENOTDIR) return E_FILE_NOT_FOUND;
    if (IsAccessError(error)) return E_ACCESSDENIED;
    return HResultFromSystemError(error);
}

}  // namespace harbolinth
