/*
 * Checks that ArchiverProgress, fed 7-Zip's status output in which each field is redrawn after a
 * run of backspaces, calls its callback once for each new percentage found at the start of a
 * field. Each case is fed twice, whole and then one byte at a time, so a field split over several
 * Feed calls must still be heard once. The cases cover packing and unpacking output, a non-ASCII
 * name, percent signs inside names, a repeated value, summary text holding "100%" outside any
 * field, and values above a hundred or without digits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transform/ArchiverProgress.h"

namespace harbolinth {
namespace {

struct ProgressCase {
    const char* title;
    std::string output;
    std::vector<int32_t> heard;
};

// Lets gtest name a failing parameter by its title rather than dumping its fields.
void PrintTo(const ProgressCase& row, std::ostream* os) {
    *os << row.title;
}

class ArchiverProgressTest : public testing::TestWithParam<ProgressCase> {};

// Whole, and again a byte at a time: a pipe hands the output over in pieces of any size.
TEST_P(ArchiverProgressTest, HearsEachNewPercentageAtTheStartOfAStatusField) {
    const ProgressCase& row = GetParam();
    for (const bool bytewise : {false, true}) {
        std::vector<int32_t> heard;
        // A new ArchiverProgress for each pass, so nothing heard in the whole pass carries into
        // the bytewise one.
        ArchiverProgress progress([&](int32_t percent) { heard.push_back(percent); });
        if (bytewise) {
            for (const char c : row.output) progress.Feed(std::string_view(&c, 1));
        } else {
            progress.Feed(row.output);
        }
        EXPECT_EQ(heard, row.heard) << (bytewise ? "byte by byte" : "whole");
    }
}

// Sixteen backspaces, ending each redrawn field in the outputs below.
const std::string kBack = "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b";

// TheSameValueOnce expects {5, 6} because "  5%" and "  5% + a" give the same value;
// BeyondAHundredOrNoDigits expects nothing from 250, a bare "%", "-5" and 1234.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ArchiverProgressTest,
    testing::Values(
        // As 7-Zip 23+ redraws its field on a pipe (-bsp1).
        ProgressCase{"Packing",
                     "  0M Scan" + kBack + "         " + kBack + "  0%" + kBack + "    " + kBack +
                         "  0% + big.bin" + kBack + "              " + kBack + "  3% + big.bin" +
                         kBack + "              " + kBack + " 61% 1 + big.bin" + kBack + "\n",
                     {0, 3, 61}},
        ProgressCase{"Unpacking", "  0% 1 Open" + kBack + " 47% - 照片/a.jpg" + kBack + "100%", {0, 47, 100}},
        ProgressCase{"NameWithAPercentSign", " 10% 1 + 50% off.txt" + kBack + " 11% + 99%.txt",
                     {10, 11}},
        ProgressCase{"TheSameValueOnce", "  5%" + kBack + "  5% + a" + kBack + "  6%", {5, 6}},
        ProgressCase{"TextThatIsNoStatus",
                     "Scanning the drive:\n1 file, 12 bytes\nRatio 100%\nEverything is Ok\n", {}},
        ProgressCase{"BeyondAHundredOrNoDigits", "250%" + kBack + "%" + kBack + "-5%" + kBack + "1234%",
                     {}}),
    [](const testing::TestParamInfo<ProgressCase>& info) { return info.param.title; });

}  // namespace
}  // namespace harbolinth
