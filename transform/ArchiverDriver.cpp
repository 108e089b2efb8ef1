#include "transform/ArchiverDriver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <system_error>

#include "infra/log/LogMgr.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/UniqueFd.h"
#include "transform/SevenZipStart.h"
#include "transform/StagingFolder.h"
#include "transform/UnpackedTree.h"
#include "transform/VolumeStream.h"

namespace harbolinth {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSource = "ArchiverDriver";
constexpr std::string_view kExtension = ".7z";
constexpr std::string_view kDownloadArchiveName = "archive";
// Without a limit set, an archive may unpack to what is free on the destination's file
// system less a tenth of it: a bomb stops before the disk is full.
constexpr uint64_t kFreeSpaceKeptDivisor = 10;

struct RunOutcome {
    HRESULT result = S_OK;
    int exitCode = -1;
    std::string output;
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsAllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

// Compares names with their digit runs taken as numbers: "a.7z.2" before "a.7z.10".
int NaturalCompare(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (!IsDigit(a[i]) || !IsDigit(b[j])) {
            if (a[i] != b[j]) {
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1
                                                                                            : 1;
            }
            ++i;
            ++j;
            continue;
        }
        std::size_t aEnd = i;
        while (aEnd < a.size() && IsDigit(a[aEnd])) ++aEnd;
        std::size_t bEnd = j;
        while (bEnd < b.size() && IsDigit(b[bEnd])) ++bEnd;
        while (i + 1 < aEnd && a[i] == '0') ++i;
        while (j + 1 < bEnd && b[j] == '0') ++j;
        if (aEnd - i != bEnd - j) return aEnd - i < bEnd - j ? -1 : 1;
        if (int c = a.substr(i, aEnd - i).compare(b.substr(j, bEnd - j)); c != 0) {
            return c < 0 ? -1 : 1;
        }
        i = aEnd;
        j = bEnd;
    }
    if (a.size() - i == b.size() - j) return 0;
    return a.size() - i < b.size() - j ? -1 : 1;
}

bool NaturalLess(const std::string& a, const std::string& b) {
    const int c = NaturalCompare(a, b);
    return c != 0 ? c < 0 : a < b;
}

bool IsIgnored(std::string_view name) {
    return name.empty() ||
           ArchiverDriver::kIgnoredInitials.find(name.front()) != std::string_view::npos;
}

// The files of the folder that the working-folder rules see, names only, in natural order.
std::vector<std::string> WorkingFiles(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        std::string name = it->path().filename().string();
        if (!IsIgnored(name)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(), NaturalLess);
    return names;
}

std::string WithSlash(const std::string& folder) {
    return !folder.empty() && folder.back() == '/' ? folder : folder + '/';
}

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// 7-Zip's volume switch: a number above zero with an optional unit.
bool IsVolumeSize(std::string_view text) {
    if (!text.empty() && std::string_view("bkmgBKMG").find(text.back()) != std::string_view::npos) {
        text.remove_suffix(1);
    }
    return IsAllDigits(text) && text.find_first_not_of('0') != std::string_view::npos;
}

// 7-Zip reads the password as one line of its input.
bool IsPipeablePassword(std::string_view password) {
    return password.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

int FindOnPath(const std::string& name, std::string& found) {
    const char* path = std::getenv("PATH");
    const std::string directories = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= directories.size()) {
        std::size_t end = directories.find(':', start);
        if (end == std::string::npos) end = directories.size();
        std::string directory = directories.substr(start, end - start);
        if (directory.empty()) directory = ".";
        const std::string candidate = WithSlash(directory) + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            found = candidate;
            return 0;
        }
        start = end + 1;
    }
    return ENOENT;
}

int FindProgram(const std::string& program, std::string& found) {
    if (program.find('/') == std::string::npos) return FindOnPath(program, found);
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return EACCES;
    if (::access(program.c_str(), X_OK) != 0) return errno;
    found = program;
    return 0;
}

HRESULT CopyPlain(const std::string& source, const std::string& target) {
    std::error_code error;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
    return error ? HResultFromSystemError(error.value()) : S_OK;
}

// Removes stem itself and stem.001, stem.002 ...: an older set would otherwise be updated,
// which 7-Zip refuses for volume sets.
void RemoveVolumeSet(const fs::path& folder, const std::string& stem) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const bool isVolume = name.size() > stem.size() + 1 && name.starts_with(stem) &&
                              name[stem.size()] == '.' && IsAllDigits(name.substr(stem.size() + 1));
        std::error_code removeError;
        if (name == stem || isVolume) fs::remove(it->path(), removeError);
    }
}

// Moves everything in from into to; folders that exist on both sides are merged, files
// replace files of the same name.
HRESULT MoveInto(const fs::path& from, const fs::path& to) {
    std::error_code error;
    for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        const fs::path target = to / it->path().filename();
        std::error_code typeError;
        if (it->is_directory(typeError) && !it->is_symlink(typeError) &&
            fs::is_directory(fs::symlink_status(target, typeError))) {
            if (HRESULT moved = MoveInto(it->path(), target); Failed(moved)) return moved;
            continue;
        }
        if (::rename(it->path().c_str(), target.c_str()) != 0) return HResultFromSystemError(errno);
    }
    return error ? HResultFromSystemError(error.value()) : S_OK;
}

// With a listener 7-Zip is asked to report its progress on the pipe as well (-bsp1).
std::string ProgressSwitch(const ArchiverProgress::Listener& progress) {
    return progress ? "-bsp1" : "-bsp0";
}

// How often a running unpack is measured against its limit, and how often a watcher of
// the running 7-Zip is called: 7-Zip unpacks a stored set at disk speed, and what it
// writes between two calls is what a watcher that frees volumes lets pile up.
constexpr uint64_t kLimitCheckMs = 200;
constexpr uint32_t kWatchMs = 2;

// Answers whether a running 7-Zip has gone too far; checked while it runs.
using Overrun = std::function<bool()>;

RunOutcome RunArchiver(platform::Event* cancel, const std::vector<std::string>& argv,
                       const std::string& password, const ArchiverProgress::Listener& progress,
                       const Overrun& overrun = {}, const ArchiverDriver::Watch& watch = {}) {
    platform::ChildProcess child;
    platform::ChildProcess::Options options;
    ArchiverProgress reader(progress);
    if (progress) options.onOutput = [&reader](std::string_view output) { reader.Feed(output); };
    if (int error = StartSevenZip(child, argv, password, options)) {
        return {HResultFromSystemError(error), -1, {}};
    }
    using WaitStatus = platform::ChildProcess::WaitStatus;
    const uint32_t tick =
        watch ? kWatchMs : overrun ? static_cast<uint32_t>(kLimitCheckMs) : platform::kInfinite;
    uint64_t nextLimitCheck = platform::MonotonicMillis() + kLimitCheckMs;
    for (;;) {
        const WaitStatus status = child.Wait(cancel, tick);
        if (status == WaitStatus::Exited) break;
        // Whatever 7-Zip would still write lands in the staging folder that goes with us.
        if (status == WaitStatus::Cancelled) {
            child.Kill();
            return {E_ABORT, -1, {}};
        }
        if (watch) watch(child.Pid());
        if (!overrun || platform::MonotonicMillis() < nextLimitCheck) continue;
        nextLimitCheck = platform::MonotonicMillis() + kLimitCheckMs;
        if (overrun()) {
            child.Kill();
            return {E_ARCHIVE_TOO_LARGE, -1, {}};
        }
    }
    return {S_OK, child.ExitCode(), child.Output()};
}

void LogFailure(const char* operation, const RunOutcome& run) {
    // The backspaces that redraw 7-Zip's progress field have no place in a log file.
    std::string output = run.output;
    std::erase(output, '\b');
    LogWarn(LogMgr::Instance(), kSource, "%s: 7-Zip ended with %d: %s", operation, run.exitCode,
            output.c_str());
}

// 7-Zip ends with 2 for a wrong password and for damage alike. With the names enciphered a
// wrong password fails on the headers already, which 7-Zip reports in words of its own; its
// console texts are not translated.
HRESULT ClassifyUnpackFailure(const RunOutcome& run) {
    if (run.output.find("Cannot open encrypted archive") != std::string::npos) {
        return kArchiveWrongPassword;
    }
    return run.exitCode == 2 ? kArchiveDamaged : kArchiverFailed;
}

// -spd: a name holding "*" or "?" is a name, not a pattern. An absolute source is stored
// under its last name only. "--" ends the switches, so no path is taken for one.
// Any level but 0 runs on every core: the fast levels are what keeps packing in step with
// the mail link.
std::vector<std::string> PackArguments(const std::string& program, const std::string& volumeSize,
                                       int32_t level, bool withPassword, const fs::path& archive,
                                       const fs::path& source, const std::string& progressSwitch) {
    std::vector<std::string> argv = {program,        "a",    "-t7z",           "-y",
                                     progressSwitch, "-spd", "-v" + volumeSize,
                                     "-mx=" + std::to_string(level)};
    if (level > 0) argv.push_back("-mmt=on");
    if (withPassword) {
        argv.push_back("-p");  // bare: 7-Zip asks, and reads the answer from its input
        argv.push_back("-mhe=on");
    }
    argv.insert(argv.end(), {"--", archive.string(), source.string()});
    return argv;
}

// Stores the file that comes on 7-Zip's input under name. -mtr-: no attributes, as 7-Zip
// would describe its input as a pipe; the file's times come with the pipe.
std::vector<std::string> StreamArguments(const std::string& program, uint64_t volumeBytes,
                                         bool withPassword, const std::string& archive,
                                         const std::string& name) {
    std::vector<std::string> argv = {program, "a",    "-t7z", "-y",
                                     "-bsp0", "-v" + std::to_string(volumeBytes) + "b",
                                     "-mx=0", "-mtr-"};
    if (withPassword) argv.insert(argv.end(), {"-p", "-mhe=on"});
    argv.insert(argv.end(), {"-si" + name, "--", archive});
    return argv;
}

std::vector<std::string> UnpackArguments(const std::string& program, bool withPassword,
                                         const fs::path& output, const fs::path& archive,
                                         const std::string& progressSwitch) {
    // -t7z.split: volumes that came by mail are read as what this program writes, a 7z
    // archive cut into volumes, never as whatever format their content claims.
    std::vector<std::string> argv = {program, "x", "-t7z.split", "-y", "-aoa", progressSwitch, "-spd"};
    // Without a password a bare -p stands for the empty one, so an enciphered set fails at
    // once instead of waiting for an answer; with one, 7-Zip asks and reads it from its input.
    if (!withPassword) argv.push_back("-p");
    argv.insert(argv.end(), {"-o" + output.string(), "--", archive.string()});
    return argv;
}

}  // namespace

uint64_t ArchiverDriver::UnpackLimitFor(const std::string& destination) const {
    if (const uint64_t set = unpackLimit_.load(); set != 0) return set;
    struct statvfs fileSystem {};
    if (::statvfs(destination.c_str(), &fileSystem) != 0) return UINT64_MAX;
    const uint64_t available = static_cast<uint64_t>(fileSystem.f_bavail) * fileSystem.f_frsize;
    return available - available / kFreeSpaceKeptDivisor;
}

CompressionPolicy::Choice ArchiverDriver::ChooseLevel(const std::string& source) const {
    return CompressionPolicy::Choose(source, compressionLevel_.load());
}

ArchiverDriver::ArchiverDriver() = default;

ArchiverDriver::~ArchiverDriver() = default;

int32_t ArchiverDriver::Locate(std::string_view program) {
    program_.clear();
    std::string found;
    if (!program.empty()) {
        const int error = FindProgram(std::string(program), found);
        if (error == 0) program_ = found;
        return error;
    }
    for (const char* name : {"7zz", "7z"}) {
        if (FindOnPath(name, found) == 0) {
            program_ = found;
            return 0;
        }
    }
    return -1;
}

HRESULT ArchiverDriver::Pack(platform::Event* cancel, const std::string& archiveBase,
                             const std::string& source, const std::string& volumeSize,
                             const std::string& password,
                             const ArchiverProgress::Listener& progress, int32_t level) {
    if (archiveBase.empty() || source.empty()) return E_INVALIDARG;
    if (GetUseArchiver() == 0) return CopyPlain(source, archiveBase);
    if (program_.empty()) return kArchiverMissing;
    if (!IsVolumeSize(volumeSize) || !IsPipeablePassword(password)) return E_INVALIDARG;

    std::error_code baseError;
    std::error_code sourceError;
    const fs::path base = fs::absolute(WithoutTrailingSlash(archiveBase), baseError);
    const fs::path sourcePath = fs::absolute(WithoutTrailingSlash(source), sourceError);
    if (baseError || sourceError) {
        return HResultFromSystemError((baseError ? baseError : sourceError).value());
    }
    if (!fs::exists(sourcePath, sourceError)) return E_FILE_NOT_FOUND;
    if (level < CompressionPolicy::kStored || level > CompressionPolicy::kHighest) {
        level = ChooseLevel(sourcePath.string()).level;
    }
    const std::string stem = base.filename().string() + std::string(kExtension);
    RemoveVolumeSet(base.parent_path(), stem);
    StagingFolder staging;
    if (int error = staging.Create(base.parent_path(), "pack")) {
        return HResultFromSystemError(error);
    }
    const RunOutcome run = RunArchiver(
        cancel,
        PackArguments(program_, volumeSize, level, !password.empty(),
                      fs::path(staging.GetPath()) / stem, sourcePath, ProgressSwitch(progress)),
        password, progress);
    if (Failed(run.result)) return run.result;
    if (run.exitCode != 0) {
        LogFailure("Pack", run);
        return kArchiverFailed;
    }
    const HRESULT moved = MoveInto(staging.GetPath(), base.parent_path());
    if (Failed(moved)) RemoveVolumeSet(base.parent_path(), stem);
    return moved;
}

HRESULT ArchiverDriver::PackWhileSending(const std::string& folder, const std::string& name,
                                         const std::string& source, uint64_t size,
                                         uint64_t volumeBytes, const std::string& password,
                                         std::shared_ptr<VolumeStream>& stream,
                                         const VolumeStream::Hasher& hasher) {
    stream.reset();
    if (folder.empty() || name.empty() || source.empty()) return E_INVALIDARG;
    if (GetUseArchiver() == 0) return S_FALSE;
    if (program_.empty()) return kArchiverMissing;
    if (volumeBytes == 0 || !IsPipeablePassword(password)) return E_INVALIDARG;
    std::error_code error;
    const fs::path sourcePath = fs::absolute(source, error);
    if (error) return HResultFromSystemError(error.value());
    // The file inside keeps the source's own name.
    const int32_t count = VolumeStream::ExpectedCount(
        size, !password.empty(), sourcePath.filename().string().size(), volumeBytes);
    if (count < 2) return S_FALSE;
    platform::UniqueFd file(::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.IsValid()) return HResultFromSystemError(errno);
    auto made =
        std::make_shared<VolumeStream>(count, name + std::string(kExtension), volumeBytes, hasher);
    if (int prepared = made->Prepare(folder)) return HResultFromSystemError(prepared);
    const HRESULT started = made->Start(
        StreamArguments(program_, volumeBytes, !password.empty(), made->ArchivePath(),
                        sourcePath.filename().string()),
        password, std::move(file), size);
    if (Failed(started)) return started;
    LogInfo(LogMgr::Instance(), kSource, "Sending %s while 7-Zip stores it in %d volumes",
            name.c_str(), static_cast<int>(count));
    stream = std::move(made);
    return S_OK;
}

HRESULT ArchiverDriver::Unpack(platform::Event* cancel, const std::string& destination,
                               const std::string& archive, const std::string& password,
                               const ArchiverProgress::Listener& progress, const Watch& watch) {
    if (destination.empty() || archive.empty()) return E_INVALIDARG;
    if (GetUseArchiver() == 0) return CopyPlain(archive, destination);
    if (program_.empty()) return kArchiverMissing;
    if (!IsPipeablePassword(password)) return E_INVALIDARG;

    std::error_code error;
    const fs::path archivePath = fs::absolute(archive, error);
    if (!error) fs::create_directories(destination, error);
    if (error) return HResultFromSystemError(error.value());
    StagingFolder staging;
    if (int made = staging.Create(destination, "unpack")) return HResultFromSystemError(made);
    const uint64_t limit = UnpackLimitFor(destination);
    const std::string& unpacked = staging.GetPath();
    const auto overrun = [&unpacked, limit] { return UnpackedTree::Size(unpacked) > limit; };
    const RunOutcome run = RunArchiver(
        cancel,
        UnpackArguments(program_, !password.empty(), unpacked, archivePath, ProgressSwitch(progress)),
        password, progress, overrun, watch);
    if (run.result == E_ARCHIVE_TOO_LARGE || (Succeeded(run.result) && overrun())) {
        LogWarn(LogMgr::Instance(), kSource, "Unpack of %s stopped: more than %llu bytes",
                archive.c_str(), static_cast<unsigned long long>(limit));
        return E_ARCHIVE_TOO_LARGE;
    }
    if (Failed(run.result)) return run.result;
    if (run.exitCode != 0) {
        LogFailure("Unpack", run);
        return ClassifyUnpackFailure(run);
    }
    if (const HRESULT secured = UnpackedTree::Secure(unpacked); Failed(secured)) {
        LogWarn(LogMgr::Instance(), kSource, "Unpack of %s refused: 0x%08X", archive.c_str(),
                static_cast<unsigned>(secured));
        return secured;
    }
    return MoveInto(unpacked, destination);
}

void ArchiverDriver::ListFiles(const std::string& folder, std::vector<std::string>& list) const {
    const std::string prefix = WithSlash(folder);
    const std::vector<std::string> names = WorkingFiles(folder);
    if (!names.empty()) std::printf("find name is <%s>\n", (prefix + names.front()).c_str());
    for (const std::string& name : names) list.push_back(prefix + name);
    std::printf("backup directory: %s fail, find count is %d\n", folder.c_str(),
                static_cast<int>(names.size()));
}

bool ArchiverDriver::DeleteFiles(const std::string& folder) const {
    const std::string prefix = WithSlash(folder);
    for (const std::string& name : WorkingFiles(folder)) {
        if (::unlink((prefix + name).c_str()) != 0) return false;
    }
    return true;
}

std::string ArchiverDriver::VolumeFileName(int32_t partIndex) {
    if (partIndex < 0) return {};
    char number[16];
    std::snprintf(number, sizeof number, "%03d", partIndex + 1);
    return std::string(kDownloadArchiveName) + std::string(kExtension) + "." + number;
}

}  // namespace harbolinth
