/*
 * Tests CredentialMap when no Secret Service can be reached. Passwords then go to an in-process
 * store that every map of the same prefix shares and that maps of another prefix do not see. It
 * also tests how ProxyCredential moves a proxy password to a new user name and picks the user to
 * show. Both tests depend on the environment set during static initialization, before any test
 * body runs.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/CredentialMap.h"
#include "config/ProxyCredential.h"

namespace harbolinth {
namespace {

// This binary never has a Secret Service: its session bus is a socket that does not exist.
// Set before anything reaches for the bus, which a process does only once.
const bool kNoSessionBus = [] {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/harbolinth-test-bus", 1);
    ::unsetenv("DISPLAY");
    // The tests assert on this value, which ties them to the initializer having run.
    return true;
}();

bool Contains(const std::vector<std::string>& list, const std::string& entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
}

TEST(CredentialMapTest, WithoutAServicePasswordsLiveInMemoryForThisRunOnly) {
    ASSERT_TRUE(kNoSessionBus);
    CredentialMap accounts(CredentialMap::kAccountPrefix);
    // kKeptForThisRun, not S_OK, tells the caller the password is held only in memory.
    EXPECT_EQ(accounts.StoreCredential("mem@example.org", "secret"),
              CredentialMap::kKeptForThisRun);
    // The notice is consumed by taking it and is process-wide, so this holds only if nothing
    // stored a credential earlier in the run.
    EXPECT_TRUE(CredentialMap::TakeNotRememberedNotice());
    EXPECT_EQ(accounts.StoreCredential("mem2@example.org", "other"),
              CredentialMap::kKeptForThisRun);
    EXPECT_FALSE(CredentialMap::TakeNotRememberedNotice()) << "said once per run";

    // Another map of the same prefix, as the next opening of the dialog makes, sees them.
    CredentialMap again(CredentialMap::kAccountPrefix);
    std::string password;
    EXPECT_EQ(again.ReadCredential("mem@example.org", password), S_OK);
    EXPECT_EQ(password, "secret");
    std::vector<std::string> users;
    EXPECT_EQ(again.ListCredentialUsers(users), S_OK);
    EXPECT_TRUE(Contains(users, "mem@example.org"));
    EXPECT_TRUE(Contains(users, "mem2@example.org"));

    CredentialMap proxies(CredentialMap::kProxyPrefix);
    // The proxy prefix does not see account entries; a name that is not found reads as
    // kCredentialServiceMissing.
    EXPECT_EQ(proxies.ReadCredential("mem@example.org", password),
              platform::kCredentialServiceMissing);

    // Deleting through one map removes the entry for all maps of the prefix, so a second delete
    // finds nothing.
    EXPECT_EQ(again.DeleteCredential("mem@example.org"), S_OK);
    EXPECT_EQ(accounts.ReadCredential("mem@example.org", password),
              platform::kCredentialServiceMissing);
    EXPECT_EQ(accounts.DeleteCredential("mem@example.org"), platform::kCredentialServiceMissing);
    // An empty user name is refused before anything is stored.
    EXPECT_EQ(accounts.StoreCredential("", "x"), E_INVALIDARG);
}

TEST(ProxyCredentialTest, ConfirmingMovesThePasswordToTheNewUserAndOpeningFindsIt) {
    CredentialMap proxies(CredentialMap::kProxyPrefix);
    ProxySettings settings;
    settings.userName = "old-user";
    settings.password = "old";
    ASSERT_TRUE(Succeeded(ProxyCredential::Store(proxies, "", settings)));
    settings.userName = "new-user";
    settings.password = "new";
    // Passing "old-user" as the previous name stores the password under new-user and removes
    // old-user's entry, as the list check below shows.
    ASSERT_TRUE(Succeeded(ProxyCredential::Store(proxies, "old-user", settings)));
    // An entry with an empty password is added after the others, so that Read must skip it.
    ASSERT_TRUE(Succeeded(proxies.StoreCredential("zz-no-password", "")));

    std::vector<std::string> users;
    ASSERT_EQ(proxies.ListCredentialUsers(users), S_OK);
    EXPECT_FALSE(Contains(users, "old-user"));

    ProxySettings opened;
    EXPECT_EQ(ProxyCredential::Read(proxies, opened), S_OK);
    EXPECT_EQ(opened.userName, "new-user") << "the last user with a non-empty password";
    EXPECT_EQ(opened.password, "new");

    ProxySettings unnamed;
    // Without a user name, Store does nothing and returns S_FALSE; new-user's password is still
    // readable afterwards.
    EXPECT_EQ(ProxyCredential::Store(proxies, "new-user", unnamed), S_FALSE);
    std::string password;
    EXPECT_EQ(proxies.ReadCredential("new-user", password), S_OK)
        << "nothing happens without a name";
}

}  // namespace
}  // namespace harbolinth
