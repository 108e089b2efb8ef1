#include "infra/log/StandardStreamCapture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "infra/log/LogMgr.h"

namespace harbolinth {

namespace {

void CloseIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

StandardStreamCapture::StandardStreamCapture() = default;

StandardStreamCapture::~StandardStreamCapture() {
    Stop();
}

int StandardStreamCapture::Start(std::string source, LogLevel level) {
    if (reader_.joinable()) return EBUSY;
    source_ = std::move(source);
    level_ = level;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return errno;
    readEnd_ = pipeFds[0];
    int writeEnd = pipeFds[1];
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    savedOutput_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    savedErrors_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    int error = 0;
    if (wake_ < 0 || savedOutput_ < 0 || savedErrors_ < 0) error = errno;
    std::fflush(stdout);
    std::fflush(stderr);
    if (error == 0 && ::dup2(writeEnd, STDOUT_FILENO) < 0) error = errno;
    if (error == 0 && ::dup2(writeEnd, STDERR_FILENO) < 0) {
        error = errno;
        ::dup2(savedOutput_, STDOUT_FILENO);
    }
    CloseIfOpen(writeEnd);
    if (error != 0) {
        CloseIfOpen(readEnd_);
        CloseIfOpen(wake_);
        CloseIfOpen(savedOutput_);
        CloseIfOpen(savedErrors_);
        return error;
    }
    // Redirected to a pipe, stdio would hold lines back until its buffer fills.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    reader_ = std::thread([this] { Read(); });
    return 0;
}

void StandardStreamCapture::Stop() {
    if (!reader_.joinable()) return;
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOutput_, STDOUT_FILENO);
    ::dup2(savedErrors_, STDERR_FILENO);
    // A program we started may still hold the pipe open; the reader does not wait for it.
    const uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) {
        // Nothing to do: the reader then ends at the pipe's end of file.
    }
    reader_.join();
    CloseIfOpen(readEnd_);
    CloseIfOpen(wake_);
    CloseIfOpen(savedOutput_);
    CloseIfOpen(savedErrors_);
}

void StandardStreamCapture::Read() {
    std::string pending;
    char buffer[4096];
    bool stopping = false;
    for (;;) {
        pollfd fds[2] = {{readEnd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // Once asked to stop, only what is already in the pipe is read.
        const int ready = ::poll(fds, stopping ? 1 : 2, stopping ? 0 : -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (!stopping && (fds[1].revents & POLLIN)) stopping = true;
        if (ready == 0 || !(fds[0].revents & (POLLIN | POLLHUP))) {
            if (stopping && ready == 0) break;
            continue;
        }
        const ssize_t got = ::read(readEnd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(buffer, static_cast<size_t>(got));
        LogLine(pending, false);
    }
    LogLine(pending, true);
}

void StandardStreamCapture::LogLine(std::string& pending, bool complete) {
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        size_t length = end - start;
        if (length > 0 && pending[start + length - 1] == '\r') --length;
        if (length > 0) {
            LogMgr::Instance().Write(level_, source_, "%.*s", static_cast<int>(length),
                                     pending.data() + start);
        }
    }
    pending.erase(0, start);
    // A line that never ends is logged in pieces the manager takes whole.
    if ((complete || pending.size() >= LogMgr::kTextBufferSize - 1) && !pending.empty()) {
        LogMgr::Instance().Write(level_, source_, "%s", pending.c_str());
        pending.clear();
    }
}

}  // namespace harbolinth
