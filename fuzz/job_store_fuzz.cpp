// Feeds a fuzzed jobs folder to BinaryFileJobStore::Load.
//
// The input is a list of files: a name byte, a length (two bytes, little-endian; cut to what
// is left) and the content. The name byte picks a family id f and a job id j from 0 to 3 and
// one of four names: "f.jsf", "f.j.jsk", "f~.jsf" and "f.j~.jsk" (names with text after the
// ids). The files are written to a fresh folder and loaded.
//
// Beyond "no crash, no hang, no over-read, no leak":
//   - every family is filed under its own id, and that id names a ".jsf" file of the folder;
//   - every job belongs to the family it was filed with; a file job's block and part maps
//     are numbered 0, 1, 2 ... and together fill its record exactly;
//   - what was loaded, saved by the same store to another folder, loads back the same;
//   - removing every loaded family, as a login does, leaves nothing for the next Load.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "transfer/BinaryFileJobStore.h"
#include "transfer/DirectoryJob.h"
#include "transfer/FileJob.h"
#include "transfer/JobFamily.h"

namespace {

using namespace harbolinth;
namespace fs = std::filesystem;

constexpr const char* kPassphrase = "0123456789abcdefghijklmnopqrstuvwx";

void Check(bool condition) {
    if (!condition) std::abort();
}

fs::path& ScratchRoot() {
    static fs::path root;
    return root;
}

void RemoveScratch() {
    std::error_code error;
    fs::remove_all(ScratchRoot(), error);
}

// One folder for the process, gone when it ends.
const fs::path& Scratch() {
    if (ScratchRoot().empty()) {
        char pattern[] = "/tmp/harbolinth-job-store-fuzz.XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        ScratchRoot() = pattern;
        std::atexit(RemoveScratch);
    }
    return ScratchRoot();
}

std::string FileName(uint8_t selector) {
    const std::string family = std::to_string((selector >> 2) % 4);
    const std::string job = std::to_string((selector >> 4) % 4);
    switch (selector % 4) {
        case 0: return family + ".jsf";
        case 1: return family + "." + job + ".jsk";
        case 2: return family + "~.jsf";
        default: return family + "." + job + "~.jsk";
    }
}

// The ids whose ".jsf" file ends up non-empty.
std::set<int32_t> WriteFolder(const fs::path& folder, const uint8_t* data, size_t size) {
    std::map<int32_t, size_t> familyFiles;
    size_t pos = 0;
    for (int files = 0; files < 8 && pos + 3 <= size; ++files) {
        const uint8_t selector = data[pos];
        const size_t length = std::min<size_t>(data[pos + 1] | data[pos + 2] << 8, size - pos - 3);
        pos += 3;
        const std::string name = FileName(selector);
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(data + pos), static_cast<std::streamsize>(length));
        pos += length;
        if (selector % 4 == 0) familyFiles[(selector >> 2) % 4] = length;
    }
    std::set<int32_t> ids;
    for (const auto& [id, length] : familyFiles) {
        if (length > 0) ids.insert(id);
    }
    return ids;
}

void CheckJobs(const JobFamily& family) {
    for (const auto& job : family.jobs) {
        Check(&job->Family() == &family);
        if (job->Kind() != JobKind::File) continue;
        const auto& file = static_cast<const FileJob&>(*job);
        int32_t expected = 0;
        for (const auto& [index, done] : file.blocks) Check(index == expected++);
        expected = 0;
        for (const auto& [index, message] : file.destinationItem.parts) Check(index == expected++);
        Check(BinaryFileJobStore::FileJobRecord(file).size() ==
              BinaryFileJobStore::kFileJobHeaderSize + 4 * (file.blocks.size() + file.destinationItem.parts.size()));
    }
}

bool SameJob(const Job& a, const Job& b) {
    if (a.Kind() != b.Kind() || a.Id() != b.Id()) return false;
    if (a.Kind() == JobKind::Directory) {
        return BinaryFileJobStore::DirectoryJobRecord(static_cast<const DirectoryJob&>(a)) ==
               BinaryFileJobStore::DirectoryJobRecord(static_cast<const DirectoryJob&>(b));
    }
    return BinaryFileJobStore::FileJobRecord(static_cast<const FileJob&>(a)) ==
           BinaryFileJobStore::FileJobRecord(static_cast<const FileJob&>(b));
}

bool SameFamily(const BinaryFileJobStore& store, const JobFamily& a, const JobFamily& b) {
    if (a.id != b.id || a.IsDownload() != b.IsDownload()) return false;
    if (a.password != b.password || a.sourcePath != b.sourcePath || a.destinationPath != b.destinationPath ||
        a.totalBytes != b.totalBytes || store.FamilyRecord(a) != store.FamilyRecord(b)) {
        return false;
    }
    // Two files may carry one job id ("1.2.jsk" and "1.2~.jsk"); saved, they share one file.
    // So every job read back must be one of those loaded, and every id must come back.
    std::set<int32_t> ids;
    std::set<int32_t> idsBack;
    for (const auto& job : a.jobs) ids.insert(job->Id());
    for (const auto& other : b.jobs) {
        idsBack.insert(other->Id());
        bool found = false;
        for (const auto& job : a.jobs) found = found || SameJob(*job, *other);
        if (!found) return false;
    }
    return ids == idsBack;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path data1 = Scratch() / "one";
    const fs::path data2 = Scratch() / "two";
    fs::remove_all(data1);
    fs::remove_all(data2);

    BinaryFileJobStore store(data1.string(), kPassphrase);
    store.Open("heidi@example.org");
    const std::set<int32_t> familyFiles = WriteFolder(store.JobsFolder(), data, size);
    JobStore::FamilyMap families;
    store.Load(families, nullptr, nullptr);

    for (const auto& [id, family] : families) {
        Check(family && family->id == id && familyFiles.count(id) == 1);
        CheckJobs(*family);
    }

    BinaryFileJobStore copy(data2.string(), kPassphrase);
    copy.Open("heidi@example.org");
    for (const auto& [id, family] : families) {
        copy.SaveFamily(*family);
        for (const auto& job : family->jobs) copy.SaveJob(*job);
    }
    JobStore::FamilyMap again;
    copy.Load(again, nullptr, nullptr);
    Check(again.size() == families.size());
    for (const auto& [id, family] : families) {
        const auto found = again.find(id);
        Check(found != again.end() && SameFamily(store, *family, *found->second));
    }

    for (const auto& [id, family] : families) store.RemoveFamily(id);
    JobStore::FamilyMap afterLogin;
    store.Load(afterLogin, nullptr, nullptr);
    Check(afterLogin.empty());
    return 0;
}
