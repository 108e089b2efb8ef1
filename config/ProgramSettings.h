#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "config/SettingsFolders.h"

namespace harbolinth {

// "Settings.xml": program-wide values that are no account's, one element per value
// ("<ArchiverProgram>/opt/7zz</ArchiverProgram>"). Only values that were set are written;
// the others keep their defaults. Elements the program does not know are kept as they are.
// Results as for the other settings files.
class ProgramSettings {
public:
    static constexpr std::string_view kFileName = "Settings.xml";

    // The archiver to run instead of looking for "7zz" and "7z" on PATH.
    static constexpr std::string_view kArchiverProgram = "ArchiverProgram";
    // The passphrase that keys the cipher of the password field in the job files.
    static constexpr std::string_view kJobPassphrase = "JobPassphrase";
    static constexpr std::string_view kDefaultJobPassphrase = "Harbolinth job store passphrase #1";
    // The most an archive that came by mail may unpack to, in megabytes; unset or 0: what is
    // free on the destination's file system less a tenth of it.
    static constexpr std::string_view kUnpackLimit = "UnpackLimitMB";
    // The web server asked once per run whether a newer release exists ("https://host"); unset
    // or empty: no update check.
    static constexpr std::string_view kUpdateServer = "UpdateServer";
    // 7-Zip's compression level 0 to 9 for every packing; unset or anything else: chosen for
    // each upload from samples of its data.
    static constexpr std::string_view kCompressionLevel = "CompressionLevel";

    explicit ProgramSettings(SettingsFolders folders);

    int Load();
    int Save() const;

    // The value, or fallback when it was never set.
    std::string Get(std::string_view key, std::string_view fallback = {}) const;
    // Keys are element names: a letter or "_", then letters, digits, "_", "-" or ".".
    // False, with nothing changed, for any other key.
    bool Set(std::string_view key, std::string_view value);
    void Remove(std::string_view key);
    const std::map<std::string, std::string, std::less<>>& GetValues() const { return values_; }

    std::string GetArchiverProgram() const { return Get(kArchiverProgram); }
    std::string GetJobPassphrase() const { return Get(kJobPassphrase, kDefaultJobPassphrase); }
    std::string GetUpdateServer() const { return Get(kUpdateServer); }
    // In bytes; 0 when unset or not a number of megabytes.
    uint64_t GetUnpackLimitBytes() const;
    // 0 to 9, or -1 when unset or not one digit.
    int32_t GetCompressionLevel() const;

    // The same on the text of the file; Parse adds to what is there (the last of equal keys
    // wins).
    int Parse(std::string_view document);
    std::string Compose() const;

    static bool IsUsableKey(std::string_view key);

private:
    SettingsFolders folders_;
    std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace harbolinth
