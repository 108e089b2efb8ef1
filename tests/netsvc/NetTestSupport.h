#pragma once

#include <QCoreApplication>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "infra/log/LogMgr.h"
#include "infra/log/Logger.h"

namespace harbolinth::test {

// Keeps the lines logged while it is attached: "source: text".
class CapturingLogger : public Logger {
public:
    CapturingLogger() : Logger(LogLevel::Trace) {}
    std::string_view Format(LogLevel, std::string_view source, std::string_view text) override {
        line_ = std::string(source) + ": " + std::string(text);
        return line_;
    }
    void Write(std::string_view line) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The lines that hold text.
    std::vector<std::string> Matching(const std::string& text) const {
        std::vector<std::string> found;
        for (const std::string& line : Lines()) {
            if (line.find(text) != std::string::npos) found.push_back(line);
        }
        return found;
    }

private:
    std::string line_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Attaches a capturing logger to the process's log manager for its lifetime.
class LogCapture {
public:
    LogCapture() { LogMgr::Instance().Attach(logger_); }
    ~LogCapture() { LogMgr::Instance().Detach(logger_); }
    CapturingLogger& operator*() const { return *logger_; }
    CapturingLogger* operator->() const { return logger_.get(); }

private:
    std::shared_ptr<CapturingLogger> logger_ = std::make_shared<CapturingLogger>();
};

// Sets an environment variable for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Runs the event loop until done() holds; false when it still does not after the limit
// (a limit against a hung test, not a measure of speed).
inline bool RunUntil(const std::function<bool()>& done, int limitMs = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

}  // namespace harbolinth::test
