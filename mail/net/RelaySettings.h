#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harbolinth {

// The relay's settings: a name is taken from the environment, else from the parameter file
// (lines "name = value"; "#" starts a comment; blanks and tabs around are dropped).
// Values may hold passwords: they never reach a diagnostic line.
class RelaySettings {
public:
    static constexpr const char* kParameterFile = "/etc/connectrc";

    // Reads the parameter file; a missing file is no error. Bad lines are reported on
    // standard error and skipped.
    void Load(const std::string& path = kParameterFile);
    // The same from text already read; fileName appears in the diagnostics.
    void Parse(std::string_view text, const std::string& fileName);

    // The environment's value of name, else the file's, else nothing. An empty value in
    // the environment counts as set.
    std::optional<std::string> Get(const std::string& name) const;
    // The first of names that has a value.
    std::optional<std::string> GetFirst(const std::vector<const char*>& names) const;

    // The names of the settings for a relay method (RelayParameters::kMethod...) and SOCKS
    // version, in the order they are tried.
    static std::vector<const char*> UserNames(int method, int socksVersion);
    static std::vector<const char*> PasswordNames(int method, int socksVersion);
    static std::vector<const char*> DirectNames(int method, int socksVersion);

    // The diagnostics of the last Load or Parse, without the "ERROR: " prefix.
    const std::vector<std::string>& Problems() const { return problems_; }

    // The name of the user this process runs as; empty when the system does not say.
    static std::string LoginName();
    // Runs the SSH_ASKPASS program with the prompt as its argument and takes the first line
    // it prints. Nothing when the setting is absent or the program fails.
    std::optional<std::string> AskPassword(const std::string& prompt) const;

private:
    std::map<std::string, std::string, std::less<>> file_;
    std::vector<std::string> problems_;
};

}  // namespace harbolinth
