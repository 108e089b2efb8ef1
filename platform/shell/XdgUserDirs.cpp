/*
 * Reads user-dirs.dirs into a map from short names such as "DESKTOP" to absolute folders. Parse
 * walks the text line by line and keeps only keys of the form XDG_<NAME>_DIR made of name
 * characters. It hands each right-hand side to WordReader, which undoes shell quoting and expands
 * variables, taking HOME from the given home rather than the environment. Load chooses the config
 * folder and reads the file, and Find looks a short name up.
 */
#include "platform/shell/XdgUserDirs.h"

#include <cstdlib>
#include <optional>

#include "platform/shell/FileOperations.h"

namespace harbolinth::platform {
namespace {

// The shell's rule for variable names: a letter or underscore first, then digits allowed too.
bool IsNameChar(char c, bool first) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    return letter || (!first && c >= '0' && c <= '9');
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Reads one shell word of the line: quotes, backslashes and $NAME / ${NAME}.
class WordReader {
public:
    WordReader(std::string_view line, const std::string& home) : line_(line), home_(home) {}

    // Stops at the first unquoted blank, so whatever follows the word on the line is ignored; an
    // unclosed quote makes the whole value unusable (nullopt).
    std::optional<std::string> Read() {
        std::string word;
        while (pos_ < line_.size() && !IsBlank(line_[pos_])) {
            const char c = line_[pos_++];
            // Inside single quotes every character is literal, backslashes included.
            if (c == '\'') {
                const size_t end = line_.find('\'', pos_);
                if (end == std::string_view::npos) return std::nullopt;
                word.append(line_.substr(pos_, end - pos_));
                pos_ = end + 1;
            } else if (c == '"') {
                if (!ReadDoubleQuoted(word)) return std::nullopt;
            } else if (c == '\\') {
                // A backslash at the very end of the line is dropped.
                if (pos_ < line_.size()) word.push_back(line_[pos_++]);
            } else if (c == '$') {
                word.append(Expand());
            } else {
                word.push_back(c);
            }
        }
        return word;
    }

private:
    bool ReadDoubleQuoted(std::string& word) {
        while (pos_ < line_.size()) {
            const char c = line_[pos_++];
            if (c == '"') return true;
            if (c == '\\' && pos_ < line_.size()) {
                const char next = line_[pos_];
                if (next == '"' || next == '\\' || next == '$' || next == '`') {
                    word.push_back(next);
                    ++pos_;
                    continue;
                }
                word.push_back(c);
            } else if (c == '$') {
                word.append(Expand());
            } else {
                word.push_back(c);
            }
        }
        return false;  // no closing quote
    }

    // After a "$": the value of the variable named there, or "$" itself.
    std::string Expand() {
        const bool braced = pos_ < line_.size() && line_[pos_] == '{';
        size_t start = pos_ + (braced ? 1 : 0);
        size_t end = start;
        while (end < line_.size() && IsNameChar(line_[end], end == start)) ++end;
        // "$" alone, "$1", or an unclosed "${HOME" give a literal "$" without moving pos_, so
        // "${HOME" reads as "$" followed by "{HOME".
        if (end == start || (braced && (end >= line_.size() || line_[end] != '}'))) return "$";
        const std::string name(line_.substr(start, end - start));
        pos_ = end + (braced ? 1 : 0);
        if (name == "HOME") return home_;
        const char* value = std::getenv(name.c_str());
        return value ? value : "";
    }

    std::string_view line_;
    // A reference: the reader must not outlive the home string it was built with, which Parse
    // guarantees by using each reader for one line only.
    const std::string& home_;
    size_t pos_ = 0;
};

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

XdgUserDirs XdgUserDirs::Parse(std::string_view text, const std::string& home) {
    XdgUserDirs dirs;
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = text.size();
        std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;

        while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
        const size_t equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, equals);
        // More than 8 characters leaves at least one between "XDG_" and "_DIR": "XDG_DESKTOP_DIR"
        // (15) gives substr(4, 7) = "DESKTOP".
        if (!key.starts_with("XDG_") || !key.ends_with("_DIR") || key.size() <= 8) continue;
        bool validKey = true;
        for (size_t i = 0; i < key.size(); ++i) validKey = validKey && IsNameChar(key[i], i == 0);
        if (!validKey) continue;

        std::optional<std::string> value = WordReader(line.substr(equals + 1), home).Read();
        // Values that do not expand to an absolute path are skipped; a later line for the same key
        // overwrites an earlier one.
        if (!value || value->empty() || value->front() != '/') continue;
        dirs.dirs_[std::string(key.substr(4, key.size() - 8))] = WithoutTrailingSlashes(*value);
    }
    return dirs;
}

XdgUserDirs XdgUserDirs::Load(const std::string& home) {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const std::string folder =
        configHome && configHome[0] == '/' ? std::string(configHome) : home + "/.config";
    std::string text;
    // An unreadable file gives an empty set, for which Find returns "" for every name.
    if (ReadWholeFile(folder + "/user-dirs.dirs", text) != 0) return {};
    return Parse(text, home);
}

std::string XdgUserDirs::Find(std::string_view name) const {
    const auto found = dirs_.find(name);
    return found == dirs_.end() ? std::string() : found->second;
}

}  // namespace harbolinth::platform
