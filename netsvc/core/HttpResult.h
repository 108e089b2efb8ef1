#pragma once

#include "store/ResultCodes.h"

namespace harbolinth {

// The results of an HTTP request in the program's own result space: 0 when the whole body
// arrived; an HTTP status 400 to 505 as 0x804F0000 + (status - 300), so 404 is 0x804F0068
// and 500 0x804F00C8; a transport failure as 0x804F0000 + its number below (12000 to 12184,
// the numbering that earlier versions of the program reported); anything else 0x804F0000.
class HttpResult {
public:
    // Transport failures, numbered as earlier versions reported them.
    static constexpr int kTimeout = 12002;
    static constexpr int kInternalError = 12004;
    static constexpr int kInvalidUrl = 12005;
    static constexpr int kUnrecognizedScheme = 12006;
    static constexpr int kNameNotResolved = 12007;
    static constexpr int kOperationCancelled = 12017;
    static constexpr int kCannotConnect = 12029;
    static constexpr int kConnectionError = 12030;
    static constexpr int kInvalidServerResponse = 12152;
    static constexpr int kRedirectFailed = 12156;
    static constexpr int kSecureFailure = 12175;

    // 200, 201, 202, 203 and 206: the body that follows is the answer.
    static constexpr bool IsSuccessStatus(int status) {
        return status == 200 || status == 201 || status == 202 || status == 203 || status == 206;
    }

    // Any status that is not a success status.
    static constexpr HRESULT FromStatus(int status) {
        if (status >= 400 && status <= 505) {
            return MakeHResult(0x804F0000u + static_cast<uint32_t>(status - 300));
        }
        return E_MAIL_FAILED;
    }

    static constexpr HRESULT FromTransportError(int error) {
        if (error >= 12000 && error <= 12184) {
            return MakeHResult(0x804F0000u + static_cast<uint32_t>(error));
        }
        return E_MAIL_FAILED;
    }
};

}  // namespace harbolinth
