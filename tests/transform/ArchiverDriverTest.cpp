/*
 * Exercises ArchiverDriver against a real 7-Zip program: packing files and folders into numbered
 * volume sets, reading them back with plain 7-Zip or with Unpack, and checking sizes, compression
 * method, encryption and progress reports. Failure cases such as a wrong password, damaged or
 * missing volumes, and crafted archives holding links, another format or oversized content must
 * return a specific HRESULT and leave the destination tree as it was, which Tree compares. The
 * fixture's temp_ folder receives volumes, scratch_ holds sources and outputs, and driver_ is the
 * driver under test. Helpers read /proc to find the driver's running 7-Zip child for the cancel
 * test.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/process/ChildProcess.h"
#include "tests/transform/ArchiverFixture.h"
#include "tests/transform/ArchiverTestFiles.h"
#include "transform/ArchiverDriver.h"

namespace harbolinth {
namespace {

namespace fs = std::filesystem;
using test::RandomBytes;
using test::ReadFile;
using test::WriteFile;

// Volume sizes are passed as kibibyte strings, so "5120k" yields volumes of 5 * kMiB bytes, as the
// twelve-mebibyte test checks.
constexpr std::size_t kMiB = 1024 * 1024;

// Every entry under the folder, relative, sorted: what a failed run must leave untouched.
std::vector<std::string> Tree(const fs::path& folder) {
    std::vector<std::string> entries;
    // Folders are listed as well as files, so a leftover empty staging folder shows up in the
    // comparison; the iterator throws if the folder does not exist.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        entries.push_back(fs::relative(entry.path(), folder).string());
    }
    // Sorting makes the result independent of the order the file system returns entries in.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The children of this process that run the archiver.
std::vector<pid_t> ArchiverChildren(const std::string& program) {
    // Compared with the process name the kernel reports in stat, which is the executable's file
    // name without its folder.
    const std::string name = fs::path(program).filename().string();
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        // Only numeric entries are processes; entries such as "self" are skipped.
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The name sits in parentheses and may itself contain spaces or ')', so the last ')' marks
        // its end and the state and parent pid follow it.
        const std::size_t open = line.find('(');
        const std::size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        char state = 0;
        long parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) != 2) continue;
        // Zombies are excluded so that a 7-Zip that has exited but is not yet reaped does not
        // count as still running.
        if (comm == name && parent == ::getpid() && state != 'Z') found.push_back(std::stoi(pid));
    }
    return found;
}

std::string CommandLine(pid_t pid) {
    // The arguments are NUL-separated in this file, so searching it for a substring finds any
    // argument that contains it.
    return ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
}

class ArchiverDriverTest : public test::ArchiverFixture {
protected:
    // Packs source into the working folder and renames the volumes the way a download stores
    // them; returns the first volume.
    std::string PackAsDownload(const std::string& source, const std::string& volume,
                               const std::string& password) {
        // Volumes are first named after this base, then renamed below to the names a download
        // gives them.
        const std::string base = (temp_ / "upload").string();
        EXPECT_EQ(driver_.Pack(nullptr, base, source, volume, password), S_OK);
        std::vector<std::string> volumes;
        driver_.ListFiles(temp_.string(), volumes);
        for (std::size_t k = 0; k < volumes.size(); ++k) {
            // Relies on ListFiles returning volumes in order; index 0 becomes the first volume, so
            // 3 MiB at "1024k" ends as archive.7z.001 to archive.7z.004.
            fs::rename(volumes[k], temp_ / ArchiverDriver::VolumeFileName(static_cast<int32_t>(k)));
        }
        return (temp_ / ArchiverDriver::VolumeFileName(0)).string();
    }
};

TEST_F(ArchiverDriverTest, TwelveMebibytesMakeThreeEncryptedVolumesThatPlainSevenZipExtracts) {
    // Fixed seed: the same incompressible content on every run.
    const std::string content = RandomBytes(12 * kMiB, 1);
    const fs::path source = scratch_ / "source" / "big.bin";
    WriteFile(source, content);
    const std::string password = "s3cret pass 密码";

    ASSERT_EQ(driver_.Pack(nullptr, (temp_ / "big.bin").string(), source.string(), "5120k",
                           password),
              S_OK);
    std::vector<std::string> volumes;
    driver_.ListFiles(temp_.string(), volumes);
    // 12 MiB at 5 MiB per volume gives 5 + 5 + the remaining 2 MiB with headers: three volumes.
    ASSERT_EQ(volumes.size(), 3u);
    for (std::size_t k = 0; k < volumes.size(); ++k) {
        EXPECT_EQ(volumes[k], (temp_ / ("big.bin.7z.00" + std::to_string(k + 1))).string());
    }
    EXPECT_EQ(fs::file_size(volumes[0]), 5 * kMiB);
    EXPECT_EQ(fs::file_size(volumes[1]), 5 * kMiB);

    std::string listing;
    // Listing with an empty -p must fail, because the headers are encrypted along with the data.
    EXPECT_NE(RunSevenZip({"l", "-slt", "-p", volumes[0]}, "", &listing), 0);
    EXPECT_EQ(listing.find("Path = big.bin\n"), std::string::npos) << "names are enciphered too";
    // The password is fed on standard input followed by a newline, answering 7-Zip's prompt.
    EXPECT_EQ(RunSevenZip({"l", "-slt", volumes[0]}, password + "\n", &listing), 0);
    EXPECT_NE(listing.find("Path = big.bin\n"), std::string::npos) << "but there with the password";

    const fs::path out = scratch_ / "out";
    ASSERT_EQ(RunSevenZip({"x", "-y", "-o" + out.string(), volumes[0]}, password + "\n"), 0);
    // Comparing with == instead of EXPECT_EQ keeps a failure from printing megabytes of binary
    // content.
    EXPECT_TRUE(ReadFile(out / "big.bin") == content);
}

// The level chosen for the data reaches 7-Zip: random data is stored as it is (enciphered
// when asked), text is compressed, and a level the settings force wins. Either way plain
// 7-Zip reads the set back.
TEST_F(ArchiverDriverTest, TheChosenLevelDecidesHowTheVolumesAreMade) {
    std::string text;
    // Repetitive log lines of about 3 MiB that compress well, unlike the random bytes below.
    for (int line = 0; text.size() < 3 * kMiB; ++line) {
        text += "2026-12-13 10:00:" + std::to_string(line % 60) + " GET /items/" +
                std::to_string(line * 7919 % 100000) + " 200\n";
    }
    const std::string random = RandomBytes(3 * kMiB, 11);
    const struct {
        const char* name;
        const std::string* content;
        int32_t forced;
        const char* password;
        const char* method;
        // Upper bound on volume bytes per content byte; with the 1024-byte slack for headers, 3
        // MiB of log text must fit in 1.5 MiB plus 1 KiB.
        double mostBytesPerByte;
    } cases[] = {
        {"random.bin", &random, CompressionPolicy::kChoose, "", "Method = Copy\n", 1.001},
        {"secret.bin", &random, CompressionPolicy::kChoose, "pw", "Method = Copy 7zAES", 1.001},
        {"log.txt", &text, CompressionPolicy::kChoose, "", "Method = LZMA2", 0.5},
        {"stored.txt", &text, 0, "", "Method = Copy\n", 1.001},
        {"squeezed.bin", &random, 9, "", "Method = LZMA2", 1.01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // kChoose lets the driver pick from the data; 0 forces storing even compressible text; 9
        // forces LZMA2 even on random data, which may then grow by up to 1%.
        driver_.SetCompressionLevel(c.forced);
        const fs::path source = scratch_ / "source" / c.name;
        WriteFile(source, *c.content);
        // Clears the previous case's volumes so ListFiles sees only this case's set.
        driver_.DeleteFiles(temp_.string());
        ASSERT_EQ(driver_.Pack(nullptr, (temp_ / c.name).string(), source.string(), "1024k",
                               c.password),
                  S_OK);
        std::vector<std::string> volumes;
        driver_.ListFiles(temp_.string(), volumes);
        ASSERT_FALSE(volumes.empty());
        uintmax_t bytes = 0;
        for (const std::string& volume : volumes) bytes += fs::file_size(volume);
        EXPECT_LE(static_cast<double>(bytes), c.mostBytesPerByte * c.content->size() + 1024);

        std::string listing;
        // With no password the newline is still sent; only the password cases need it.
        const std::string input = std::string(c.password) + "\n";
        ASSERT_EQ(RunSevenZip({"l", "-slt", volumes[0]}, input, &listing), 0);
        // "Method = Copy\n" ends at the newline so that an encrypted "Copy 7zAES" does not match
        // it.
        EXPECT_NE(listing.find(c.method), std::string::npos) << listing;
        const fs::path out = scratch_ / "out" / c.name;
        ASSERT_EQ(RunSevenZip({"x", "-y", "-o" + out.string(), volumes[0]}, input), 0);
        EXPECT_TRUE(ReadFile(out / c.name) == *c.content);
    }
}

// Asked for it, 7-Zip says how far packing and unpacking got while it works: percentages in
// order, none beyond a hundred; the result is the same as without.
TEST_F(ArchiverDriverTest, PackingAndUnpackingTellHowFarTheyGot) {
    const std::string content = RandomBytes(24 * kMiB, 7);
    const fs::path source = scratch_ / "source" / "progress.bin";
    WriteFile(source, content);
    // Reports must be present, never decrease, and stay within 0 to 100.
    const auto inOrder = [](const std::vector<int32_t>& heard) {
        return !heard.empty() && std::is_sorted(heard.begin(), heard.end()) && heard.front() >= 0 &&
               heard.back() <= 100;
    };
    std::vector<int32_t> packing;
    // The progress callback is the optional last argument of both Pack and Unpack.
    ASSERT_EQ(driver_.Pack(nullptr, (temp_ / "progress.bin").string(), source.string(), "10240k", "pw",
                           [&](int32_t percent) { packing.push_back(percent); }),
              S_OK);
    EXPECT_TRUE(inOrder(packing)) << ::testing::PrintToString(packing);

    std::vector<int32_t> unpacking;
    const fs::path out = scratch_ / "out";
    // The first volume is named from the base "progress.bin" with ".7z.001" appended.
    ASSERT_EQ(driver_.Unpack(nullptr, out.string(), (temp_ / "progress.bin.7z.001").string(), "pw",
                             [&](int32_t percent) { unpacking.push_back(percent); }),
              S_OK);
    EXPECT_TRUE(inOrder(unpacking)) << ::testing::PrintToString(unpacking);
    EXPECT_TRUE(ReadFile(out / "progress.bin") == content);
}

TEST_F(ArchiverDriverTest, UnpacksADownloadedSetOverAnOlderFile) {
    const std::string content = RandomBytes(3 * kMiB, 2);
    // A name with a space and non-ASCII characters must reach the destination unchanged.
    const fs::path source = scratch_ / "source" / "报告 2024.bin";
    WriteFile(source, content);
    const std::string first = PackAsDownload(source.string(), "1024k", "password");
    EXPECT_TRUE(fs::exists(temp_ / "archive.7z.004"));

    const fs::path destination = scratch_ / "download";
    // The existing file is replaced; Tree then shows nothing else, so no staging folder or second
    // copy remains.
    WriteFile(destination / "报告 2024.bin", "older content");
    ASSERT_EQ(driver_.Unpack(nullptr, destination.string(), first, "password"), S_OK);
    EXPECT_TRUE(ReadFile(destination / "报告 2024.bin") == content);
    EXPECT_EQ(Tree(destination), std::vector<std::string>{"报告 2024.bin"});
}

TEST_F(ArchiverDriverTest, AFolderTravelsWholeAndUnprotectedWithoutAPassword) {
    const fs::path folder = scratch_ / "source" / "album";
    WriteFile(folder / "a.txt", "alpha");
    WriteFile(folder / "sub" / "b.txt", "beta");
    // A trailing slash on the folder still packs the folder itself, so "album" appears in the
    // destination.
    const std::string first = PackAsDownload(folder.string() + "/", "5120k", "");

    std::string listing;
    // Listing succeeds with no password input, so the set is not encrypted.
    EXPECT_EQ(RunSevenZip({"l", first}, "", &listing), 0);
    EXPECT_NE(listing.find("b.txt"), std::string::npos);

    const fs::path destination = scratch_ / "download";
    ASSERT_EQ(driver_.Unpack(nullptr, destination.string(), first, ""), S_OK);
    EXPECT_EQ(Tree(destination),
              (std::vector<std::string>{"album", "album/a.txt", "album/sub", "album/sub/b.txt"}));
    EXPECT_EQ(ReadFile(destination / "album" / "sub" / "b.txt"), "beta");
}

TEST_F(ArchiverDriverTest, PackingAgainReplacesTheOlderSetOfTheSameName) {
    const fs::path source = scratch_ / "source" / "f.bin";
    WriteFile(source, RandomBytes(3 * kMiB, 3));
    const std::string base = (temp_ / "f.bin").string();
    ASSERT_EQ(driver_.Pack(nullptr, base, source.string(), "1024k", ""), S_OK);
    WriteFile(source, "small now");
    // The small second content fits in one volume; the older .002 and later volumes must be gone.
    ASSERT_EQ(driver_.Pack(nullptr, base, source.string(), "1024k", ""), S_OK);
    std::vector<std::string> volumes;
    driver_.ListFiles(temp_.string(), volumes);
    EXPECT_EQ(volumes, std::vector<std::string>{base + ".7z.001"})
        << "a stale second volume would travel with the new set";
}

// A wrong password must be told apart from damage: the download asks for the password again
// only for the first.
struct UnpackFailure {
    const char* name;
    // Alters the volumes in the temp folder after packing and before unpacking.
    void (*damage)(const fs::path& temp);
    const char* password;
    HRESULT expected;
};

// An empty password against the encrypted set counts as wrong; a removed or overwritten second
// volume counts as damage.
const UnpackFailure kUnpackFailures[] = {
    {"WrongPassword", [](const fs::path&) {}, "not the password", kArchiveWrongPassword},
    {"NoPassword", [](const fs::path&) {}, "", kArchiveWrongPassword},
    {"MissingVolume", [](const fs::path& temp) { fs::remove(temp / "archive.7z.002"); }, "password",
     kArchiveDamaged},
    {"DamagedVolume",
     [](const fs::path& temp) {
         // Opening with in and out together keeps the existing bytes; out alone would truncate the
         // volume.
         std::fstream file(temp / "archive.7z.002",
                           std::ios::in | std::ios::out | std::ios::binary);
         // 300 KiB lies inside the 1024k volume, so its length is unchanged and only its content
         // is wrong.
         file.seekp(300 * 1024);
         file.write("DAMAGEDDAMAGEDDAMAGED", 21);
     },
     "password", kArchiveDamaged},
};

class ArchiverUnpackFailureTest : public ArchiverDriverTest,
                                  public ::testing::WithParamInterface<UnpackFailure> {};

TEST_P(ArchiverUnpackFailureTest, IsReportedAsSuchAndLeavesTheDestinationAsItWas) {
    const fs::path source = scratch_ / "source" / "data.bin";
    WriteFile(source, RandomBytes(3 * kMiB, 4));
    const std::string first = PackAsDownload(source.string(), "1024k", "password");
    // Damage comes after PackAsDownload, so it applies to the renamed archive.7z.00N files.
    GetParam().damage(temp_);

    const fs::path destination = scratch_ / "download";
    WriteFile(destination / "data.bin", "the user's older file");
    WriteFile(destination / "other.txt", "unrelated");
    // Snapshot taken after the older files are written, so the check covers them.
    const std::vector<std::string> before = Tree(destination);

    EXPECT_EQ(driver_.Unpack(nullptr, destination.string(), first, GetParam().password),
              GetParam().expected);
    EXPECT_EQ(Tree(destination), before) << "no partial output, no staging folder";
    EXPECT_EQ(ReadFile(destination / "data.bin"), "the user's older file");
}

// Each case is named after its name field in the test output.
INSTANTIATE_TEST_SUITE_P(Cases, ArchiverUnpackFailureTest, ::testing::ValuesIn(kUnpackFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Anyone can mail the account a volume set; what it would unpack to is refused before any
// of it reaches the destination.
struct CraftedArchive {
    const char* name;
    // Makes the set in the scratch folder (7-Zip's path given) and returns its first volume.
    std::string (*make)(ArchiverDriverTest& test, const fs::path& scratch);
    // Passed to SetUnpackLimit before unpacking.
    std::uint64_t limit;  // 0: the default
    HRESULT expected;
};

class CraftedArchiveTest : public ArchiverDriverTest,
                           public ::testing::WithParamInterface<CraftedArchive> {
public:
    // Runs 7-Zip (or another tool) in folder through the shell; the archive it makes is
    // stored as a download stores its first volume.
    std::string Make(const fs::path& folder, const std::string& command,
                     const std::string& made) {
        // The folder is single-quoted for the shell, so it must contain no quote; the tool's
        // output is discarded.
        const std::string line = "cd '" + folder.string() + "' && " + command + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(line.c_str()), 0) << line;
        const fs::path first = temp_ / ArchiverDriver::VolumeFileName(0);
        // The made archive becomes the first volume in temp_, so Unpack takes it for a one-volume
        // download.
        fs::rename(folder / made, first);
        return first.string();
    }
    // Quoted so a program path with spaces survives the shell.
    std::string SevenZip() const { return "'" + driver_.GetProgramPath() + "'"; }
};

const CraftedArchive kCraftedArchives[] = {
    {"SymbolicLink",
     [](ArchiverDriverTest& base, const fs::path& scratch) {
         // The cast holds because the test passes *this, a CraftedArchiveTest.
         auto& test = static_cast<CraftedArchiveTest&>(base);
         WriteFile(scratch / "crafted" / "src" / "readme.txt", "hello");
         // -snl stores the link as a link, whose target lies outside any destination.
         fs::create_symlink("/etc/passwd", scratch / "crafted" / "src" / "link");
         return test.Make(scratch / "crafted", test.SevenZip() + " a -snl x.7z src", "x.7z");
     },
     0, E_UNSAFE_ARCHIVE},
    {"ZipNamedLikeAVolume",
     [](ArchiverDriverTest& base, const fs::path& scratch) {
         auto& test = static_cast<CraftedArchiveTest&>(base);
         WriteFile(scratch / "crafted" / "data.txt", "inside a zip");
         // A zip stored under a volume name must be reported as damage, not as unsafe.
         return test.Make(scratch / "crafted", test.SevenZip() + " a -tzip x.zip data.txt",
                          "x.zip");
     },
     0, kArchiveDamaged},
    {"Bomb",
     [](ArchiverDriverTest& base, const fs::path& scratch) {
         auto& test = static_cast<CraftedArchiveTest&>(base);
         // 48 MiB of zeros shrinks to a small archive even at -mx1; the 1 MiB limit below must
         // refuse it.
         WriteFile(scratch / "crafted" / "zeros.bin", std::string(48 * kMiB, '\0'));
         return test.Make(scratch / "crafted", test.SevenZip() + " a -mx1 x.7z zeros.bin",
                          "x.7z");
     },
     kMiB, E_ARCHIVE_TOO_LARGE},
};

TEST_P(CraftedArchiveTest, IsRefusedAndNothingOfItIsPlaced) {
    const CraftedArchive& c = GetParam();
    const std::string first = c.make(*this, scratch_);
    // A limit of 0 keeps the default.
    driver_.SetUnpackLimit(c.limit);
    const fs::path destination = scratch_ / "download";
    WriteFile(destination / "other.txt", "unrelated");

    // The crafted sets are unencrypted, so no password is given.
    EXPECT_EQ(driver_.Unpack(nullptr, destination.string(), first, ""), c.expected);
    EXPECT_EQ(Tree(destination), std::vector<std::string>{"other.txt"});
}

INSTANTIATE_TEST_SUITE_P(Cases, CraftedArchiveTest, ::testing::ValuesIn(kCraftedArchives),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchiverDriverTest, ALimitAboveTheContentLetsItThrough) {
    const fs::path source = scratch_ / "source" / "data.bin";
    WriteFile(source, RandomBytes(2 * kMiB, 9));
    const std::string first = PackAsDownload(source.string(), "1024k", "");
    // The 3 MiB limit is above the 2 MiB content, so the same check that refuses the zeros lets
    // this through.
    driver_.SetUnpackLimit(3 * kMiB);
    const fs::path destination = scratch_ / "download";
    ASSERT_EQ(driver_.Unpack(nullptr, destination.string(), first, ""), S_OK);
    EXPECT_EQ(fs::file_size(destination / "data.bin"), 2 * kMiB);
}

TEST_F(ArchiverDriverTest, CancelEndsSevenZipAtOnceAndLeavesNothing) {
    const fs::path source = scratch_ / "source" / "huge.bin";
    // 96 MiB of random data keeps 7-Zip busy long enough for the cancel to arrive while it runs.
    WriteFile(source, RandomBytes(96 * kMiB, 5));
    const std::string password = "cancel-test-password";
    platform::Event cancel(true, false);
    std::string commandLine;
    // Polls up to 20000 times with 1 ms pauses for a 7-Zip child and records its command line,
    // then sets the event whether or not one was seen.
    std::thread canceller([&] {
        // Cancel once 7-Zip runs; look at its command line while it does.
        for (int i = 0; i < 20000 && commandLine.empty(); ++i) {
            const std::vector<pid_t> children = ArchiverChildren(driver_.GetProgramPath());
            if (!children.empty()) commandLine = CommandLine(children.front());
            if (commandLine.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        cancel.Set();
    });
    const HRESULT result = driver_.Pack(&cancel, (temp_ / "huge.bin").string(), source.string(),
                                        "5120k", password);
    // Joined before commandLine is read, so the thread's write is complete.
    canceller.join();

    EXPECT_EQ(result, E_ABORT);
    ASSERT_FALSE(commandLine.empty()) << "7-Zip was never seen running";
    EXPECT_EQ(commandLine.find(password), std::string::npos)
        << "the password is on the command line";
    // After E_ABORT no 7-Zip child may remain and temp_ must be empty.
    EXPECT_TRUE(ArchiverChildren(driver_.GetProgramPath()).empty()) << "7-Zip still runs";
    EXPECT_TRUE(Tree(temp_).empty()) << "volumes or the staging folder were left behind";
}

TEST_F(ArchiverDriverTest, WithTheFlagAtZeroFilesAreCopiedUnderTheSameName) {
    // With the flag at 0 no archiver is run: Pack copies the file and Unpack copies it back.
    driver_.SetUseArchiver(0);
    const fs::path source = scratch_ / "source" / "one";
    WriteFile(source, "1");
    ASSERT_EQ(driver_.Pack(nullptr, (temp_ / "one").string(), source.string(), "5120k", ""), S_OK);
    EXPECT_EQ(Tree(temp_), std::vector<std::string>{"one"});
    EXPECT_EQ(ReadFile(temp_ / "one"), "1");

    const fs::path target = scratch_ / "download" / "one";
    fs::create_directories(target.parent_path());
    // The target here is the file path itself, not a folder.
    ASSERT_EQ(driver_.Unpack(nullptr, target.string(), (temp_ / "one").string(), ""), S_OK);
    EXPECT_EQ(ReadFile(target), "1");
}

TEST_F(ArchiverDriverTest, IgnoredNamesAreNeitherListedNorDeleted) {
    // Names starting with ~, # or | are ignored; all other files are listed, including a.bin,
    // which has no volume suffix.
    for (const char* name : {"~one.bin", "#two", "|three", "a.bin", "b.7z.010", "b.7z.002"}) {
        WriteFile(temp_ / name, "x");
    }
    fs::create_directories(temp_ / "folder");
    std::vector<std::string> listed;
    // A trailing slash on the folder is accepted and not doubled in the listed paths; the
    // subfolder is not listed.
    driver_.ListFiles(temp_.string() + "/", listed);
    const std::string prefix = temp_.string() + "/";
    // Sorted by name, so .002 comes before .010.
    EXPECT_EQ(listed, (std::vector<std::string>{prefix + "a.bin", prefix + "b.7z.002",
                                                prefix + "b.7z.010"}));

    // Deletion removes exactly the listed files and leaves ignored names and the folder.
    EXPECT_TRUE(driver_.DeleteFiles(temp_.string()));
    EXPECT_EQ(Tree(temp_), (std::vector<std::string>{"#two", "folder", "|three", "~one.bin"}));
}

TEST_F(ArchiverDriverTest, RefusesWhatCannotReachSevenZipIntact) {
    const fs::path source = scratch_ / "source" / "f";
    WriteFile(source, "x");
    const std::string base = (temp_ / "f").string();
    // Empty, zero, numberless, unknown-unit and negative volume sizes are all refused.
    for (const char* volume : {"", "0k", "k", "5120x", "-5k"}) {
        EXPECT_EQ(driver_.Pack(nullptr, base, source.string(), volume, ""), E_INVALIDARG) << volume;
    }
    // Both Pack and Unpack refuse a password containing a newline.
    EXPECT_EQ(driver_.Pack(nullptr, base, source.string(), "5k", "two\nlines"), E_INVALIDARG);
    EXPECT_EQ(driver_.Unpack(nullptr, scratch_.string(), base, "two\nlines"), E_INVALIDARG);
    // The refusals happen before anything is written to temp_.
    EXPECT_TRUE(Tree(temp_).empty());

    // A driver never located has no program path, so with the archiver switched on Pack reports
    // kArchiverMissing.
    ArchiverDriver unlocated;
    unlocated.SetUseArchiver(1);
    EXPECT_EQ(unlocated.Pack(nullptr, base, source.string(), "5k", ""), kArchiverMissing);
}

TEST_F(ArchiverDriverTest, LocateTakesTheNamedProgramOrLooksOnPath) {
    const fs::path bin = scratch_ / "bin";
    WriteFile(bin / "my7z", "#!/bin/sh\n");
    // owner_all makes the script executable; "plain" below gets no execute bit.
    fs::permissions(bin / "my7z", fs::perms::owner_all);
    WriteFile(bin / "plain", "not a program");
    fs::permissions(bin / "plain", fs::perms::owner_read | fs::perms::owner_write);

    ArchiverDriver driver;
    // Locate returns 0 and keeps the path on success; for a missing file it returns ENOENT and
    // clears the path.
    EXPECT_EQ(driver.Locate((bin / "my7z").string()), 0);
    EXPECT_EQ(driver.GetProgramPath(), (bin / "my7z").string());
    EXPECT_EQ(driver.Locate((bin / "missing").string()), ENOENT);
    EXPECT_TRUE(driver.GetProgramPath().empty());

    // PATH is saved here and restored at the end, since the test replaces it with the bin folder
    // only.
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", bin.c_str(), 1);
    // A bare name is looked up on PATH.
    EXPECT_EQ(driver.Locate("my7z"), 0);
    EXPECT_EQ(driver.GetProgramPath(), (bin / "my7z").string());
    // Without an argument it looks for 7zz or 7z, which the bin folder lacks, so it returns -1.
    EXPECT_EQ(driver.Locate(), -1) << "neither 7zz nor 7z on PATH";
    ::setenv("PATH", savedPath.c_str(), 1);
}

}  // namespace
}  // namespace harbolinth
