#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "mail/mime/MimeDecoder.h"
#include "mail/mime/Sha256.h"
#include "mail/pop3/POP3.h"
#include "platform/Clock.h"
#include "platform/process/UniqueFd.h"
#include "store/local/VolumeRelease.h"
#include "tests/store/local/TransferFixture.h"

namespace harbolinth {
namespace {

namespace fs = std::filesystem;

using Names = std::vector<std::string>;

class LocalTransferTest : public TransferFixture {
protected:
    // Extracts with 7-Zip alone, the way someone without this program would; the password
    // goes through 7-Zip's input.
    std::string ExtractElsewhere(const std::string& firstVolume, const std::string& password,
                                 const std::string& name) {
        const std::string out = MakeFolder(base_ + "/elsewhere");
        const std::string command = "printf '%s\\n' '" + password + "' | '" +
                                    archiver_.GetProgramPath() + "' x -y -bso0 -bsp0 '-o" + out +
                                    "' '" + firstVolume + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return "(7-Zip failed)";
        return Read(out + "/" + name);
    }

    // Packs a file of the desktop through OpenItem and keeps its volumes outside "Temp".
    std::vector<std::string> PackedVolumes(const std::string& name, const std::string& bytes,
                                           const std::string& password) {
        ItemInfo item = DesktopFile(name, bytes);
        item.password = password;
        std::vector<std::string> parts;
        EXPECT_EQ(OpenItem(item, parts), S_OK);
        const std::string kept = MakeFolder(base_ + "/volumes");
        std::vector<std::string> volumes;
        for (const auto& part : parts) {
            volumes.push_back(kept + "/" + fs::path(part).filename().string());
            fs::rename(part, volumes.back());
        }
        return volumes;
    }

    // CreateItem of the download item makes to target, a path below the desktop.
    HRESULT CreateDownload(const std::string& target, const ItemInfo& item, int32_t overwrite) {
        const size_t slash = target.rfind('/');
        const std::string parent = slash == std::string::npos ? "" : target.substr(0, slash + 1);
        ITreeStoreRemote::Out call;
        const HRESULT hr = Drive().CreateItem(Folder(U("/" + parent)), item, overwrite, call);
        return Succeeded(hr) ? Finish(call) : hr;
    }

    // The fetched parts of a packed folder "album" (a.jpg, inner/b.jpg) stored for target.
    void PutAlbumParts(const std::string& target) {
        MakeFolder(desktop_ + "/album/inner");
        Write(desktop_ + "/album/a.jpg", SampleBytes(3000, 1));
        Write(desktop_ + "/album/inner/b.jpg", SampleBytes(4000, 2));
        ItemInfo folder = File(u"/album/");
        folder.name = u"album";
        folder.isFolder = 1;
        std::vector<std::string> parts;
        ASSERT_EQ(OpenItem(folder, parts), S_OK);
        ASSERT_EQ(parts, std::vector<std::string>{temp_ + "/album.7z.001"});
        PutVolumes(target, parts, 1);
    }
};

// ---- upload preparation ----

TEST_F(LocalTransferTest, SmallFileIsCopiedPlainWhileTheFlagIsDown) {
    const std::string bytes = SampleBytes(3 * 1024 * 1024);
    std::vector<std::string> parts;
    ASSERT_EQ(OpenItem(DesktopFile("report.doc", bytes), parts), S_OK);
    ASSERT_EQ(parts, Names{temp_ + "/report.doc"});
    EXPECT_EQ(Read(parts[0]), bytes);
    EXPECT_EQ(archiver_.GetUseArchiver(), 0);

    // The parts stay for the mailbox drive until the end of the upload clears them.
    Drive().EmptyWorkingFolder();
    EXPECT_EQ(Entries(temp_), Names{});
}

TEST_F(LocalTransferTest, NamesWithTheWorkingFolderIgnoreInitialsStillMakeParts) {
    std::vector<std::string> parts;
    ASSERT_EQ(OpenItem(DesktopFile("~draft.txt", "x"), parts), S_OK);
    EXPECT_EQ(parts, Names{temp_ + "/~draft.txt"});
}

TEST_F(LocalTransferTest, FileLargerThanABlockGoesIntoVolumesOfTheBlockSize) {
    const std::string bytes = SampleBytes(12 * 1024 * 1024);
    std::vector<std::string> parts;
    ASSERT_EQ(OpenItem(DesktopFile("big.bin", bytes), parts), S_OK);
    EXPECT_EQ(archiver_.GetUseArchiver(), 1);
    ASSERT_EQ(parts, (Names{temp_ + "/big.bin.7z.001", temp_ + "/big.bin.7z.002",
                            temp_ + "/big.bin.7z.003"}));
    EXPECT_EQ(fs::file_size(parts[0]), kBlockBytes);
    EXPECT_EQ(fs::file_size(parts[1]), kBlockBytes);
    EXPECT_LT(fs::file_size(parts[2]), kBlockBytes);
    EXPECT_EQ(ExtractElsewhere(parts[0], "", "big.bin"), bytes);

    // The flag stays up for the rest of the login: a small file is packed as well, and the
    // volumes of the earlier upload are gone.
    ASSERT_EQ(OpenItem(DesktopFile("one.txt", "1"), parts), S_OK);
    EXPECT_EQ(parts, Names{temp_ + "/one.txt.7z.001"});
    EXPECT_EQ(Entries(temp_), Names{"one.txt.7z.001"});
}

struct LockCase {
    const char* label;
    std::string password;
    bool enciphered;
};

class LockedUploadTest : public LocalTransferTest,
                         public ::testing::WithParamInterface<LockCase> {};

TEST_P(LockedUploadTest, LockFileIsPackedWithItsPassword) {
    const std::string bytes = SampleBytes(100000);
    ItemInfo item = DesktopFile("secret.lock", bytes);
    item.password = GetParam().password;
    std::vector<std::string> parts;
    ASSERT_EQ(OpenItem(item, parts), S_OK);
    EXPECT_EQ(archiver_.GetUseArchiver(), 1);
    ASSERT_EQ(parts, Names{temp_ + "/secret.lock.7z.001"});

    const std::string out = MakeFolder(base_ + "/out");
    EXPECT_EQ(archiver_.Unpack(nullptr, out, parts[0], ""),
              GetParam().enciphered ? kArchiveWrongPassword : S_OK);
    EXPECT_EQ(ExtractElsewhere(parts[0], GetParam().password, "secret.lock"), bytes);
}

INSTANTIATE_TEST_SUITE_P(Passwords, LockedUploadTest,
                         ::testing::Values(LockCase{"WithPassword", "Geheim 7!", true},
                                           LockCase{"EmptyPassword", "", false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(LocalTransferTest, SourceThatChangedOrVanishedIsNotFound) {
    ItemInfo changed = DesktopFile("a.txt", "abc");
    changed.size = 4;
    std::vector<std::string> parts;
    EXPECT_EQ(OpenItem(changed, parts), E_FILE_NOT_FOUND);
    EXPECT_EQ(OpenItem(File(u"/missing.txt"), parts), E_FILE_NOT_FOUND);
    EXPECT_EQ(Entries(temp_), Names{});

    // An incomplete item is its ".tmp" file; a plain name finds it as well.
    Write(desktop_ + "/b.txt.tmp", "bb");
    ItemInfo incomplete = File(u"/b.txt", true);
    incomplete.size = 2;
    ASSERT_EQ(OpenItem(incomplete, parts), S_OK);
    EXPECT_EQ(parts, Names{temp_ + "/b.txt"});
    incomplete.incomplete = false;
    EXPECT_EQ(OpenItem(incomplete, parts), S_OK);
}

TEST_F(LocalTransferTest, AbortedPreparationLeavesNothingInTheWorkingFolder) {
    ItemInfo item = DesktopFile("large.lock", SampleBytes(48 * 1024 * 1024));
    item.password = "pw";
    ITreeStoreRemote::Out call;
    ASSERT_EQ(Drive().OpenItem(item, 0, call), S_OK);
    Drive().Abort(call.Get());
    EXPECT_EQ(Finish(call), E_ABORT);
    drive_.reset();  // waits for the worker to give up
    EXPECT_EQ(Entries(temp_), Names{});
}

// ---- download completion ----

class PlainDownloadTest : public LocalTransferTest,
                          public ::testing::WithParamInterface<size_t> {};

TEST_P(PlainDownloadTest, PartsAreJoinedAndAppearUnderTheFinalNameWhole) {
    const size_t partCount = GetParam();
    std::vector<std::string> contents;
    std::string whole;
    for (size_t k = 0; k < partCount; ++k) {
        contents.push_back(SampleBytes(70000 + k, static_cast<uint32_t>(k)));
        whole += contents.back();
    }
    ItemInfo item = Download("notes.txt", partCount);
    item.modifiedTime = platform::FileTimeFromUnix(1700000000, 0);
    PutParts("notes.txt", contents, 0);
    Write(DesktopPath("notes.txt"), "an older file of that name");

    ASSERT_EQ(CompleteItem(item, 1), S_OK) << "the user chose to replace it";
    EXPECT_EQ(Read(DesktopPath("notes.txt")), whole);
    EXPECT_EQ(ModifiedFileTime(DesktopPath("notes.txt")), item.modifiedTime);
    EXPECT_EQ(Entries(desktop_), Names{"notes.txt"});  // part files and staging gone
    EXPECT_EQ(Entries(temp_), Names{});
}

INSTANTIATE_TEST_SUITE_P(PartCounts, PlainDownloadTest, ::testing::Values(1u, 3u));

struct PasswordCase {
    const char* label;
    bool promptInstalled;
    std::vector<std::optional<std::string>> answers;
    HRESULT result;
    bool produced;
    size_t questions;
};

class EncryptedDownloadTest : public LocalTransferTest,
                              public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(EncryptedDownloadTest, PasswordIsAskedUntilRightOrDeclined) {
    const PasswordCase& c = GetParam();
    Drive().SetVolumeSize(1);
    const std::string bytes = SampleBytes(2 * 1024 * 1024 + 512 * 1024);
    const std::vector<std::string> volumes = PackedVolumes("vault.lock", bytes, "Right pw");
    ASSERT_EQ(volumes.size(), 3u);
    MakeFolder(desktop_ + "/got");
    PutVolumes("got/vault.lock", volumes, 2);
    if (c.promptInstalled) ScriptPasswords(c.answers);
    archiver_.SetUseArchiver(0);

    EXPECT_EQ(CompleteItem(Download("got/vault.lock", 3, 1, 1)), c.result);
    EXPECT_EQ(Asked(), Names(c.questions, "vault.lock"));
    if (c.produced) {
        EXPECT_EQ(Read(DesktopPath("got/vault.lock")), bytes);
        EXPECT_EQ(Entries(desktop_ + "/got"), Names{"vault.lock"});
    } else if (Succeeded(c.result)) {
        EXPECT_EQ(Entries(desktop_ + "/got"), Names{});  // declined: the download is over
    } else {
        EXPECT_EQ(Entries(desktop_ + "/got"), Names{});
        for (int32_t k = 0; k < 3; ++k) EXPECT_TRUE(Exists(PartFile("got/vault.lock", k, 1))) << k;
    }
    EXPECT_EQ(archiver_.GetUseArchiver(), 0);  // restored after unpacking
    EXPECT_EQ(WorkingEntries(), Names{});
}

INSTANTIATE_TEST_SUITE_P(
    Answers, EncryptedDownloadTest,
    ::testing::Values(
        PasswordCase{"Right", true, {"Right pw"}, S_OK, true, 1},
        PasswordCase{"WrongThenRight", true, {"wrong", "Right pw"}, S_OK, true, 2},
        PasswordCase{"Declined", true, {std::nullopt}, S_OK, false, 1},
        PasswordCase{"WrongThenDeclined", true, {"wrong", std::nullopt}, S_OK, false, 2},
        PasswordCase{"NoPrompt", false, {}, kPasswordPromptMissing, false, 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(LocalTransferTest, PackedFolderComesBackAsAFolder) {
    MakeFolder(desktop_ + "/restore");
    ASSERT_NO_FATAL_FAILURE(PutAlbumParts("restore/album"));

    ASSERT_EQ(CompleteItem(Download("restore/album", 1, 1)), S_OK);
    EXPECT_EQ(Read(desktop_ + "/restore/album/a.jpg"), SampleBytes(3000, 1));
    EXPECT_EQ(Read(desktop_ + "/restore/album/inner/b.jpg"), SampleBytes(4000, 2));
    EXPECT_EQ(Entries(desktop_ + "/restore"), Names{"album"});
    EXPECT_EQ(Entries(temp_), Names{});
}

// ---- content hashes ----

// Mails of this version carry the SHA-256 of each part and of the whole file: a file that
// comes back otherwise fails the download and leaves nothing in place (a part is checked as
// it is fetched: LocalTransferMailTest); mails without hashes (earlier versions) download as
// they always did.
TEST_F(LocalTransferTest, HashesTheMailsCarryAreCheckedBeforeAnythingIsPlaced) {
    const std::string first = "first part ";
    const std::string second = "second part";
    const std::string wholeHash = Sha256::Of(first + second);
    const std::string firstHash = Sha256::Of(first);
    const std::string secondHash = Sha256::Of(second);
    const std::string otherHash = Sha256::Of("something else");
    struct Case {
        const char* label;
        std::map<int32_t, std::string> parts;
        std::string file;
        HRESULT expected;
    };
    const Case cases[] = {
        {"NoHashes", {}, "", S_OK},
        {"AllMatch", {{0, firstHash}, {1, secondHash}}, wholeHash, S_OK},
        {"OnlyTheFile", {}, wholeHash, S_OK},
        {"WholeFileOtherwise", {{0, firstHash}, {1, secondHash}}, otherHash, E_CONTENT_MISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ItemInfo item = Download("checked.txt", 2);
        item.partSha256 = c.parts;
        item.fileSha256 = c.file;
        PutParts("checked.txt", {first, second}, 0);
        EXPECT_EQ(CompleteItem(item), c.expected);
        if (c.expected == S_OK) {
            EXPECT_EQ(Read(DesktopPath("checked.txt")), first + second);
            fs::remove(DesktopPath("checked.txt"));
        }
        EXPECT_EQ(Entries(desktop_), Names{}) << "nothing placed, nothing left beside it";
    }
}

// 7-Zip reads a set's headers at its end first and then its streams once, front to back: a
// volume it has read to its end is freed (emptied, although 7-Zip still holds it open, and
// removed); the volume where the headers start is kept until the end. Anything that is not
// a 7z set is left alone.
TEST_F(LocalTransferTest, VolumesGoOnceSevenZipHasReadPastThem) {
    Drive().SetVolumeSize(1);
    const std::vector<std::string> volumes = PackedVolumes("random.bin", SampleBytes(3500000), "");
    ASSERT_EQ(volumes.size(), 4u);
    std::vector<platform::UniqueFd> reading;
    for (const std::string& volume : volumes) {
        reading.emplace_back(::open(volume.c_str(), O_RDONLY | O_CLOEXEC));
    }
    const auto readTo = [&](size_t volume, off_t position) {
        ASSERT_EQ(::lseek(reading[volume].Get(), position, SEEK_SET), position);
    };
    const auto freed = [&](size_t volume) {
        struct stat status {};
        return !fs::exists(volumes[volume]) && ::fstat(reading[volume].Get(), &status) == 0 &&
               status.st_size == 0;
    };
    VolumeRelease release(volumes);
    readTo(3, static_cast<off_t>(fs::file_size(volumes[3])));  // the headers
    readTo(0, 32);
    release.Check(::getpid());
    EXPECT_EQ(release.ReleasedCount(), 0u);

    readTo(0, static_cast<off_t>(fs::file_size(volumes[0])));
    readTo(1, 1000);
    release.Check(::getpid());
    EXPECT_EQ(release.ReleasedCount(), 1u);
    EXPECT_TRUE(freed(0));
    EXPECT_TRUE(fs::exists(volumes[1]));

    readTo(1, static_cast<off_t>(fs::file_size(volumes[1])));
    readTo(2, static_cast<off_t>(fs::file_size(volumes[2])));
    release.Check(::getpid());
    EXPECT_EQ(release.ReleasedCount(), 3u);
    EXPECT_TRUE(freed(1) && freed(2));
    EXPECT_TRUE(fs::exists(volumes[3])) << "the headers stay until 7-Zip ends";

    // Files that are no 7z set, read to their ends.
    const std::string other = MakeFolder(base_ + "/other");
    std::vector<std::string> plain;
    std::vector<platform::UniqueFd> plainReading;
    for (const char* name : {"a.001", "b.002"}) {
        plain.push_back(other + "/" + name);
        Write(plain.back(), SampleBytes(5000));
        plainReading.emplace_back(::open(plain.back().c_str(), O_RDONLY | O_CLOEXEC));
        ::lseek(plainReading.back().Get(), 5000, SEEK_SET);
    }
    VolumeRelease untouched(plain);
    untouched.Check(::getpid());
    EXPECT_EQ(untouched.ReleasedCount(), 0u);
    EXPECT_TRUE(fs::exists(plain[0]) && fs::exists(plain[1]));
}

// A part goes as soon as it is joined, so the disk never holds the file twice. A completion
// that fails after that leaves the parts to be fetched again, and the next one keeps them
// all: a failure that comes back every time is told every time, never turned into fetching
// without end.
TEST_F(LocalTransferTest, JoinedPartsGoAtOnceAndAFailureAfterThatKeepsThemNextTime) {
    const std::vector<std::string> contents = {"first part ", "second part ", "third part"};
    ItemInfo item = Download("joined.txt", 3);
    item.fileSha256 = std::string(64, '0');
    PutParts("joined.txt", contents, 0);
    EXPECT_EQ(CompleteItem(item), E_CONTENT_MISMATCH);
    for (int32_t part = 0; part < 3; ++part) EXPECT_FALSE(Exists(PartFile("joined.txt", part))) << part;
    EXPECT_EQ(CompleteItem(item), E_PARTS_MISSING) << "the job fetches them again";

    PutParts("joined.txt", contents, 0);
    EXPECT_EQ(CompleteItem(item), E_CONTENT_MISMATCH);
    for (int32_t part = 0; part < 3; ++part) EXPECT_TRUE(Exists(PartFile("joined.txt", part))) << part;
    EXPECT_FALSE(Exists(DesktopPath("joined.txt")));

    item.fileSha256 = Sha256::Of(contents[0] + contents[1] + contents[2]);
    EXPECT_EQ(CompleteItem(item), S_OK);
    EXPECT_EQ(Read(DesktopPath("joined.txt")), contents[0] + contents[1] + contents[2]);
    EXPECT_EQ(WorkingEntries(), Names{});
}

// A folder's hash is that of its set of volumes; its own time, when the mails tell it, is
// what it gets rather than the time it was stored (a plain file likewise).
TEST_F(LocalTransferTest, FolderIsCheckedByItsVolumesAndGetsItsOwnTime) {
    MakeFolder(desktop_ + "/restore");
    ASSERT_NO_FATAL_FAILURE(PutAlbumParts("restore/album"));
    ItemInfo wrong = Download("restore/album", 1, 1);
    wrong.fileSha256 = std::string(64, '0');
    EXPECT_EQ(CompleteItem(wrong), E_CONTENT_MISMATCH);
    EXPECT_EQ(Entries(desktop_ + "/restore"), Names{});

    ASSERT_NO_FATAL_FAILURE(PutAlbumParts("restore/album"));
    ItemInfo album = Download("restore/album", 1, 1);
    album.fileSha256 = Sha256::OfFile(temp_ + "/album.7z.001");
    album.modifiedTime = platform::FileTimeFromUnix(1600000000, 0);
    album.fileTime = platform::FileTimeFromUnix(1500000000, 0);
    ASSERT_EQ(CompleteItem(album), S_OK);
    EXPECT_EQ(Read(desktop_ + "/restore/album/a.jpg"), SampleBytes(3000, 1));
    struct stat status {};
    ASSERT_EQ(::stat((desktop_ + "/restore/album").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, 1500000000);

    ItemInfo plain = Download("dated.txt", 1);
    plain.modifiedTime = platform::FileTimeFromUnix(1600000000, 0);
    plain.fileTime = platform::FileTimeFromUnix(1400000000, 250000000);
    PutParts("dated.txt", {"dated"}, 0);
    ASSERT_EQ(CompleteItem(plain), S_OK);
    ASSERT_EQ(::stat(DesktopPath("dated.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, 1400000000);
    EXPECT_EQ(status.st_mtim.tv_nsec, 250000000);
}

// ---- names already taken ----

struct TakenNameCase {
    const char* label;
    const char* inTheWay;  // "file", "folder", "link" (dangling) or "" for nothing
    int32_t packed;
    HRESULT keep;     // CreateItem without overwrite
    HRESULT replace;  // CreateItem with overwrite
};

class TakenNameTest : public LocalTransferTest,
                      public ::testing::WithParamInterface<TakenNameCase> {};

// A taken name is told before a single part is fetched, unless replacing it was chosen;
// a folder never gives way to a file.
TEST_P(TakenNameTest, CreationRefusesWhatIsInTheWayUnlessReplacingWasChosen) {
    const TakenNameCase& c = GetParam();
    const std::string inTheWay = c.inTheWay;
    if (inTheWay == "file") Write(DesktopPath("notes.txt"), "mine");
    if (inTheWay == "folder") Write(DesktopPath("notes.txt/inside"), "mine");
    if (inTheWay == "link") fs::create_symlink(base_ + "/nowhere", DesktopPath("notes.txt"));
    const ItemInfo item = Download("notes.txt", 1, c.packed);
    EXPECT_EQ(CreateDownload("notes.txt", item, 0), c.keep);
    EXPECT_EQ(CreateDownload("notes.txt", item, 1), c.replace);
}

INSTANTIATE_TEST_SUITE_P(
    InTheWay, TakenNameTest,
    ::testing::Values(
        TakenNameCase{"Nothing", "", 0, S_OK, S_OK},
        TakenNameCase{"File", "file", 0, E_FILE_EXISTS, S_OK},
        TakenNameCase{"DanglingLink", "link", 0, E_FILE_EXISTS, S_OK},
        TakenNameCase{"FolderForAFile", "folder", 0, E_FILE_EXISTS, E_FILE_EXISTS},
        // A packed download may be a folder that is merged into it: told at completion.
        TakenNameCase{"FolderForAPackedDownload", "folder", 1, S_OK, S_OK}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(LocalTransferTest, CompletionReplacesAFileOnlyWhenReplacingWasChosen) {
    ItemInfo item = Download("notes.txt", 1);
    PutParts("notes.txt", {"new content"}, 0);
    Write(DesktopPath("notes.txt"), "appeared meanwhile");

    EXPECT_EQ(CompleteItem(item, 0), E_FILE_EXISTS);
    EXPECT_EQ(Read(DesktopPath("notes.txt")), "appeared meanwhile");
    EXPECT_TRUE(Exists(PartFile("notes.txt", 0))) << "kept for the user's decision";

    ASSERT_EQ(CompleteItem(item, 1), S_OK);
    EXPECT_EQ(Read(DesktopPath("notes.txt")), "new content");
    EXPECT_EQ(Entries(temp_), Names{});
}

// The last look at the destination and the move into place are apart by the whole
// unpacking: a file that appears in between is not replaced by the move either.
TEST_F(LocalTransferTest, FileThatAppearsWhileUnpackingIsKept) {
    Drive().SetVolumeSize(1);
    const std::string bytes = SampleBytes(1500000);
    const std::vector<std::string> volumes = PackedVolumes("vault.lock", bytes, "pw");
    MakeFolder(desktop_ + "/got");
    PutVolumes("got/vault.lock", volumes, 2);
    const std::string destination = DesktopPath("got/vault.lock");
    Drive().SetPasswordPrompt([destination](const std::u16string&, std::string& password) {
        Write(destination, "appeared meanwhile");
        password = "pw";
        return true;
    });
    const ItemInfo item = Download("got/vault.lock", volumes.size(), 1, 1);

    EXPECT_EQ(CompleteItem(item, 0), E_FILE_EXISTS);
    EXPECT_EQ(Read(destination), "appeared meanwhile");
    EXPECT_EQ(Entries(desktop_ + "/got"), Names{"vault.lock"}) << "no staging folder stays";
    // The volumes 7-Zip had read by then are gone or not, as it happened; either way the
    // next try goes on, with the volumes still there or by having them fetched again.
    const HRESULT again = CompleteItem(item, 1);
    EXPECT_TRUE(again == S_OK || again == E_PARTS_MISSING) << std::hex << again;
}

TEST_F(LocalTransferTest, FolderIsMergedOnlyWhereNothingIsReplacedUnasked) {
    ASSERT_NO_FATAL_FAILURE(PutAlbumParts("restore/album"));
    Write(desktop_ + "/restore/album/a.jpg", "mine");
    Write(desktop_ + "/restore/album/c.txt", "other");
    const ItemInfo item = Download("restore/album", 1, 1);

    EXPECT_EQ(CompleteItem(item, 0), E_FILE_EXISTS);
    EXPECT_EQ(Read(desktop_ + "/restore/album/a.jpg"), "mine");
    EXPECT_EQ(Entries(desktop_ + "/restore/album"), (Names{"a.jpg", "c.txt"}))
        << "nothing moved in before the clash was known";

    ASSERT_EQ(CompleteItem(item, 1), S_OK);
    EXPECT_EQ(Read(desktop_ + "/restore/album/a.jpg"), SampleBytes(3000, 1));
    EXPECT_EQ(Read(desktop_ + "/restore/album/inner/b.jpg"), SampleBytes(4000, 2));
    EXPECT_EQ(Read(desktop_ + "/restore/album/c.txt"), "other");
    EXPECT_EQ(Entries(desktop_ + "/restore"), Names{"album"});
}

TEST_F(LocalTransferTest, FolderAndFileNeverReplaceEachOther) {
    ASSERT_NO_FATAL_FAILURE(PutAlbumParts("restore/album"));
    Write(desktop_ + "/restore/album", "a file of that name");
    EXPECT_EQ(CompleteItem(Download("restore/album", 1, 1), 1), E_FILE_EXISTS);
    EXPECT_EQ(Read(desktop_ + "/restore/album"), "a file of that name");

    ASSERT_NO_FATAL_FAILURE(PutAlbumParts("again/album"));
    Write(desktop_ + "/again/album/inner", "a file where the folder goes");
    EXPECT_EQ(CompleteItem(Download("again/album", 1, 1), 1), E_FILE_EXISTS);
    EXPECT_EQ(Entries(desktop_ + "/again/album"), Names{"inner"});
}

TEST_F(LocalTransferTest, DownloadsThatCannotBeBuiltFailAndLeaveNoFile) {
    // A part whose mail never arrived.
    ItemInfo missing = Download("half.txt", 2);
    PutParts("half.txt", {"first part"}, 0);
    EXPECT_EQ(CompleteItem(missing), E_PARTS_MISSING);
    EXPECT_FALSE(Exists(DesktopPath("half.txt")));

    // A volume set with a volume missing.
    Drive().SetVolumeSize(1);
    std::vector<std::string> volumes = PackedVolumes("gap.bin", SampleBytes(2500000), "");
    ASSERT_EQ(volumes.size(), 3u);
    volumes.erase(volumes.begin() + 1);
    MakeFolder(desktop_ + "/got");
    PutVolumes("got/gap.bin", volumes, 1);
    ItemInfo gap = Download("got/gap.bin", 2, 1);
    EXPECT_EQ(CompleteItem(gap), kArchiveDamaged);
    EXPECT_FALSE(Exists(DesktopPath("got/gap.bin")));

    // A complete download is completed once.
    ItemInfo complete = Download("done.txt", 1);
    complete.incomplete = false;
    EXPECT_EQ(CompleteItem(complete), E_UNEXPECTED);

    EXPECT_EQ(WorkingEntries(), Names{});
    for (const auto& name : Entries(desktop_)) EXPECT_NE(name.front(), '.') << name;
}

TEST_F(LocalTransferTest, DeletingAnUnfinishedDownloadRemovesItsFetchedParts) {
    ItemInfo half = Download("half.bin", 3);
    PutParts("half.bin", {"first part", "second part"}, 0);
    ASSERT_TRUE(Exists(PartFile("half.bin", 1)));
    // Files of those names are someone else's: the download made neither.
    Write(DesktopPath("half.bin"), "mine");
    Write(DesktopPath("half.bin.tmp"), "mine too");
    ITreeStoreRemote::Out call;
    ASSERT_EQ(Drive().DeleteItem(half, call), S_OK);
    ASSERT_EQ(Finish(call), S_OK);
    EXPECT_EQ(Entries(temp_), Names{}) << "no fetched part is left behind";
    EXPECT_EQ(Entries(desktop_), (Names{"half.bin", "half.bin.tmp"}));
}

TEST_F(LocalTransferTest, ArchiveNeverPlacesNamesOtherThanTheDestination) {
    // Anyone can mail the account a volume set: one holding several things, say a
    // ".bashrc" beside the file, must not spill them into the destination folder.
    const std::string source = MakeFolder(base_ + "/crafted");
    Write(source + "/payload.txt", "payload");
    Write(source + "/.bashrc", "alias ls=surprise");
    const std::string command = "cd '" + source + "' && '" + archiver_.GetProgramPath() +
                                "' a -bso0 -bsp0 -v1m x.7z payload.txt .bashrc >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    MakeFolder(desktop_ + "/got");
    PutVolumes("got/payload.txt", {source + "/x.7z.001"}, 1);

    EXPECT_EQ(CompleteItem(Download("got/payload.txt", 1, 1)), kArchiveDamaged);
    EXPECT_EQ(Entries(desktop_ + "/got"), Names{});
    EXPECT_EQ(WorkingEntries(), Names{});
}

TEST_F(LocalTransferTest, AbortedCompletionLeavesNoFile) {
    Drive().SetVolumeSize(1);
    const std::vector<std::string> volumes =
        PackedVolumes("vault.lock", SampleBytes(1500000), "pw");
    MakeFolder(desktop_ + "/got");
    PutVolumes("got/vault.lock", volumes, 2);
    ITreeStoreRemote::Out call;
    // The user is still looking at the password dialog when the transfer is paused.
    Drive().SetPasswordPrompt([&call](const std::u16string&, std::string& password) {
        call->Abort();
        password = "pw";
        return true;
    });
    ASSERT_EQ(Drive().CompleteItem(Download("got/vault.lock", volumes.size(), 1, 1), 0, call),
              S_OK);
    EXPECT_EQ(Finish(call), E_ABORT);
    drive_.reset();
    EXPECT_FALSE(Exists(DesktopPath("got/vault.lock")));
    EXPECT_EQ(WorkingEntries(), Names{});
}

// ---- fetching parts ----

TEST_F(LocalTransferTest, FailedRetrievalIsAFailureAndLeavesNoPartFile) {
    // A port nobody listens on: the connection is refused at once.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(probe);
    POP3 pop3;
    ASSERT_EQ(pop3.Configure("127.0.0.1", ntohs(address.sin_port), "tester", "pw",
                             base_ + "/FileList.xml", 0, nullptr),
              0);
    Drive().SetPop3Client(&pop3);

    const ItemInfo item = Download("far.txt", 2);
    // A link where the part file goes is replaced, never written through.
    const std::string precious = Write(base_ + "/precious.txt", "precious");
    fs::create_directories(fs::path(PartFile("far.txt", 1)).parent_path());
    fs::create_symlink(precious, PartFile("far.txt", 1));
    const std::string pending = DownloadParts(temp_, DesktopPath("far.txt"), item).PendingPathOf(1);
    fs::create_symlink(precious, pending);
    EXPECT_EQ(WriteItem(item, 1), E_MAIL_FAILED);
    EXPECT_EQ(Read(precious), "precious");
    EXPECT_FALSE(fs::is_symlink(pending)) << "no pending part is left";
    EXPECT_EQ(WriteItem(item, 2), E_INVALIDARG);  // no such part
    EXPECT_EQ(Entries(desktop_), Names{});
    drive_.reset();
}

// ---- login ----

TEST_F(LocalTransferTest, AccountGetsAPrivateEmptyWorkingFolder) {
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    const std::string data = base_ + "/data";
    const std::string temp = data + "/Harbolinth/other@harbolinth.test/Temp";
    Write(temp + "/left.7z.001", "plain content of an earlier run");
    Write(temp + "/sub/more", "more");
    ::chmod(temp.c_str(), 0755);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);

    const HRESULT hr = Drive().SetAccount(u"other@harbolinth.test");
    const HRESULT refused = Drive().SetAccount(u"../other");
    const std::string refusedFolder = Drive().GetWorkingFolder();
    if (old) {
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }

    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(Entries(temp), Names{});
    struct stat status {};
    ASSERT_EQ(::stat(temp.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(refused, E_INVALIDARG);
    EXPECT_EQ(refusedFolder, "");
    std::vector<std::string> parts;
    EXPECT_EQ(OpenItem(DesktopFile("x.txt", "x"), parts), E_UNEXPECTED);
}

}  // namespace
}  // namespace harbolinth
