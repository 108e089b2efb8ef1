#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "tests/transform/ArchiverTestFiles.h"
#include "transform/CompressionPolicy.h"

namespace harbolinth {
namespace {

namespace fs = std::filesystem;
using test::RandomBytes;
using test::WriteFile;

constexpr std::size_t kMiB = 1024 * 1024;

// Lines of a web server's log: what a person keeps that shrinks a lot.
std::string LogText(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string text;
    while (text.size() < size) {
        text += "2026-12-13T10:" + std::to_string(generator() % 60) + ",host" +
                std::to_string(generator() % 17) + ",GET,/api/v1/items/" +
                std::to_string(generator() % 99999) + ",200," + std::to_string(generator() % 900) +
                " ms\n";
    }
    text.resize(size);
    return text;
}

class CompressionPolicyTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/harbolinth-policy-test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        scratch_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    fs::path scratch_;
};

// What is sampled decides: a file by pieces spread along it, a folder by its largest files.
TEST_F(CompressionPolicyTest, SamplesDecideBetweenStoringAndTheFastLevel) {
    WriteFile(scratch_ / "random.bin", RandomBytes(3 * kMiB, 1));
    WriteFile(scratch_ / "log.csv", LogText(3 * kMiB, 2));
    // Incompressible at its head only: a sampler reading the start alone would store it.
    WriteFile(scratch_ / "header-then-zeros.img",
              RandomBytes(3 * kMiB, 3) + std::string(24 * kMiB, '\0'));
    // Many small texts beside one large film: the film is what would be sent.
    for (int n = 0; n < 20; ++n) {
        WriteFile(scratch_ / "film" / ("note" + std::to_string(n) + ".txt"), LogText(8192, n));
    }
    WriteFile(scratch_ / "film" / "clips" / "film.mp4", RandomBytes(6 * kMiB, 4));
    WriteFile(scratch_ / "logs" / "a.csv", LogText(2 * kMiB, 5));
    WriteFile(scratch_ / "logs" / "b.csv", LogText(kMiB, 6));
    WriteFile(scratch_ / "logs" / "key.bin", RandomBytes(4096, 7));
    fs::create_directories(scratch_ / "empty");

    const struct {
        const char* source;
        int32_t level;
    } cases[] = {
        {"random.bin", CompressionPolicy::kStored},
        {"log.csv", CompressionPolicy::kFast},
        {"header-then-zeros.img", CompressionPolicy::kFast},
        {"film", CompressionPolicy::kStored},
        {"logs", CompressionPolicy::kFast},
        {"empty", CompressionPolicy::kStored},
        {"missing", CompressionPolicy::kStored},
    };
    for (const auto& c : cases) {
        const CompressionPolicy::Choice choice =
            CompressionPolicy::Choose((scratch_ / c.source).string(), CompressionPolicy::kChoose);
        EXPECT_EQ(choice.level, c.level) << c.source << " sampled at " << choice.sampledRatio;
        EXPECT_GE(choice.sampledRatio, 0) << c.source;
    }
}

// A level the settings name is used as it stands, whatever the data; anything outside 0 to 9
// leaves the choice to the samples.
TEST_F(CompressionPolicyTest, AForcedLevelWinsOverTheSamples) {
    WriteFile(scratch_ / "random.bin", RandomBytes(kMiB, 8));
    WriteFile(scratch_ / "log.csv", LogText(kMiB, 9));
    const struct {
        const char* source;
        int32_t forced;
        int32_t level;
        bool sampled;
    } cases[] = {
        {"random.bin", 9, 9, false},
        {"log.csv", 0, 0, false},
        {"log.csv", 5, 5, false},
        {"log.csv", 10, CompressionPolicy::kFast, true},
        {"random.bin", -7, CompressionPolicy::kStored, true},
    };
    for (const auto& c : cases) {
        const CompressionPolicy::Choice choice =
            CompressionPolicy::Choose((scratch_ / c.source).string(), c.forced);
        EXPECT_EQ(choice.level, c.level) << c.source << " forced " << c.forced;
        EXPECT_EQ(choice.sampledRatio >= 0, c.sampled) << c.source << " forced " << c.forced;
    }
}

}  // namespace
}  // namespace harbolinth
