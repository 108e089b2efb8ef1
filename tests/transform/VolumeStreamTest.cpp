#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/process/ChildProcess.h"
#include "tests/transform/ArchiverFixture.h"
#include "tests/transform/ArchiverTestFiles.h"
#include "transform/ArchiverDriver.h"
#include "transform/VolumeStream.h"

namespace harbolinth {
namespace {

namespace fs = std::filesystem;
using test::BytesUnder;
using test::RandomBytes;
using test::ReadFile;
using test::SevenZipChildState;
using test::WriteFile;

constexpr uint64_t kMiB = 1024 * 1024;

// Waits for a condition the other side brings about in its own time (a guard, not a measure).
template <class Condition>
bool Eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class VolumeStreamTest : public test::ArchiverFixture {
protected:
    std::shared_ptr<VolumeStream> Start(const fs::path& file, uint64_t size, uint64_t volumeBytes,
                                        const std::string& password,
                                        const VolumeStream::Hasher& hasher = {}) {
        std::shared_ptr<VolumeStream> stream;
        EXPECT_EQ(driver_.PackWhileSending(temp_.string(), file.filename().string(), file.string(),
                                           size, volumeBytes, password, stream, hasher),
                  S_OK);
        return stream;
    }

    // Sends every part as soon as it is whole; the first failure, or S_OK once the last went.
    static HRESULT SendAll(VolumeStream& stream) {
        platform::Event stop(true, false);
        for (const int32_t part : stream.SendingOrder()) {
            if (HRESULT waited = stream.WaitForPart(part, stop); Failed(waited)) return waited;
            stream.PartSent(part);
        }
        return S_OK;
    }
};

// The count told in advance is the count 7-Zip makes (a set of another count fails), with and
// without a password, right beside volume boundaries; where the closing header could fall on
// either side of one, no count is told and nothing streams.
TEST_F(VolumeStreamTest, TheCountToldInAdvanceIsTheOneSevenZipMakes) {
    constexpr uint64_t kVolume = 64 * 1024;
    const struct {
        uint64_t size;
        const char* password;
        bool told;
    } cases[] = {
        {3 * kVolume - 4096, "", true},
        {3 * kVolume - 4096, "pw", true},
        {3 * kVolume, "", true},
        {3 * kVolume + 1, "pw", true},
        {5 * kVolume + 17, "", true},
        {3 * kVolume - 100, "", false},
        {3 * kVolume - 100, "pw", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (*c.password ? " with a password" : ""));
        const fs::path file = scratch_ / "source" / "a file.bin";
        WriteFile(file, RandomBytes(c.size, static_cast<unsigned>(c.size)));
        const int32_t told = VolumeStream::ExpectedCount(c.size, *c.password != '\0',
                                                         file.filename().string().size(), kVolume);
        EXPECT_EQ(told != 0, c.told) << told;
        if (told == 0) continue;
        std::shared_ptr<VolumeStream> stream = Start(file, c.size, kVolume, c.password);
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->Files().size(), static_cast<size_t>(told));
        EXPECT_EQ(SendAll(*stream), S_OK);
        platform::Event stop(true, false);
        std::string whole = "unset";
        EXPECT_EQ(stream->FileSha256(stop, whole), S_OK);
        EXPECT_EQ(whole, "") << "none was asked for";
    }
}

// Parts come in the stream's order, each whole when handed out. While nobody sends, 7-Zip is
// held: the working folder holds the first volume, two more and the mebibyte 7-Zip reads ahead,
// however long it waits (volumes larger than that mebibyte).
// Each part but the first comes with the digest of its file as handed out, and the whole
// file's digest is taken beside. The set the parts
// make is read by plain 7-Zip, the file's name and time included, and once the stream goes
// nothing of it is left.
TEST_F(VolumeStreamTest, PartsComeWholeWhileSevenZipIsHeldAFewVolumesAhead) {
    constexpr uint64_t kVolume = 4 * kMiB;
    const std::string content = RandomBytes(8 * kVolume + 12345, 21);
    const fs::path file = scratch_ / "source" / "影片 film.mkv";
    WriteFile(file, content);
    const auto filmTime = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(file, filmTime);
    const std::string password = "s3cret 密码";
    // Stands in for the SHA-256: what matters is which bytes it saw.
    const auto digest = [](const std::string& path, const std::function<bool()>& = {}) {
        return std::to_string(std::hash<std::string>{}(ReadFile(path)));
    };
    std::shared_ptr<VolumeStream> stream = Start(file, content.size(), kVolume, password, digest);
    ASSERT_TRUE(stream);
    stream->HashFileAlongside(file.string());
    const std::vector<std::string> files = stream->Files();
    ASSERT_EQ(files.size(), 9u);
    std::vector<int32_t> expectedOrder;
    for (int32_t part = 1; part < 9; ++part) expectedOrder.push_back(part);
    expectedOrder.push_back(0);
    ASSERT_EQ(stream->SendingOrder(), expectedOrder) << "the first volume is finished last";

    const uint64_t bound = (1 + VolumeStream::kWindow) * kVolume + VolumeStream::kReadAhead;
    const fs::path received = scratch_ / "received";
    fs::create_directories(received);
    platform::Event stop(true, false);
    uint64_t peak = 0;
    for (const int32_t part : stream->SendingOrder()) {
        ASSERT_EQ(stream->WaitForPart(part, stop), S_OK) << part;
        if (part == 1) {
            ASSERT_TRUE(Eventually([&] { return stream->IsHeld(); }));
            const uint64_t held = BytesUnder(temp_);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(BytesUnder(temp_), held) << "7-Zip writes nothing while it is held";
            EXPECT_NE(SevenZipChildState(), 0) << "and it still runs, waiting for the file";
        }
        peak = std::max(peak, BytesUnder(temp_));
        const fs::path copy = received / ArchiverDriver::VolumeFileName(part);
        fs::copy_file(files[static_cast<size_t>(part)], copy);
        if (part != 8) {
            EXPECT_EQ(fs::file_size(copy), kVolume) << "part " << part << " is whole";
        }
        EXPECT_EQ(stream->PartSha256(part), part == 0 ? "" : digest(copy.string())) << part;
        stream->PartSent(part);
        EXPECT_FALSE(fs::exists(files[static_cast<size_t>(part)])) << "a sent part goes at once";
    }
    EXPECT_LE(peak, bound);
    EXPECT_EQ(stream->WaitForPart(0, stop), S_OK);
    std::string whole;
    EXPECT_EQ(stream->FileSha256(stop, whole), S_OK);
    EXPECT_EQ(whole, digest(file.string())) << "the file's own digest, taken beside";

    stream.reset();
    EXPECT_EQ(BytesUnder(temp_), 0u);
    EXPECT_TRUE(fs::is_empty(temp_)) << "the stream's folder goes with it";
    const fs::path out = scratch_ / "out";
    ASSERT_EQ(RunSevenZip({"x", "-y", "-o" + out.string(), (received / "archive.7z.001").string()},
                          password + "\n"),
              0);
    EXPECT_TRUE(ReadFile(out / "影片 film.mkv") == content);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(
                  fs::last_write_time(out / "影片 film.mkv") - filmTime)
                  .count(),
              0);
}

// A stream released half way (a cancelled upload) ends 7-Zip, held or not, and the hashing
// of a file that would take long, and leaves nothing; a waiter whose stop is set is let go
// at once.
TEST_F(VolumeStreamTest, ReleasedHalfWayItEndsSevenZipAndLeavesNothing) {
    const std::string content = RandomBytes(16 * kMiB, 22);
    const fs::path file = scratch_ / "source" / "big.bin";
    WriteFile(file, content);
    // The volumes hash at once; the file takes as long as the stream lives.
    const auto endless = [&file](const std::string& path, const std::function<bool()>& stop) {
        while (path == file.string() && !stop()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::string(path == file.string() ? "" : "volume");
    };
    std::shared_ptr<VolumeStream> stream = Start(file, content.size(), kMiB, "", endless);
    ASSERT_TRUE(stream);
    stream->HashFileAlongside(file.string());
    platform::Event stop(true, false);
    ASSERT_EQ(stream->WaitForPart(1, stop), S_OK);
    EXPECT_TRUE(Eventually([&] { return stream->IsHeld(); }));
    stop.Set();
    EXPECT_EQ(stream->WaitForPart(0, stop), E_ABORT) << "the first volume is not whole yet";
    std::string whole;
    EXPECT_EQ(stream->FileSha256(stop, whole), E_ABORT);

    stream.reset();
    EXPECT_EQ(SevenZipChildState(), 0);
    EXPECT_TRUE(fs::is_empty(temp_));
}

// A file that is longer or shorter than the size the count was told for (it changed while
// it was packed) fails every part not yet whole; those already whole stay good to send.
TEST_F(VolumeStreamTest, AFileThatChangesWhileItIsPackedFails) {
    const struct {
        const char* change;
        uint64_t actual;
        uint64_t told;
    } cases[] = {{"grown", 6 * kMiB, 4 * kMiB}, {"shrunk", 4 * kMiB, 6 * kMiB}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        const fs::path file = scratch_ / "source" / "changing.log";
        WriteFile(file, RandomBytes(c.actual, 23));
        std::shared_ptr<VolumeStream> stream = Start(file, c.told, kMiB, "");
        ASSERT_TRUE(stream);
        platform::Event stop(true, false);
        for (int32_t part = 1; part < 4; ++part) {
            ASSERT_EQ(stream->WaitForPart(part, stop), S_OK) << part;
            stream->PartSent(part);
        }
        EXPECT_EQ(SendAll(*stream), kArchiverFailed);
        stream.reset();
        EXPECT_TRUE(fs::is_empty(temp_));
    }
}

// What cannot go while it is packed says so, and is packed whole first: a set of one volume,
// a count that cannot be told, and plain copies.
TEST_F(VolumeStreamTest, WhatCannotStreamIsLeftToPacking) {
    const fs::path file = scratch_ / "source" / "small.bin";
    WriteFile(file, RandomBytes(100, 24));
    std::shared_ptr<VolumeStream> stream;
    EXPECT_EQ(driver_.PackWhileSending(temp_.string(), "small.bin", file.string(), 100, kMiB, "",
                                       stream),
              S_FALSE);
    EXPECT_FALSE(stream);
    EXPECT_EQ(driver_.PackWhileSending(temp_.string(), "small.bin", file.string(), 3 * kMiB - 100,
                                       kMiB, "", stream),
              S_FALSE);
    EXPECT_FALSE(stream);
    driver_.SetUseArchiver(0);
    EXPECT_EQ(driver_.PackWhileSending(temp_.string(), "small.bin", file.string(), 5 * kMiB, kMiB,
                                       "", stream),
              S_FALSE);
    EXPECT_FALSE(stream);
    EXPECT_TRUE(fs::is_empty(temp_));
}

}  // namespace
}  // namespace harbolinth
