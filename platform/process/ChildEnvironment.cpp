/*
 * Copies environ, dropping entries whose names look secret, then applies the caller's changes. The
 * changes are not filtered, so an explicit "TOKEN=x" does reach the child.
 */
#include "platform/process/ChildEnvironment.h"

#include <algorithm>
#include <cctype>

extern char** environ;

namespace harbolinth::platform {

namespace {

std::string_view VariableName(std::string_view entry) {
    // An entry without '=' is taken as a name in full.
    return entry.substr(0, entry.find('='));
}

std::string UpperCase(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

}  // namespace

bool ChildEnvironment::IsSecretName(std::string_view name) {
    const std::string upper = UpperCase(name);
    for (const char* word : {"PASSWORD", "PASSWD", "PASSPHRASE", "SECRET", "TOKEN", "CREDENTIAL"}) {
        if (upper.find(word) != std::string::npos) return true;
    }
    // The underscore matters: DB_PASS and MYSQL_PWD match, while PWD and OLDPWD are kept.
    return upper.ends_with("_PWD") || upper.ends_with("_PASS");
}

std::vector<std::string> ChildEnvironment::Build(const std::vector<std::string>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (!IsSecretName(VariableName(*entry))) result.emplace_back(*entry);
    }
    for (const std::string& change : changes) {
        const std::string_view name = VariableName(change);
        // Removes every entry with that name, compared case-sensitively, before the new one goes
        // in, so no duplicates survive.
        std::erase_if(result, [&](const std::string& e) { return VariableName(e) == name; });
        if (change.find('=') != std::string::npos) result.push_back(change);
    }
    return result;
}

}  // namespace harbolinth::platform
