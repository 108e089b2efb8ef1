/*
 * Reads and replaces the small XML settings files. Read loads a regular file whole and joins CR LF
 * pairs into line feeds. Write turns line feeds back into CR LF, makes the parent folder and hands
 * the text to the atomic replace. Before the replace, its callback moves aside an old file that
 * fails to parse.
 */
#include "config/SettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "config/SettingsFolders.h"
#include "config/SettingsReader.h"
#include "infra/xml/XmlNode.h"
#include "platform/AtomicFile.h"
#include "platform/process/UniqueFd.h"

namespace harbolinth {

namespace {

// Example: "/a/b.xml" gives "/a", "/b.xml" gives "/", and a bare name gives ".".
std::string ParentFolder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string WithCrLf(std::string_view text) {
    std::string out;
    // Reserves one sixteenth extra as room for the added carriage returns.
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        // Example: "a\nb" becomes "a\r\nb".
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

void KeepDamagedOriginal(const std::string& path) {
    std::string content;
    // A missing or empty old file has nothing worth keeping.
    if (!SettingsFile::Read(path, content) || content.empty()) return;
    bool intact = false;
    SettingsReader reader;
    reader.Parse(content, intact);
    // The old file is renamed only when the reader reports damage.
    if (!intact) std::rename(path.c_str(), (path + ".bak").c_str());
}

}  // namespace

bool SettingsFile::Read(const std::string& path, std::string& content) {
    platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.IsValid()) return false;
    struct stat info {};
    // Refusing anything but a regular file keeps a folder or a device under that name from being
    // read.
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    content.clear();
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        // A read interrupted by a signal is retried instead of failing.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    JoinLineBreaks(content);
    return true;
}

int SettingsFile::Write(const std::string& path, std::string_view text) {
    SettingsFolders::PrepareFolder(ParentFolder(path));
    const int error =
        platform::AtomicFile::Replace(path, WithCrLf(text), [&path] { KeepDamagedOriginal(path); });
    return error == 0 ? 0 : -1;
}

void SettingsFile::JoinLineBreaks(std::string& text) {
    std::size_t out = 0;
    for (std::size_t in = 0; in < text.size(); ++in) {
        // Compacts in place, with out trailing in, and drops each CR that has an LF after it.
        // Example: "a\r\nb\r" becomes "a\nb\r".
        if (text[in] == '\r' && in + 1 < text.size() && text[in + 1] == '\n') continue;
        text[out++] = text[in];
    }
    text.resize(out);
}

}  // namespace harbolinth
