#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace harbolinth::platform {

// The environment every program this process starts is given (the archiver, a password
// helper): this process's own, without any variable whose name says it may hold a secret.
// A child has no use for our passwords, and what it holds can leak: into its own child
// programs, into a core file, to anyone who may read its /proc entries.
class ChildEnvironment {
public:
    // Whether a variable of this name is kept from children: names that hold PASSWORD,
    // PASSWD, PASSPHRASE, SECRET, TOKEN or CREDENTIAL (in any case), and names ending in
    // _PWD or _PASS.
    static bool IsSecretName(std::string_view name);

    // The inherited environment without the secret variables, then the changes applied in
    // order: "NAME=value" adds or replaces a variable, a bare "NAME" removes it.
    static std::vector<std::string> Build(const std::vector<std::string>& changes = {});
};

}  // namespace harbolinth::platform
