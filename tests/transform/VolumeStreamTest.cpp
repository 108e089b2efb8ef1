#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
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
    // The number of volumes plain 7-Zip makes of the file, stored as the stream stores it.
    size_t SevenZipVolumes(const fs::path& file, uint64_t volumeBytes, const std::string& password) {
        const fs::path out = scratch_ / "count";
        fs::remove_all(out);
        fs::create_directories(out);
        std::vector<std::string> arguments = {"a", "-t7z", "-mx=0", "-v" + std::to_string(volumeBytes) + "b"};
        if (!password.empty()) arguments.insert(arguments.end(), {"-p", "-mhe=on"});
        arguments.insert(arguments.end(), {"--", (out / "set.7z").string(), file.string()});
        EXPECT_EQ(RunSevenZip(arguments, password + "\n"), 0);
        return static_cast<size_t>(std::distance(fs::directory_iterator(out), fs::directory_iterator()));
    }

    std::shared_ptr<VolumeStream> Start(const fs::path& file, uint64_t size, uint64_t volumeBytes,
                                        const std::string& password) {
        std::shared_ptr<VolumeStream> stream;
        EXPECT_EQ(driver_.PackWhileSending(temp_.string(), file.filename().string(), file.string(),
                                           size, volumeBytes, password, stream),
                  S_OK);
        return stream;
    }
};

// The count told in advance is the count 7-Zip makes, with and without a password, right
// beside volume boundaries; where the closing header could fall on either side of one, no
// count is told.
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
        if (told != 0) {
            EXPECT_EQ(static_cast<size_t>(told), SevenZipVolumes(file, kVolume, c.password));
        }
    }
}

// Parts come in the stream's order, each whole when handed out; with two parts waiting 7-Zip
// is held, so the working folder never holds more than the first volume, two waiting and the
// one being written. The set the parts make is read by plain 7-Zip, and once the stream goes
// nothing of it is left.
TEST_F(VolumeStreamTest, PartsComeWholeWhileSevenZipIsHeldAFewVolumesAhead) {
    constexpr uint64_t kVolume = kMiB;
    const std::string content = RandomBytes(24 * kMiB + 12345, 21);
    const fs::path file = scratch_ / "source" / "film.mkv";
    WriteFile(file, content);
    const std::string password = "s3cret 密码";
    std::shared_ptr<VolumeStream> stream = Start(file, content.size(), kVolume, password);
    ASSERT_TRUE(stream);
    const std::vector<std::string> files = stream->Files();
    ASSERT_EQ(files.size(), 25u);
    std::vector<int32_t> expectedOrder;
    for (int32_t part = 1; part < 25; ++part) expectedOrder.push_back(part);
    expectedOrder.push_back(0);
    ASSERT_EQ(stream->SendingOrder(), expectedOrder) << "the first volume is finished last";

    const fs::path received = scratch_ / "received";
    fs::create_directories(received);
    platform::Event stop(true, false);
    uint64_t peak = 0;
    bool everHeld = false;
    for (const int32_t part : stream->SendingOrder()) {
        ASSERT_EQ(stream->WaitForPart(part, stop), S_OK) << part;
        if (part == 1) {
            // Nobody sends: 7-Zip goes on until two parts wait, and then it is held.
            EXPECT_TRUE(Eventually([&] { return stream->IsHeld(); }));
            everHeld = stream->IsHeld();
        }
        peak = std::max(peak, BytesUnder(temp_));
        const fs::path copy = received / ArchiverDriver::VolumeFileName(part);
        fs::copy_file(files[static_cast<size_t>(part)], copy);
        if (part != 24) {
            EXPECT_EQ(fs::file_size(copy), kVolume) << "part " << part << " is whole";
        }
        stream->PartSent(part);
        EXPECT_FALSE(fs::exists(files[static_cast<size_t>(part)])) << "a sent part goes at once";
    }
    EXPECT_TRUE(everHeld);
    // The first volume, two waiting, the one being written, and what 7-Zip writes in the
    // moment before the stop takes hold: with volumes this small (a millisecond of 7-Zip's
    // writing each) a few more on a loaded machine, but never the whole file.
    EXPECT_LE(peak, (VolumeStream::kWindow + 7) * kVolume);
    EXPECT_LT(peak, content.size() / 2);
    EXPECT_EQ(stream->WaitForPart(0, stop), S_OK);

    stream.reset();
    EXPECT_EQ(BytesUnder(temp_), 0u);
    EXPECT_TRUE(fs::is_empty(temp_)) << "the stream's folder goes with it";
    const fs::path out = scratch_ / "out";
    ASSERT_EQ(RunSevenZip({"x", "-y", "-o" + out.string(), (received / "archive.7z.001").string()},
                          password + "\n"),
              0);
    EXPECT_TRUE(ReadFile(out / "film.mkv") == content);
}

// A stream released half way (a cancelled upload) ends 7-Zip, held or not, and leaves
// nothing; a waiter whose stop is set is let go at once.
TEST_F(VolumeStreamTest, ReleasedHalfWayItEndsSevenZipAndLeavesNothing) {
    const std::string content = RandomBytes(16 * kMiB, 22);
    const fs::path file = scratch_ / "source" / "big.bin";
    WriteFile(file, content);
    std::shared_ptr<VolumeStream> stream = Start(file, content.size(), kMiB, "");
    ASSERT_TRUE(stream);
    platform::Event stop(true, false);
    ASSERT_EQ(stream->WaitForPart(1, stop), S_OK);
    EXPECT_TRUE(Eventually([&] { return stream->IsHeld(); }));
    stop.Set();
    EXPECT_EQ(stream->WaitForPart(0, stop), E_ABORT) << "the first volume is not whole yet";

    stream.reset();
    EXPECT_EQ(SevenZipChildState(), 0);
    EXPECT_TRUE(fs::is_empty(temp_));
}

// A set that does not come out as announced (here: the file is longer than the size the
// count was told for, as when it grows while it is packed) fails every part not yet whole;
// those already whole stay good to send.
TEST_F(VolumeStreamTest, ASetOtherThanTheAnnouncedOneFails) {
    const std::string content = RandomBytes(6 * kMiB, 23);
    const fs::path file = scratch_ / "source" / "growing.log";
    WriteFile(file, content);
    std::shared_ptr<VolumeStream> stream = Start(file, 4 * kMiB, kMiB, "");
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->Files().size(), 5u);
    platform::Event stop(true, false);
    for (int32_t part = 1; part < 5; ++part) {
        ASSERT_EQ(stream->WaitForPart(part, stop), S_OK) << part;
        stream->PartSent(part);
    }
    EXPECT_EQ(stream->WaitForPart(0, stop), kArchiverFailed);
    stream.reset();
    EXPECT_TRUE(fs::is_empty(temp_));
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
