#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Event.h"
#include "platform/process/ChildProcess.h"
#include "transform/ArchiverDriver.h"

namespace harbolinth::test {

// A located archiver with its flag set, and a scratch folder with a working folder "Temp",
// removed afterwards.
class ArchiverFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/harbolinth-archiver-test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        scratch_ = pattern;
        temp_ = scratch_ / "Temp";
        std::filesystem::create_directories(temp_);
        ASSERT_EQ(driver_.Locate(), 0) << "7-Zip is needed: install the Debian package 7zip";
        driver_.SetUseArchiver(1);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(scratch_, ignored);
    }

    // 7-Zip run directly, the password (if any) on its input as a user would type it.
    int RunSevenZip(std::vector<std::string> arguments, const std::string& input,
                    std::string* output = nullptr) {
        arguments.insert(arguments.begin(), driver_.GetProgramPath());
        platform::ChildProcess child;
        platform::ChildProcess::Options options;
        options.pipeInput = true;
        if (child.Start(arguments, options) != 0) return -1;
        child.WriteInput(input);
        child.CloseInput();
        child.Wait(nullptr, platform::kInfinite);
        if (output) *output = child.Output();
        return child.ExitCode();
    }

    std::filesystem::path scratch_;
    std::filesystem::path temp_;
    ArchiverDriver driver_;
};

}  // namespace harbolinth::test
