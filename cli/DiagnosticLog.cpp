#include "cli/DiagnosticLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/ConsoleErrorLogger.h"
#include "config/SettingsFolders.h"
#include "infra/log/FileLogger.h"
#include "infra/log/LogMgr.h"

namespace harbolinth {

namespace {

// What the mail layer and the archiver print is logged under this source.
constexpr const char* kPrintedSource = "console";

// The log may name servers, addresses and files: it is the user's alone. Made here, so the
// file logger (which appends) never creates it with the process's default mode.
bool PrepareLogFile(const std::string& path) {
    if (Failed(SettingsFolders::PrepareFolder(SettingsFolders::StateFolder()))) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    ::close(fd);
    return true;
}

}  // namespace

std::string DiagnosticLog::FilePath() {
    return SettingsFolders::StateFolder() + "/" + kFileName;
}

DiagnosticLog::DiagnosticLog(Console& console, bool verbose) {
    LogMgr::Instance().SetThreshold(LogLevel::Debug);
    const std::string path = FilePath();
    if (PrepareLogFile(path)) {
        Attach(std::make_shared<FileLogger>(path, LogLevel::Debug, true, kLineLimit));
    }
    if (verbose) Attach(std::make_shared<ConsoleErrorLogger>(console, LogLevel::Debug));
    // Without a sink the lines are dropped, which is still better than in the progress line.
    capture_.Start(kPrintedSource, LogLevel::Info);
}

DiagnosticLog::~DiagnosticLog() {
    capture_.Stop();
    for (const auto& sink : sinks_) LogMgr::Instance().Detach(sink);
}

void DiagnosticLog::Attach(std::shared_ptr<Logger> sink) {
    LogMgr::Instance().Attach(sink);
    sinks_.push_back(std::move(sink));
}

}  // namespace harbolinth
