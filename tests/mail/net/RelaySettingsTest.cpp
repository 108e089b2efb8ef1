/*
 * Checks how RelaySettings reads name=value text, reports each bad line with its source name and
 * line number, lets the process environment override file values, picks user names by method and
 * version, and runs an SSH_ASKPASS program for a password. Each test builds its own settings; the
 * environment test removes SOCKS_USER again so later tests do not see it.
 */
#include "mail/net/RelaySettings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "mail/net/RelayParameters.h"

namespace harbolinth {
namespace {

TEST(RelaySettingsTest, ParameterFileLinesAndTheirDiagnostics) {
    RelaySettings settings;
    settings.Parse(
        "# proxy settings\n"
        "  SOCKS5_USER =  joe  # the user\n"
        "\tHTTP_DIRECT=\t*.local.test, 10.0.0.0/8\t\r\n"
        "no equal sign here\n"
        "\n"
        "BOGUS_NAME = 1\n"
        "CONNECT_PASSWORD=a=b\n",
        "connectrc");
    EXPECT_EQ(settings.Get("SOCKS5_USER"), "joe");
    EXPECT_EQ(settings.Get("HTTP_DIRECT"), "*.local.test, 10.0.0.0/8");
    // Only the first '=' separates name from value, so the rest of the line, second '=' included,
    // is the value.
    EXPECT_EQ(settings.Get("CONNECT_PASSWORD"), "a=b");
    // An unknown name is reported but not stored.
    EXPECT_EQ(settings.Get("BOGUS_NAME"), std::nullopt);
    EXPECT_EQ(settings.Problems(),
              (std::vector<std::string>{"connectrc:4: missing equal sign\n",
                                        "connectrc:6: unknown parameter `BOGUS_NAME'\n"}));
}

TEST(RelaySettingsTest, EnvironmentWinsOverTheFile) {
    RelaySettings settings;
    settings.Parse("SOCKS_USER=file-user\nSOCKS4_USER=file4\n", "f");
    ::setenv("SOCKS_USER", "env-user", 1);
    // The environment variable is read at lookup time and takes precedence over the value parsed
    // from the file.
    EXPECT_EQ(settings.Get("SOCKS_USER"), "env-user");
    // By method: the version's own name comes first.
    EXPECT_EQ(settings.GetFirst(RelaySettings::UserNames(RelayParameters::kMethodSocks, 4)),
              "file4");
    // Version 5 has no SOCKS5_USER set here, so the list falls through to SOCKS_USER, which now
    // comes from the environment.
    EXPECT_EQ(settings.GetFirst(RelaySettings::UserNames(RelayParameters::kMethodSocks, 5)),
              "env-user");
    // None of the HTTP user names is set, so GetFirst yields nothing.
    EXPECT_EQ(settings.GetFirst(RelaySettings::UserNames(RelayParameters::kMethodHttp, 0)),
              std::nullopt);
    ::unsetenv("SOCKS_USER");
}

TEST(RelaySettingsTest, MissingFileIsNoError) {
    RelaySettings settings;
    // A file that cannot be opened counts as no settings, not as a problem.
    settings.Load("/nonexistent/connectrc");
    EXPECT_TRUE(settings.Problems().empty());
}

TEST(RelaySettingsTest, AskPassTakesTheFirstLineOfTheProgram) {
    const auto script = std::filesystem::temp_directory_path() /
                        ("askpass-" + std::to_string(::getpid()) + ".sh");
    {
        std::ofstream file(script);
        file << "#!/bin/sh\n"
                "[ \"$1\" = \"Password for joe: \" ] || exit 3\n"
                "printf 'se cret\\nmore\\n'\n";
    }
    // owner_all includes execute, so the script can be run directly; it exits 3 unless its first
    // argument is exactly the expected prompt.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    RelaySettings settings;
    settings.Parse("SSH_ASKPASS=" + script.string() + "\n", "f");
    // Only the program's first output line is used, and the space inside it is kept.
    EXPECT_EQ(settings.AskPassword("Password for joe: "), "se cret");
    EXPECT_EQ(settings.AskPassword("another prompt"), std::nullopt);  // the program failed
    std::filesystem::remove(script);

    RelaySettings none;
    // Without SSH_ASKPASS there is no program to run, so no password.
    EXPECT_EQ(none.AskPassword("Password: "), std::nullopt);
}

}  // namespace
}  // namespace harbolinth
