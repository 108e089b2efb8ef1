/*
 * Checks that harbolinth-cli keeps the account and proxy passwords in a keyring and reads them
 * back from it. The account is added with its password given once through HARBOLINTH_PASSWORD.
 * Later runs get no password and no terminal, so `ls` can only succeed with the stored one. The
 * same holds for the proxy password set by `proxy set`. Removing the account must also delete its
 * "UserHarbolinth" keyring entry.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/secret/CredentialStore.h"
#include "tests/cli/CliRunner.h"
#include "tests/mail/net/MailEnv.h"

namespace harbolinth::test {
namespace {

// True only when the variable holds exactly "1"; unset, empty, "true" or "yes" all count as false.
bool EnvironmentFlag(const char* name) {
    const char* value = std::getenv(name);
    return value && std::string(value) == "1";
}

// harbolinth-cli with the throwaway keyring of tests/keyring/with-keyring.sh and the mail
// environment's account frank. The suite shares its name with the other keyring tests, so
// that the run under with-keyring.sh picks it up.
class CredentialStoreKeyringTest : public MailEnvTest<> {
protected:
    void SetUp() override {
        // The keyring check comes before MailEnvTest::SetUp, so a skipped case never touches the
        // mail environment. With HARBOLINTH_REQUIRE_KEYRING=1 the skip becomes a failure, so a run
        // meant to have the keyring cannot pass by skipping.
        if (!EnvironmentFlag("HARBOLINTH_TEST_KEYRING")) {
            if (EnvironmentFlag("HARBOLINTH_REQUIRE_KEYRING")) {
                FAIL() << "no throwaway keyring: run under tests/keyring/with-keyring.sh";
            }
            GTEST_SKIP() << "needs tests/keyring/with-keyring.sh";
        }
        MailEnvTest::SetUp();
        // The base SetUp may itself skip or fail; returning here keeps the frank assertions from
        // running on a half-built fixture.
        if (IsSkipped() || HasFatalFailure()) return;
        const char* address = std::getenv("HARBOLINTH_TEST_FRANK_ADDRESS");
        const char* password = std::getenv("HARBOLINTH_TEST_FRANK_PASSWORD");
        ASSERT_TRUE(address && password) << "the mail environment has no account frank";
        address_ = address;
        password_ = password;
        home_.KeepSessionBus();
    }

    CliHome home_;
    std::string address_;
    std::string password_;
};

TEST_F(CredentialStoreKeyringTest, CliPasswordsComeFromTheKeyringOnceStored) {
    // HARBOLINTH_PASSWORD is passed to this run only; every later Run in the case has none.
    const CliResult added = home_.Run(
        {"account", "add", address_, "--pop3", env_.host + ":" + std::to_string(env_.pop3sPort),
         "--smtp", env_.host + ":" + std::to_string(env_.smtpsPort), "--ssl"},
        {"HARBOLINTH_PASSWORD=" + password_});
    ASSERT_EQ(added.status, 0) << added.err;
    // Adding must not print the password-not-saved text, and `account list` must show the
    // saved-password mark.
    EXPECT_EQ(added.err.find("没有保存"), std::string::npos) << added.err;
    EXPECT_NE(home_.Run({"account", "list"}).out.find("已保存密码"), std::string::npos);

    // No password in the environment and no terminal: the keyring's is the one used.
    const CliResult listed = home_.Run({"ls"});
    EXPECT_EQ(listed.status, 0) << listed.err;

    // The proxy password is also given to this single run, so the following `ls` through the proxy
    // can only get it from the keyring.
    const CliResult proxy =
        home_.Run({"proxy", "set", "socks5", "--server", env_.proxyHost, "--port",
                   std::to_string(env_.socksAuthPort), "--user", env_.proxyUser},
                  {"HARBOLINTH_PROXY_PASSWORD=" + env_.proxyPassword});
    ASSERT_EQ(proxy.status, 0) << proxy.err;
    const CliResult proxied = home_.Run({"ls"});
    EXPECT_EQ(proxied.status, 0) << "the proxy's password came from the keyring too: "
                                 << proxied.err;
    // The proxy is switched off before the account is removed.
    ASSERT_EQ(home_.Run({"proxy", "set", "none"}).status, 0);

    ASSERT_EQ(home_.Run({"account", "remove", address_}).status, 0);
    std::string stored;
    // ReadCredential must report kCredentialNotFound for the address, so the stored account
    // password went away with the account.
    EXPECT_EQ(platform::CredentialStore("UserHarbolinth").ReadCredential(address_, stored),
              platform::kCredentialNotFound)
        << "removing the account forgets its password";
    // The proxy entry is deleted directly, leaving the shared throwaway keyring without it; the
    // result of the call is not checked.
    platform::CredentialStore("ProxyHarbolinth").DeleteCredential(env_.proxyUser);
}

}  // namespace
}  // namespace harbolinth::test
