/*
 * Lets one process at a time hold an account folder, using an exclusive, non-blocking flock on its
 * ".lock" file. TryLock opens or creates that file. On success it truncates the file and writes
 * "program pid" into it. On refusal it parses that line into otherHolder_, so the refused process
 * can name the holder. The lock lasts as long as fd_ holds the descriptor, and ends with Unlock or
 * destruction.
 */
#include "app/session/AccountLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "config/SettingsFolders.h"

namespace harbolinth {
namespace {

// The holder's line: the program's name, a space, its process id. Read back from a file
// any process of the user may have written, so only plain names are believed.
AccountLock::Holder ParseHolder(std::string_view line) {
    AccountLock::Holder holder;
    const size_t space = line.rfind(' ');
    if (space == std::string_view::npos || space == 0) return holder;
    const std::string_view program = line.substr(0, space);
    for (const char c : program) {
        const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
        if (!plain) return holder;
    }
    const std::string digits(line.substr(space + 1));
    // At most nine digits always fits in a long, so strtol cannot overflow; "1234567890" leaves
    // the holder empty.
    if (digits.empty() || digits.size() > 9) return holder;
    for (const char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return holder;
    }
    holder.program = std::string(program);
    holder.pid = std::strtol(digits.c_str(), nullptr, 10);
    return holder;
}

AccountLock::Holder ReadHolder(int fd) {
    char buffer[128];
    // Reads from offset 0 whatever the descriptor's position, and leaves one byte of the buffer
    // unused. A file with no line yet, or a failed read, gives an empty Holder.
    const ssize_t length = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (length <= 0) return {};
    std::string_view line(buffer, static_cast<size_t>(length));
    if (const size_t end = line.find('\n'); end != std::string_view::npos) line = line.substr(0, end);
    return ParseHolder(line);
}

void WriteHolder(int fd, std::string_view program) {
    const std::string line = std::string(program) + " " + std::to_string(::getpid()) + "\n";
    // Truncating first drops the longer line of an earlier holder. If truncation fails, the old
    // text stays.
    if (::ftruncate(fd, 0) != 0) return;
    // Only a name for the other program's message; a short write costs nothing more.
    [[maybe_unused]] const ssize_t written = ::pwrite(fd, line.data(), line.size(), 0);
}

}  // namespace

bool AccountLock::TryLock(const std::string& accountFolder, std::string_view program) {
    Unlock();
    otherHolder_ = {};
    if (accountFolder.empty()) return false;
    if (Failed(SettingsFolders::PrepareFolder(accountFolder))) return false;
    const std::string path = accountFolder + "/.lock";
    // O_NOFOLLOW refuses a symbolic link at ".lock". Mode 0600 applies only when the file is
    // created.
    platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.IsValid()) return false;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        otherHolder_ = ReadHolder(fd.Get());
        return false;
    }
    WriteHolder(fd.Get(), program);
    // fd_ is set only here, so IsLocked stays false on every failing path.
    fd_ = std::move(fd);
    return true;
}

void AccountLock::Unlock() {
    fd_.Reset();
}

std::string AccountLock::Describe(const Holder& holder) {
    if (holder.program.empty()) return "另一个程序";
    if (holder.pid == 0) return holder.program;
    return holder.program + "（进程 " + std::to_string(holder.pid) + "）";
}

}  // namespace harbolinth
