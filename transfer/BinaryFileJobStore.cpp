/*
 * Persists transfer families and their jobs as fixed-layout little-endian records, one file per
 * family and one per job, in a jobs folder chosen by Open. Open must run first: every save, remove
 * and load returns early while jobsFolder_ is empty. The record builders fill zero-filled buffers
 * through the Put helpers, and the loaders read them back through the Get helpers at the same
 * offsets. Each record's stored length and ids are checked against its file name before any object
 * is built. Load reads every family before any job, because a job is attached only to a family
 * already in the map.
 */
#include "transfer/BinaryFileJobStore.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "infra/log/LogMgr.h"
#include "platform/AtomicFile.h"
#include "platform/TextCodec.h"
#include "store/MessagePump.h"
#include "transfer/DirectoryJob.h"
#include "transfer/FileJob.h"
#include "transfer/JobFamily.h"
#include "transform/CryptoAPI.h"

namespace harbolinth {
namespace {

// Source tag passed to LogError when a record write fails.
constexpr const char* kSource = "BinaryFileJobStore";
// Job files are a few kilobytes; a larger one is not ours.
constexpr uintmax_t kMaxRecordFile = 16u << 20;

// Writes value least significant byte first into the four bytes at offset; offset + 4 must lie
// within record.
void PutU32(std::vector<uint8_t>& record, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutU64(std::vector<uint8_t>& record, size_t offset, uint64_t value) {
    for (int i = 0; i < 8; ++i) record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// UTF-16LE, zero-filled to 261 characters; at most 260 of text fit.
void PutWide(std::vector<uint8_t>& record, size_t offset, const std::u16string& text) {
    // One character is held back so the field always ends in a zero: a 300-character path is cut
    // to its first 260. That zero comes from the caller's zero-filled buffer, not from this loop.
    const size_t length = std::min(text.size(), BinaryFileJobStore::kTextField - 1);
    for (size_t i = 0; i < length; ++i) {
        record[offset + 2 * i] = static_cast<uint8_t>(text[i]);
        record[offset + 2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
}

// Copies at most 260 bytes with no conversion and relies on the zero-filled record for the
// terminator; GetNarrow reads it back with strnlen.
void PutNarrow(std::vector<uint8_t>& record, size_t offset, const std::string& text) {
    const size_t length = std::min(text.size(), BinaryFileJobStore::kTextField - 1);
    std::memcpy(record.data() + offset, text.data(), length);
}

// Inverse of PutU32: the byte at offset + i supplies bits 8 * i to 8 * i + 7.
uint32_t GetU32(const std::vector<uint8_t>& record, size_t offset) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(record[offset + i]) << (8 * i);
    return value;
}

// Reinterprets the same bits, so a stored 0xFFFFFFFF reads back as -1.
int32_t GetI32(const std::vector<uint8_t>& record, size_t offset) {
    return static_cast<int32_t>(GetU32(record, offset));
}

uint64_t GetU64(const std::vector<uint8_t>& record, size_t offset) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(record[offset + i]) << (8 * i);
    return value;
}

// A field whose last character is not the zero still gives at most 260 characters, the most
// a save can hold, so what was loaded saves and loads back the same.
std::u16string GetWide(const std::vector<uint8_t>& record, size_t offset) {
    std::u16string text;
    for (size_t i = 0; i < BinaryFileJobStore::kTextField - 1; ++i) {
        // Each character is two bytes, low byte first; the first zero character ends the text.
        const char16_t c = static_cast<char16_t>(record[offset + 2 * i] |
                                                 (record[offset + 2 * i + 1] << 8));
        if (c == 0) break;
        text.push_back(c);
    }
    return text;
}

std::string GetNarrow(const std::vector<uint8_t>& record, size_t offset) {
    const char* begin = reinterpret_cast<const char*>(record.data() + offset);
    // strnlen stops at the first zero or after 260 bytes, whichever comes first, which matches the
    // cap PutNarrow writes.
    return std::string(begin, strnlen(begin, BinaryFileJobStore::kTextField - 1));
}

// The last element of a store path ("/a/b/" and "/a/b" both give "b").
std::u16string LastElement(std::u16string path) {
    if (!path.empty() && path.back() == u'/') path.pop_back();
    const size_t slash = path.rfind(u'/');
    // With no slash left the whole path is returned, so "b/" gives "b".
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// Leading decimal digits of a file name; false when there are none.
bool LeadingNumber(const std::string& text, size_t& pos, int32_t& value) {
    const size_t start = pos;
    int64_t number = 0;
    // At most ten digits are taken, and int64_t holds any ten-digit number, so the INT32_MAX test
    // cannot be passed through overflow: "4294967296" is rejected. pos is left on the first
    // character not consumed, so LoadJob can carry on from the dot.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 10) {
        number = number * 10 + (text[pos] - '0');
        ++pos;
    }
    if (pos == start || number > INT32_MAX) return false;
    value = static_cast<int32_t>(number);
    return true;
}

bool ReadWhole(const std::string& path, std::vector<uint8_t>& bytes) {
    std::error_code error;
    // Non-regular entries, empty files, files over kMaxRecordFile and size errors all give false;
    // a short read also fails through the stream state.
    if (!std::filesystem::is_regular_file(path, error)) return false;
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size == 0 || size > kMaxRecordFile) return false;
    std::ifstream in(path, std::ios::binary);
    bytes.resize(static_cast<size_t>(size));
    return static_cast<bool>(in.read(reinterpret_cast<char*>(bytes.data()), bytes.size()));
}

// Whole or not at all: a job file cut short by a crash would be loaded as garbage, or
// dropped with the family it describes.
void WriteRecord(const std::string& path, const std::vector<uint8_t>& record, bool logFailures) {
    const std::string_view bytes(reinterpret_cast<const char*>(record.data()), record.size());
    // A nonzero result counts as a failure and is logged only when logFailures is set. SaveFamily
    // sets it and SaveJob does not.
    const int error = platform::AtomicFile::Replace(path, bytes);
    if (error != 0 && logFailures) {
        LogError(LogMgr::Instance(), kSource, "WriteFile %s error %d", path.c_str(), error);
    }
}

// Window messages keep flowing while a long jobs folder is read on the window thread.
void PumpPendingMessage() {
    // Does nothing when no pump hook is installed.
    if (const PumpOneMessage pump = GetPumpOneMessageHook()) pump(-1, 0);
}

std::vector<std::string> NamesEndingWith(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> names;
    std::error_code error;
    // An error opening or advancing the iterator ends the listing quietly, keeping the names
    // gathered so far.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The length test leaves out a file named only the suffix, which would have no number to
        // parse.
        if (name.size() > suffix.size() && name.ends_with(suffix)) names.push_back(name);
    }
    return names;
}

// A save killed before its rename leaves its temporary file ("7.jsf.Ab12Cd"); only the
// record it was to replace counts.
void RemoveUnfinishedSaves(const std::string& folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const size_t dot = name.rfind('.');
        // A temporary name is a record name plus a dot and six characters. For "7.jsf.Ab12Cd" the
        // last dot is at 5 of 12, which gives 7; "7.jsf" itself gives 4 and is kept.
        if (dot == std::string::npos || name.size() - dot != 7) continue;
        const std::string_view saved = std::string_view(name).substr(0, dot);
        if (!saved.ends_with(".jsf") && !saved.ends_with(".jsk")) continue;
        std::error_code removeError;
        // Removal errors are ignored; the leftover file is checked again on the next Load.
        std::filesystem::remove(it->path(), removeError);
    }
}

}  // namespace

BinaryFileJobStore::BinaryFileJobStore(std::string dataFolder, std::string passphrase)
    : dataFolder_(std::move(dataFolder)), passphrase_(std::move(passphrase)) {}

void BinaryFileJobStore::Open(const std::string& accountFolderName) {
    // A name that could leave the data folder gets no jobs folder at all; saves then fail
    // and are logged like any other unwritable folder.
    const bool usable = !accountFolderName.empty() && accountFolderName != "." &&
                        accountFolderName != ".." &&
                        accountFolderName.find('/') == std::string::npos &&
                        accountFolderName.find('\0') == std::string::npos;
    // Data folder "/data" with account "acct1" gives "/data/acct1/Jobs". An unusable name leaves
    // jobsFolder_ empty, and every other method tests for that first.
    jobsFolder_ = usable ? dataFolder_ + "/" + accountFolderName + "/Jobs" : std::string();
    std::error_code error;
    if (usable) std::filesystem::create_directories(jobsFolder_, error);
    if (!usable || error) {
        // An unusable name is logged as E_INVALIDARG with an empty path; a failed creation is
        // logged with its system error converted to an HRESULT.
        const HRESULT hr = usable ? HResultFromSystemError(error.value()) : E_INVALIDARG;
        LogError(LogMgr::Instance(), "", "SHPathPrepareForWrite %s error 0x%08X", jobsFolder_.c_str(),
                 static_cast<unsigned>(hr));
    }
}

std::string BinaryFileJobStore::FamilyPath(int32_t familyId) const {
    // Family 12 maps to "<jobs>/12.jsf"; LoadFamily derives this path again from the id it parses.
    return jobsFolder_ + "/" + std::to_string(familyId) + ".jsf";
}

std::string BinaryFileJobStore::JobPath(int32_t familyId, int32_t jobId) const {
    // Family 12, job 3 maps to "<jobs>/12.3.jsk", the shape LoadJob parses.
    return jobsFolder_ + "/" + std::to_string(familyId) + "." + std::to_string(jobId) + ".jsk";
}

void BinaryFileJobStore::Cipher(uint8_t* field, bool encrypt) const {
    // A fresh key stream for every record.
    CryptoAPI cipher;
    // If the passphrase cannot be set, the field is left as it is, so a save writes it unchanged
    // and a load keeps it as stored.
    if (Failed(cipher.SetPassword(passphrase_))) return;
    // Only the password field is processed, in place, over kPasswordSize bytes in either
    // direction.
    uint32_t length = JobFamily::kPasswordSize;
    if (encrypt) {
        cipher.Encrypt(field, length, JobFamily::kPasswordSize, true);
    } else {
        cipher.Decrypt(field, length, true);
    }
}

std::vector<uint8_t> BinaryFileJobStore::FamilyRecord(const JobFamily& family) const {
    // Layout over a zero-filled buffer: size at 0, id 4, state 8, cancel 12, error 16, overwrite
    // 20, download flag 28, two 522-byte text fields at 32 and 554, the enciphered password from
    // 1076, then four 64-bit values at 1332 through 1356, ending at 1364 = kFamilyRecordSize.
    std::vector<uint8_t> record(kFamilyRecordSize, 0);
    PutU32(record, 0, kFamilyRecordSize);
    PutU32(record, 4, static_cast<uint32_t>(family.id));
    PutU32(record, 8, static_cast<uint32_t>(family.state.load()));
    PutU32(record, 12, static_cast<uint32_t>(family.cancel));
    PutU32(record, 16, static_cast<uint32_t>(family.error.load()));
    PutU32(record, 20, static_cast<uint32_t>(family.overwrite.load()));
    PutU32(record, 28, family.IsDownload() ? 1 : 0);
    PutWide(record, 32, family.sourcePath);
    PutWide(record, 554, family.destinationPath);
    std::memcpy(record.data() + 1076, family.password.data(), JobFamily::kPasswordSize);
    // Enciphered in the record copy after the memcpy, so the const family's password is not
    // altered.
    Cipher(record.data() + 1076, true);
    // All ones stands for an unknown total; LoadFamily leaves totalBytes empty when it reads that
    // value back.
    PutU64(record, 1332, family.totalBytes ? *family.totalBytes : ~0ULL);
    PutU64(record, 1340, family.bytesDone);
    PutU64(record, 1348, family.creationTime);
    PutU64(record, 1356, family.accumulatedRunTime);
    return record;
}

std::vector<uint8_t> BinaryFileJobStore::DirectoryJobRecord(const DirectoryJob& job) {
    // Three 522-byte text fields at 16, 538 and 1060 end at 1582. The three reserved pairs take 8
    // bytes each up to 1606, and the stage ends the record at 1610.
    std::vector<uint8_t> record(kDirectoryJobRecordSize, 0);
    PutU32(record, 0, kDirectoryJobRecordSize);
    PutU32(record, 4, static_cast<uint32_t>(job.Family().id));
    PutU32(record, 8, static_cast<uint32_t>(job.Id()));
    PutU32(record, 12, static_cast<uint32_t>(JobKind::Directory));
    PutWide(record, 16, job.sourceContainer.path);
    PutWide(record, 538, job.destinationParent.path);
    PutWide(record, 1060, job.createdContainer.path);
    const ContainerInfo* containers[] = {&job.sourceContainer, &job.destinationParent,
                                         &job.createdContainer};
    for (size_t i = 0; i < 3; ++i) {
        PutU32(record, 1582 + 8 * i, static_cast<uint32_t>(containers[i]->reserved1));
        PutU32(record, 1586 + 8 * i, static_cast<uint32_t>(containers[i]->reserved2));
    }
    PutU32(record, 1606, job.stage);
    return record;
}

std::vector<uint8_t> BinaryFileJobStore::FileJobRecord(const FileJob& job) {
    const size_t blocks = job.blocks.size();
    const size_t parts = job.destinationItem.parts.size();
    // A 2417-byte header is followed by one 4-byte value per block and then one per part: 3 blocks
    // and 2 parts give 2437 bytes.
    const size_t size = kFileJobHeaderSize + 4 * (blocks + parts);
    std::vector<uint8_t> record(size, 0);
    PutU32(record, 0, static_cast<uint32_t>(size));
    PutU32(record, 4, static_cast<uint32_t>(job.Family().id));
    PutU32(record, 8, static_cast<uint32_t>(job.Id()));
    PutU32(record, 12, static_cast<uint32_t>(JobKind::File));
    PutU64(record, 16, job.sourceItem.size);
    PutU64(record, 24, job.sourceItem.modifiedTime);
    PutWide(record, 32, job.sourceItem.path);
    PutWide(record, 554, job.destinationContainer.path);
    PutWide(record, 1076, job.destinationItem.path);
    PutU64(record, 1598, static_cast<uint64_t>(job.sourceItem.sequence));
    PutU32(record, 1606, static_cast<uint32_t>(job.destinationContainer.reserved1));
    PutU32(record, 1610, static_cast<uint32_t>(job.destinationContainer.reserved2));
    PutU64(record, 1614, static_cast<uint64_t>(job.destinationItem.sequence));
    PutU32(record, 1622, job.stage);
    // The remote key is a narrow 261-byte field from 2148 to 2409. The block count and block size
    // then close the header at 2417.
    PutNarrow(record, 2148, job.sourceItem.remoteKey);
    PutU32(record, 2409, static_cast<uint32_t>(blocks));
    PutU32(record, 2413, job.blockSize);
    size_t offset = kFileJobHeaderSize;
    // Only each block's value is stored, in the map's iteration order, and not its key; LoadJob
    // numbers the blocks 0, 1, 2 in that order.
    for (const auto& [index, done] : job.blocks) {
        PutU32(record, offset, static_cast<uint32_t>(done));
        offset += 4;
    }
    // Parts follow the blocks. Their count is not stored; LoadJob derives it from the file length.
    for (const auto& [index, message] : job.destinationItem.parts) {
        PutU32(record, offset, static_cast<uint32_t>(message));
        offset += 4;
    }
    return record;
}

void BinaryFileJobStore::SaveFamily(const JobFamily& family) {
    // Without a jobs folder this failure is logged as a missing path, while SaveJob, RemoveFamily
    // and RemoveJob return silently.
    if (jobsFolder_.empty()) {
        LogError(LogMgr::Instance(), kSource, "CreateFile %s error %d", FamilyPath(family.id).c_str(), ENOENT);
        return;
    }
    WriteRecord(FamilyPath(family.id), FamilyRecord(family), true);
}

void BinaryFileJobStore::SaveJob(const Job& job) {
    if (jobsFolder_.empty()) return;
    // Only two kinds are told apart: any kind other than Directory is written as a file job.
    const std::vector<uint8_t> record = job.Kind() == JobKind::Directory
                                            ? DirectoryJobRecord(static_cast<const DirectoryJob&>(job))
                                            : FileJobRecord(static_cast<const FileJob&>(job));
    // Write failures for jobs are not logged, unlike those for families.
    WriteRecord(JobPath(job.Family().id, job.Id()), record, false);
}

void BinaryFileJobStore::RemoveFamily(int32_t familyId) {
    if (jobsFolder_.empty()) return;
    std::error_code error;
    // A missing file or a removal error is ignored.
    std::filesystem::remove(FamilyPath(familyId), error);
}

void BinaryFileJobStore::RemoveJob(int32_t familyId, int32_t jobId) {
    if (jobsFolder_.empty()) return;
    std::error_code error;
    std::filesystem::remove(JobPath(familyId, jobId), error);
}

void BinaryFileJobStore::Load(FamilyMap& families, TreeStore* mailboxStore, TreeStore* localStore) {
    if (jobsFolder_.empty()) return;
    // Leftover temporary saves are deleted before the folder is listed.
    RemoveUnfinishedSaves(jobsFolder_);
    // All families load before any job, because LoadJob drops a job whose family is not yet in the
    // map.
    for (const std::string& name : NamesEndingWith(jobsFolder_, ".jsf")) {
        // One pending message is handled before each file is read.
        PumpPendingMessage();
        LoadFamily(name, families, mailboxStore, localStore);
    }
    for (const std::string& name : NamesEndingWith(jobsFolder_, ".jsk")) {
        PumpPendingMessage();
        LoadJob(name, families);
    }
}

void BinaryFileJobStore::LoadFamily(const std::string& name, FamilyMap& families,
                                    TreeStore* mailboxStore, TreeStore* localStore) {
    size_t pos = 0;
    int32_t id = 0;
    // The name must start with digits: "12.jsf" gives 12, and "x.jsf" is skipped. Text after the
    // number is not checked.
    if (!LeadingNumber(name, pos, id)) return;
    std::vector<uint8_t> record;
    // The file read is the one the parsed id names, so "007.jsf" reads "7.jsf". A record of any
    // other size is skipped.
    if (!ReadWhole(FamilyPath(id), record) || record.size() != kFamilyRecordSize) return;
    // A record filed under another id would be loaded under that id, and the login, which
    // removes what it loaded by id, would never remove this file.
    if (GetU32(record, 0) != kFamilyRecordSize || GetI32(record, 4) != id) return;
    // The flag decides which store is the source and which the destination: a download goes from
    // mailboxStore to localStore, an upload the other way.
    const bool download = GetU32(record, 28) != 0;
    auto family = std::make_unique<JobFamily>(GetI32(record, 4), download ? mailboxStore : localStore,
                                              download ? localStore : mailboxStore, download);
    // State, cancel, error and overwrite are restored as the raw integers FamilyRecord wrote.
    family->state = static_cast<FamilyState>(GetI32(record, 8));
    family->cancel = GetI32(record, 12);
    family->error = GetI32(record, 16);
    family->overwrite = static_cast<OverwriteDecision>(GetI32(record, 20));
    family->sourcePath = GetWide(record, 32);
    family->destinationPath = GetWide(record, 554);
    std::memcpy(family->password.data(), record.data() + 1076, JobFamily::kPasswordSize);
    // Deciphered in place inside the new family's password.
    Cipher(reinterpret_cast<uint8_t*>(family->password.data()), false);
    const uint64_t total = GetU64(record, 1332);
    if (total != ~0ULL) family->totalBytes = total;
    family->bytesDone = GetU64(record, 1340);
    family->creationTime = GetU64(record, 1348);
    family->accumulatedRunTime = GetU64(record, 1356);
    // The id is read before the move. A family already in the map under the same id is replaced.
    const int32_t familyId = family->id;
    families[familyId] = std::move(family);
}

void BinaryFileJobStore::LoadJob(const std::string& name, FamilyMap& families) {
    size_t pos = 0;
    int32_t familyId = 0;
    int32_t jobId = 0;
    // Parses "<family>.<job>": "12.3.jsk" gives family 12 and job 3. A name with no dot right
    // after the first number is skipped.
    if (!LeadingNumber(name, pos, familyId) || pos >= name.size() || name[pos++] != '.') return;
    if (!LeadingNumber(name, pos, jobId)) return;
    const auto found = families.find(familyId);
    // Jobs whose family did not load are skipped, and their files are left in place.
    if (found == families.end()) return;
    JobFamily& family = *found->second;
    std::vector<uint8_t> record;
    // At least 16 bytes are needed to read the size, family, job and kind words at 0 to 15.
    if (!ReadWhole(jobsFolder_ + "/" + name, record) || record.size() <= 15) return;
    // The stored size must equal the file length, and both ids must match the name.
    if (GetU32(record, 0) != record.size() || GetI32(record, 4) != familyId ||
        GetI32(record, 8) != jobId) {
        return;
    }
    const int32_t kind = GetI32(record, 12);
    // A directory record must be exactly kDirectoryJobRecordSize. Any other size falls through to
    // the file checks, where its kind fails.
    if (kind == static_cast<int32_t>(JobKind::Directory) && record.size() == kDirectoryJobRecordSize) {
        ContainerInfo source, parent, created;
        ContainerInfo* containers[] = {&source, &parent, &created};
        const size_t paths[] = {16, 538, 1060};
        for (size_t i = 0; i < 3; ++i) {
            containers[i]->path = GetWide(record, paths[i]);
            // Names are not stored; each is rebuilt from the last element of its path.
            containers[i]->name = LastElement(containers[i]->path);
            containers[i]->reserved1 = GetI32(record, 1582 + 8 * i);
            containers[i]->reserved2 = GetI32(record, 1586 + 8 * i);
        }
        auto job = std::make_unique<DirectoryJob>(jobId, &family, source, parent);
        job->createdContainer = created;
        job->stage = GetU32(record, 1606);
        // Directory jobs go to the front and file jobs to the back, the same placement Expand uses
        // for new children.
        family.jobs.push_front(std::move(job));
        return;
    }
    if (kind != static_cast<int32_t>(JobKind::File) || record.size() < kFileJobHeaderSize) return;
    const int32_t blockCount = GetI32(record, 2409);
    // Every word after the header is a block or a part. For a 2437-byte record with 3 blocks,
    // (2437 - 2417) / 4 - 3 = 2 parts. A negative block count, or one larger than the words
    // present, rejects the record.
    const int64_t partCount =
        static_cast<int64_t>(record.size() - kFileJobHeaderSize) / 4 - blockCount;
    if (blockCount < 0 || partCount < 0) return;
    ItemInfo source;
    source.size = GetU64(record, 16);
    source.modifiedTime = GetU64(record, 24);
    source.path = GetWide(record, 32);
    source.name = LastElement(source.path);
    source.sequence = static_cast<int64_t>(GetU64(record, 1598));
    source.remoteKey = GetNarrow(record, 2148);
    ContainerInfo folder;
    folder.path = GetWide(record, 554);
    folder.name = LastElement(folder.path);
    folder.reserved1 = GetI32(record, 1606);
    folder.reserved2 = GetI32(record, 1610);
    // The block size comes from the stored header, not from FileJob::kDefaultBlockSize.
    auto job = std::make_unique<FileJob>(jobId, &family, source, folder, GetU32(record, 2413));
    job->destinationItem.path = GetWide(record, 1076);
    job->destinationItem.name = LastElement(job->destinationItem.path);
    job->destinationItem.sequence = static_cast<int64_t>(GetU64(record, 1614));
    job->stage = GetU32(record, 1622);
    size_t offset = kFileJobHeaderSize;
    // Blocks are keyed 0 to blockCount - 1 in stored order, and parts are keyed the same way from
    // 0.
    for (int32_t n = 0; n < blockCount; ++n, offset += 4) job->blocks[n] = GetI32(record, offset);
    for (int64_t n = 0; n < partCount; ++n, offset += 4) {
        job->destinationItem.parts[static_cast<int32_t>(n)] = GetI32(record, offset);
    }
    family.jobs.push_back(std::move(job));
}

}  // namespace harbolinth
