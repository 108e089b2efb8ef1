#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "store/ResultCodes.h"

namespace harbolinth {

class ArchiverDriver;
class POP3;

// Asks for the password of an encrypted download, naming the file: true with the password
// filled in, false when the user declines. Called on a pool thread, again after every wrong
// password; whoever installs it (a dialog, a command line, a test) must answer from there.
using PasswordPrompt = std::function<bool(const std::u16string& fileName, std::string& password)>;

// An encrypted download found no password prompt installed, so nobody can be asked
// (ERROR_NOT_SUPPORTED).
inline constexpr HRESULT kPasswordPromptMissing = MakeHResult(0x80070032u);

// What the local drive's transfers work with, set at login. The POP3 client and the
// archiver belong to others and outlive the drive's calls.
struct LocalTransferSettings {
    std::string workingFolder;  // the account's "Temp"; empty until login
    POP3* pop3 = nullptr;
    ArchiverDriver* archiver = nullptr;
    int64_t volumeSizeKb = 0;
    bool sendWhilePacking = false;
    PasswordPrompt passwordPrompt;
};

}  // namespace harbolinth
