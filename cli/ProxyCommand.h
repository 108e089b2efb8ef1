#pragma once

namespace harbolinth {

class CommandLine;
class Console;
class PasswordSource;

// `proxy set`: "Proxy.xml" and, for a proxy user, the password in the credential store,
// as the proxy dialog keeps them. The mail connections of later commands go through it.
class ProxyCommand {
public:
    static int Set(const CommandLine& line, Console& console, PasswordSource& passwords);
};

}  // namespace harbolinth
