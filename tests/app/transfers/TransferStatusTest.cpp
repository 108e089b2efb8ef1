/*
 * Table tests for two transfer_status helpers. Word is applied to the status that Of derives from
 * a family state and an HRESULT. ProgressText turns a state, an optional byte total and a done
 * count into the text shown for a transfer. Each table row holds one input with its expected
 * output, and a failing row prints its inputs so the mismatch can be found in the table.
 */
#include <gtest/gtest.h>

#include <optional>

#include "app/transfers/core/TransferStatus.h"

namespace harbolinth {
namespace {

using transfer_status::Of;
using transfer_status::ProgressText;
using transfer_status::Word;

TEST(TransferStatusTest, StatusWordOfEveryStateAndResult) {
    struct Case {
        FamilyState state;
        uint32_t error;
        const char* word;
    };
    // Running and Completed rows keep their word even with a result that a Stopped row would call
    // network_error or error. For Stopped, 0x80004004 reads as paused. The single value 0x804F0000
    // and the spans 0x804F0064 to 0x804F01F9 and 0x804F2EE0 to 0x804F2F98 read as network_error,
    // and each span is bounded by the rows one past its ends. Every other result, 0 included,
    // reads as error. The raw values 2 and 4 cast to FamilyState give an empty word.
    const Case cases[] = {
        {FamilyState::Pending, 0, "pending"},
        {FamilyState::Running, 0x804F0000u, "running"},
        {FamilyState::Completed, 0x80070005u, "completed"},
        {FamilyState::Stopped, 0x80004004u, "paused"},  // the user paused it
        {FamilyState::Stopped, 0x804F0000u, "network_error"},
        {FamilyState::Stopped, 0x804F0064u, "network_error"},
        {FamilyState::Stopped, 0x804F01F9u, "network_error"},
        {FamilyState::Stopped, 0x804F2EE0u, "network_error"},
        {FamilyState::Stopped, 0x804F2F98u, "network_error"},
        {FamilyState::Stopped, 0x804F0063u, "error"},  // just outside each range
        {FamilyState::Stopped, 0x804F01FAu, "error"},
        {FamilyState::Stopped, 0x804F2EDFu, "error"},
        {FamilyState::Stopped, 0x804F2F99u, "error"},
        {FamilyState::Stopped, 0x804F0008u, "error"},  // a refused password is no network fault
        {FamilyState::Stopped, 0x80070005u, "error"},
        {FamilyState::Stopped, 0x80070050u, "error"},
        {FamilyState::Stopped, 0, "error"},
        {static_cast<FamilyState>(2), 0, ""},
        {static_cast<FamilyState>(4), 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(Word(Of(c.state, static_cast<HRESULT>(c.error))), c.word)
            << "state " << static_cast<int>(c.state) << ", result " << std::hex << c.error;
    }
}

TEST(TransferStatusTest, ProgressTextIsTheTruncatedPercentageBelowOneHundredUntilDone) {
    constexpr uint64_t kTenMb = 10'000'000;
    struct Case {
        FamilyState state;
        std::optional<uint64_t> total;
        uint64_t done;
        const char* text;
    };
    // Before completion the text is done over total as a percentage, cut down and held at 99 even
    // when done reaches or passes total; only Completed shows 100, even with an unknown total. So
    // 9'995'000 of 10'000'000 is 99.95% and stays 99. A total of 0 gives 0, with no division by
    // zero. An unknown total gives CalcSize while Running and empty text while Pending or Stopped.
    // The last two rows expect 49 and 25; a plain done*100 in uint64_t would get these wrong
    // because it exceeds 2^64 there.
    const Case cases[] = {
        {FamilyState::Running, kTenMb, 9'995'000, "99"},  // never 100 before it is completed
        {FamilyState::Running, kTenMb, kTenMb, "99"},
        {FamilyState::Running, kTenMb, kTenMb + 1, "99"},  // a retried block counted twice
        {FamilyState::Completed, kTenMb, 9'995'000, "100"},
        {FamilyState::Completed, std::nullopt, 0, "100"},
        {FamilyState::Running, kTenMb, 4'199'999, "41"},  // truncated, not rounded
        {FamilyState::Stopped, kTenMb, 5'000'000, "50"},
        {FamilyState::Running, kTenMb, 0, "0"},
        {FamilyState::Running, 0, 10, "0"},
        {FamilyState::Running, std::nullopt, 10, "CalcSize"},
        {FamilyState::Pending, std::nullopt, 0, ""},
        {FamilyState::Stopped, std::nullopt, 0, ""},
        {FamilyState::Running, UINT64_MAX, UINT64_MAX / 2, "49"},  // no overflow
        {FamilyState::Running, UINT64_MAX / 50, UINT64_MAX / 200, "25"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProgressText(c.state, c.total, c.done), c.text)
            << "state " << static_cast<int>(c.state) << ", " << c.done << " of "
            << (c.total ? std::to_string(*c.total) : "unknown");
    }
}

}  // namespace
}  // namespace harbolinth
