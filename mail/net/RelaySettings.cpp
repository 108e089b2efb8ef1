/*
 * Holds the relay settings read from the parameter file and looks up each name first in the
 * process environment, then in the parsed file. Load reads the whole file, and Parse rebuilds the
 * map and the problem list from scratch, keeping only names from the fixed list of known settings.
 * The static name lists give the lookup order for each method and SOCKS version, and AskPassword
 * runs the SSH_ASKPASS program with the environment that ChildEnvironment::Build gives and reads
 * its first line of output.
 */
#include "mail/net/RelaySettings.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "mail/net/RelayParameters.h"
#include "platform/process/ChildEnvironment.h"

namespace harbolinth {
namespace {

// The file may only set these names; any other is reported as unknown and dropped, although Get
// reads the environment for any name.
constexpr const char* kKnownNames[] = {
    "SOCKS5_USER",     "SOCKS4_USER",         "SOCKS_USER",       "HTTP_PROXY_USER",
    "CONNECT_USER",    "SOCKS5_PASSWD",       "SOCKS5_PASSWORD",  "HTTP_PROXY_PASSWORD",
    "CONNECT_PASSWORD", "SSH_ASKPASS",        "SOCKS5_AUTH",      "SOCKS5_DIRECT",
    "SOCKS4_DIRECT",   "SOCKS_DIRECT",        "HTTP_DIRECT",      "CONNECT_DIRECT",
};

// A password program's answer is one line; anything beyond a sane length is not one.
constexpr size_t kAskPassLimit = 4096;

// Drops blanks, tabs and carriage returns at both ends, so CRLF files parse like LF ones; text
// that is all blanks gives an empty view.
std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool IsKnown(std::string_view name) {
    return std::find(std::begin(kKnownNames), std::end(kKnownNames), name) !=
           std::end(kKnownNames);
}

}  // namespace

void RelaySettings::Load(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // A missing or unreadable file leaves no settings and no problems, replacing whatever an
    // earlier Load held.
    if (!file) {
        file_.clear();
        problems_.clear();
        return;
    }
    std::ostringstream text;
    text << file.rdbuf();
    Parse(text.str(), path);
}

void RelaySettings::Parse(std::string_view text, const std::string& fileName) {
    file_.clear();
    problems_.clear();
    int lineNumber = 0;
    // Splits the text on newlines; a last line without a newline is still handled.
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++lineNumber;
        // Everything from the first # on is dropped, even inside a value: "SOCKS5_PASSWD = a#b"
        // stores "a".
        line = Trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        const size_t equal = line.find('=');
        // Holds one diagnostic; snprintf cuts a longer one to 511 characters.
        char problem[512];
        if (equal == std::string_view::npos) {
            std::snprintf(problem, sizeof problem, "%s:%d: missing equal sign\n", fileName.c_str(),
                          lineNumber);
        } else if (const std::string name(Trim(line.substr(0, equal))); !IsKnown(name)) {
            std::snprintf(problem, sizeof problem, "%s:%d: unknown parameter `%s'\n",
                          fileName.c_str(), lineNumber, name.c_str());
        } else {
            // When a name is repeated, its last value wins.
            file_[name] = std::string(Trim(line.substr(equal + 1)));
            continue;
        }
        problems_.emplace_back(problem);
        std::fprintf(stderr, "ERROR: %s", problem);
    }
}

std::optional<std::string> RelaySettings::Get(const std::string& name) const {
    // An exported variable overrides the file.
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    if (const auto found = file_.find(name); found != file_.end()) return found->second;
    return std::nullopt;
}

std::optional<std::string> RelaySettings::GetFirst(const std::vector<const char*>& names) const {
    for (const char* name : names) {
        if (auto value = Get(name)) return value;
    }
    return std::nullopt;
}

std::vector<const char*> RelaySettings::UserNames(int method, int socksVersion) {
    if (method == RelayParameters::kMethodHttp) return {"HTTP_PROXY_USER", "CONNECT_USER"};
    if (socksVersion == 4) return {"SOCKS4_USER", "SOCKS_USER"};
    return {"SOCKS5_USER", "SOCKS_USER"};
}

std::vector<const char*> RelaySettings::PasswordNames(int method, int socksVersion) {
    if (method == RelayParameters::kMethodHttp) return {"HTTP_PROXY_PASSWORD", "CONNECT_PASSWORD"};
    // SOCKS 4 has no password setting, so GetFirst on this empty list finds nothing.
    if (socksVersion == 4) return {};
    return {"SOCKS5_PASSWD", "SOCKS5_PASSWORD"};
}

std::vector<const char*> RelaySettings::DirectNames(int method, int socksVersion) {
    if (method == RelayParameters::kMethodHttp) return {"HTTP_DIRECT", "CONNECT_DIRECT"};
    if (socksVersion == 4) return {"SOCKS4_DIRECT", "SOCKS_DIRECT"};
    return {"SOCKS5_DIRECT", "SOCKS_DIRECT"};
}

std::string RelaySettings::LoginName() {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // Uses the password database entry for the effective user, and falls back to LOGNAME when the
    // lookup fails or finds no entry.
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found) {
        return found->pw_name;
    }
    const char* name = std::getenv("LOGNAME");
    return name ? name : "";
}

std::optional<std::string> RelaySettings::AskPassword(const std::string& prompt) const {
    const auto program = Get("SSH_ASKPASS");
    // An empty program name counts as absent.
    if (!program || program->empty()) return std::nullopt;
    int pipeFds[2];
    // Both pipe ends are close-on-exec; the dup2 below gives the child its own copy of the write
    // end as standard output, and that copy does not carry the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::string programCopy = *program;
    std::string promptCopy = prompt;
    char* argv[] = {programCopy.data(), promptCopy.data(), nullptr};
    // The helper is asked for one password; it is given none of the others.
    std::vector<std::string> environment = platform::ChildEnvironment::Build();
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t child = -1;
    const int spawned =
        ::posix_spawnp(&child, programCopy.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string answer;
    if (spawned == 0) {
        char chunk[256];
        for (;;) {
            const ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            // Reading goes on past the limit so the child never blocks on a full pipe; only what
            // arrived before the limit was reached is kept.
            if (answer.size() < kAskPassLimit) answer.append(chunk, static_cast<size_t>(n));
        }
    }
    ::close(pipeFds[0]);
    // A failed spawn has no child to reap.
    if (spawned != 0) return std::nullopt;
    int status = 0;
    // A waitpid interrupted by a signal is retried.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A program that exits with an error or is killed yields no password at all, not its partial
    // output.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    // Only the first line is kept: "secret\r\n" gives "secret".
    answer = answer.substr(0, answer.find_first_of("\r\n"));
    return answer;
}

}  // namespace harbolinth
