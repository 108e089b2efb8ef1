#include "transform/CompressionPolicy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "infra/log/LogMgr.h"
#include "platform/process/UniqueFd.h"

namespace harbolinth {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSource = "CompressionPolicy";
// Sixteen pieces of 64 KiB: spread enough to see a file that changes along its length, few
// enough that deflate's fastest level reads them in about ten milliseconds, and each twice
// deflate's window, so a piece shows what the window finds. Deflate stands in for 7-Zip's
// fast LZMA2 here, which is slower and shrinks a little more: both tell data that shrinks
// from data that does not.
constexpr uint64_t kSampleBudget = 1024 * 1024;
constexpr uint64_t kPieceSize = 64 * 1024;
// A folder is judged by its largest files, which hold most of what would be sent.
constexpr size_t kLargestFiles = 4;
// A folder with more entries than this is judged by the largest files among the first ones.
constexpr size_t kMostEntriesWalked = 20000;

struct SampledFile {
    std::string path;
    uint64_t size = 0;
};

std::vector<SampledFile> LargestFiles(const std::string& folder) {
    std::vector<SampledFile> files;
    std::error_code error;
    size_t walked = 0;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                             error),
         end;
         !error && it != end && walked < kMostEntriesWalked; it.increment(error), ++walked) {
        std::error_code statusError;
        if (!it->is_regular_file(statusError) || it->is_symlink(statusError)) continue;
        const uint64_t size = it->file_size(statusError);
        if (!statusError && size > 0) files.push_back({it->path().string(), size});
    }
    const size_t kept = std::min(files.size(), kLargestFiles);
    std::partial_sort(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(kept), files.end(),
                      [](const SampledFile& a, const SampledFile& b) { return a.size > b.size; });
    files.resize(kept);
    return files;
}

std::vector<SampledFile> FilesToSample(const std::string& source) {
    struct stat status {};
    if (::stat(source.c_str(), &status) != 0) return {};
    if (S_ISDIR(status.st_mode)) return LargestFiles(source);
    if (!S_ISREG(status.st_mode) || status.st_size <= 0) return {};
    return {{source, static_cast<uint64_t>(status.st_size)}};
}

// Compresses what was read and adds both sizes to the totals.
void Measure(const std::vector<unsigned char>& piece, size_t length, uint64_t& read,
             uint64_t& compressed) {
    uLongf bound = compressBound(static_cast<uLong>(length));
    std::vector<unsigned char> out(bound);
    if (compress2(out.data(), &bound, piece.data(), static_cast<uLong>(length), 1) != Z_OK) return;
    read += length;
    compressed += bound;
}

// Samples budget bytes of one file: all of it when it is that small, else pieces spread from
// its start to its end.
void SampleFile(const SampledFile& file, uint64_t budget, uint64_t& read, uint64_t& compressed) {
    const platform::UniqueFd fd(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.IsValid()) return;
    const uint64_t pieceSize = std::min({kPieceSize, budget, file.size});
    const uint64_t pieces = std::max<uint64_t>(1, std::min(budget, file.size) / pieceSize);
    std::vector<unsigned char> piece(pieceSize);
    for (uint64_t n = 0; n < pieces; ++n) {
        const uint64_t offset = pieces == 1 ? 0 : (file.size - pieceSize) * n / (pieces - 1);
        const ssize_t got = ::pread(fd.Get(), piece.data(), pieceSize, static_cast<off_t>(offset));
        if (got <= 0) return;
        Measure(piece, static_cast<size_t>(got), read, compressed);
    }
}

}  // namespace

double CompressionPolicy::SampleRatio(const std::string& source) {
    const std::vector<SampledFile> files = FilesToSample(source);
    uint64_t read = 0;
    uint64_t compressed = 0;
    for (const SampledFile& file : files) {
        SampleFile(file, kSampleBudget / files.size(), read, compressed);
    }
    return read == 0 ? 1.0 : static_cast<double>(compressed) / static_cast<double>(read);
}

CompressionPolicy::Choice CompressionPolicy::Choose(const std::string& source,
                                                    int32_t forcedLevel) {
    Choice choice;
    if (forcedLevel >= kStored && forcedLevel <= kHighest) {
        choice.level = forcedLevel;
        LogInfo(LogMgr::Instance(), kSource, "Level %d for %s, as the settings say",
                static_cast<int>(choice.level), source.c_str());
        return choice;
    }
    choice.sampledRatio = SampleRatio(source);
    choice.level = choice.sampledRatio <= kWorthwhileRatio ? kFast : kStored;
    LogInfo(LogMgr::Instance(), kSource, "Level %d for %s: samples shrink to %.0f%%",
            static_cast<int>(choice.level), source.c_str(), choice.sampledRatio * 100);
    return choice;
}

}  // namespace harbolinth
