#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "store/ResultCodes.h"
#include "transfer/JobFamilyEventListener.h"
#include "transfer/StepClock.h"

namespace harbolinth {

class Console;

// Watches the families of one command through the job manager: on a terminal a progress
// line for the family that runs, naming the step it is in (packing, the mails, unpacking)
// with that step's percentage and time left, and the speed while mails travel; everywhere
// one line per finished family, on the output stream when it succeeded and on the error
// stream when it failed (with the server's own words when it gave any). The time a
// transfer took is its whole running time, packing and unpacking included.
class ProgressPrinter : public JobFamilyEventListener {
public:
    // Run once the family has completed, on the job manager's thread: S_OK when the
    // result is really there, S_FALSE when it succeeded without a result and whoever made
    // it so has told the user already (a file skipped), else the failure to report.
    using Verify = std::function<HRESULT()>;

    struct Outcome {
        bool succeeded = false;
        HRESULT error = S_OK;
        std::string reason;  // the far side's words for the error, if it gave any
    };

    explicit ProgressPrinter(Console& console);

    // Announces a family before it is handed to the job manager. label names it in lines
    // ("上传 报告.bin"); bytes is what its transfer amounts to, for the speed.
    void Track(int32_t familyId, std::string label, uint64_t bytes, Verify verify = {});
    // A tracked family the job manager would not take: it has ended, with that failure.
    void Refused(int32_t familyId, HRESULT error);
    // Waits until every tracked family has completed, stopped or been refused, or (with
    // WatchNameClashes) one has stopped because its destination is taken.
    void WaitForAll();
    // A family that stops because its destination is taken (0x80070050) is not over: it
    // waits for TakeNameClashes to hand it to whoever decides, who resumes or cancels it.
    void WatchNameClashes();
    std::vector<int32_t> TakeNameClashes();
    Outcome OutcomeOf(int32_t familyId);

    void OnJobFamilyEvent(JobFamily& family, FamilyEvent event, Job* job, ReportKind kind,
                          Verdict verdict, HRESULT hr) override;

    // "12.3 MB", "512 B".
    static std::string HumanSize(uint64_t bytes);
    // "0:07", "1:02:03".
    static std::string HumanDuration(uint64_t seconds);
    // The failure line's text after the label: the error in words and, when the server
    // gave its own, those ("...：服务器答复：552 5.3.4 Message size exceeds fixed limit").
    static std::string FailureText(const Outcome& outcome);

private:
    struct Tracked {
        std::string label;
        uint64_t bytes = 0;
        Verify verify;
        StepClock clock;
        bool retrying = false;
        bool nameClash = false;  // stopped on a taken destination, awaiting a decision
        bool ended = false;
        Outcome outcome;
    };

    void ShowProgress(Tracked& tracked, Job& job);
    void Finish(JobFamily& family, Tracked& tracked);

    Console& console_;
    std::mutex mutex_;
    std::condition_variable ended_;
    std::map<int32_t, Tracked> families_;
    bool watchNameClashes_ = false;
};

}  // namespace harbolinth
