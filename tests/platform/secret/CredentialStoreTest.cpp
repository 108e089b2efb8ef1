/*
 * Tests CredentialStore, which keeps user and password pairs under a prefix in the Secret Service
 * through libsecret. The keyring tests store, read, list and delete through two stores with
 * different prefixes, remove what they add, and run only when the environment marks a throwaway
 * keyring. The argument test needs no service. The no-service tests run a probe program as a child
 * against a missing bus, an empty private dbus-daemon, or a bus whose name owner never answers,
 * and compare the code it prints.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process/ChildProcess.h"
#include "platform/secret/CredentialStore.h"

// GIO of Debian 12 loses a few bytes for every item proxy libsecret makes while searching
// (allocated in g_async_initable_new_async on behalf of secret_item_new_for_dbus_path); the
// items themselves are released. GLib has no frame pointers, so the stacks are only deep
// enough to match with the slow unwinder. Read by sanitized builds only.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions() {
    // Each line is one suppression; a leak whose stack holds this function is not reported.
    return "leak:secret_item_new_for_dbus_path\n";
}

namespace harbolinth::platform {
namespace {

bool EnvironmentFlag(const char* name) {
    const char* value = std::getenv(name);
    // Only the exact value 1 counts; unset, empty or any other text gives false.
    return value && std::string(value) == "1";
}

bool Contains(const std::vector<std::string>& list, const std::string& entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
}

// Runs against the throwaway keyring that tests/keyring/with-keyring.sh provides, never
// against a desktop's own.
class CredentialStoreKeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With the require flag a missing keyring fails the test instead of skipping it, and a
        // failure in SetUp keeps the test body from running.
        if (EnvironmentFlag("HARBOLINTH_TEST_KEYRING")) return;
        if (EnvironmentFlag("HARBOLINTH_REQUIRE_KEYRING")) {
            FAIL() << "no throwaway keyring: run under tests/keyring/with-keyring.sh";
        }
        GTEST_SKIP() << "needs tests/keyring/with-keyring.sh";
    }

    // Both prefixes share one keyring; the prefix test shows their items stay apart.
    CredentialStore accounts_{"UserHarbolinth"};
    CredentialStore proxies_{"ProxyHarbolinth"};
};

TEST_F(CredentialStoreKeyringTest, StoresReadsListsAndDeletes) {
    const std::string first = "first@store.example";
    const std::string second = "second@store.example";
    // The passwords contain a colon, spaces and non-ASCII text, so those must survive the round
    // trip.
    ASSERT_EQ(accounts_.StoreCredential(first, "pass:word one"), S_OK);
    ASSERT_EQ(accounts_.StoreCredential(second, "密码 ünïcode"), S_OK);

    std::string password;
    EXPECT_EQ(accounts_.ReadCredential(first, password), S_OK);
    EXPECT_EQ(password, "pass:word one");
    EXPECT_EQ(accounts_.ReadCredential(second, password), S_OK);
    EXPECT_EQ(password, "密码 ünïcode");

    std::vector<std::string> users;
    ASSERT_EQ(accounts_.ListCredentialUsers(users), S_OK);
    EXPECT_TRUE(Contains(users, first));
    EXPECT_TRUE(Contains(users, second));

    EXPECT_EQ(accounts_.DeleteCredential(first), S_OK);
    EXPECT_EQ(accounts_.ReadCredential(first, password), kCredentialNotFound);
    EXPECT_EQ(accounts_.DeleteCredential(first), kCredentialNotFound);
    // Cleared before listing again so the check sees only the new listing.
    users.clear();
    ASSERT_EQ(accounts_.ListCredentialUsers(users), S_OK);
    EXPECT_FALSE(Contains(users, first));
    EXPECT_TRUE(Contains(users, second));
    EXPECT_EQ(accounts_.DeleteCredential(second), S_OK);
}

TEST_F(CredentialStoreKeyringTest, StoringAUserAgainReplacesThePassword) {
    const std::string user = "again@store.example";
    ASSERT_EQ(accounts_.StoreCredential(user, "old"), S_OK);
    ASSERT_EQ(accounts_.StoreCredential(user, "new"), S_OK);
    std::string password;
    EXPECT_EQ(accounts_.ReadCredential(user, password), S_OK);
    EXPECT_EQ(password, "new");
    std::vector<std::string> users;
    ASSERT_EQ(accounts_.ListCredentialUsers(users), S_OK);
    // Exactly one entry shows the second store replaced the item instead of adding another.
    EXPECT_EQ(std::count(users.begin(), users.end(), user), 1);
    EXPECT_EQ(accounts_.DeleteCredential(user), S_OK);
}

TEST_F(CredentialStoreKeyringTest, PrefixesKeepTheirOwnUsersAndPasswords) {
    const std::string shared = "both@prefix.example";
    const std::string proxyOnly = "proxy-only@prefix.example";
    ASSERT_EQ(accounts_.StoreCredential(shared, "account password"), S_OK);
    ASSERT_EQ(proxies_.StoreCredential(shared, "proxy password"), S_OK);
    ASSERT_EQ(proxies_.StoreCredential(proxyOnly, "x"), S_OK);

    std::string password;
    EXPECT_EQ(accounts_.ReadCredential(shared, password), S_OK);
    EXPECT_EQ(password, "account password");
    EXPECT_EQ(proxies_.ReadCredential(shared, password), S_OK);
    EXPECT_EQ(password, "proxy password");
    EXPECT_EQ(accounts_.ReadCredential(proxyOnly, password), kCredentialNotFound);

    std::vector<std::string> accountUsers;
    ASSERT_EQ(accounts_.ListCredentialUsers(accountUsers), S_OK);
    EXPECT_TRUE(Contains(accountUsers, shared));
    EXPECT_FALSE(Contains(accountUsers, proxyOnly));

    EXPECT_EQ(proxies_.DeleteCredential(shared), S_OK);
    EXPECT_EQ(accounts_.ReadCredential(shared, password), S_OK) << "the other prefix's item stays";
    EXPECT_EQ(accounts_.DeleteCredential(shared), S_OK);
    EXPECT_EQ(proxies_.DeleteCredential(proxyOnly), S_OK);
}

TEST(CredentialStoreArgumentTest, RefusesEmptyUserNamesAndZeroBytesBeforeAskingAnyone) {
    const CredentialStore store("UserHarbolinth");
    std::string password;
    EXPECT_EQ(store.StoreCredential("", "pw"), E_INVALIDARG);
    // Built with a length of 3 so the string keeps its zero byte; the pointer-only constructor
    // would stop at it.
    EXPECT_EQ(store.StoreCredential("a@b", std::string("p\0w", 3)), E_INVALIDARG);
    EXPECT_EQ(store.ReadCredential("", password), E_INVALIDARG);
    EXPECT_EQ(store.DeleteCredential(""), E_INVALIDARG);
}

// Without a usable service every call comes back at once with an error of its own. Each case
// runs the calls in a helper process, since a process keeps the first session bus it reached.
class CredentialStoreWithoutServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/harbolinth-secret-test.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        scratch_ = pattern;
    }
    void TearDown() override {
        silentOwner_.Kill();
        bus_.Kill();
        std::error_code ignored;
        // The error_code form keeps a failed removal from throwing inside TearDown.
        std::filesystem::remove_all(scratch_, ignored);
    }

    // A session bus of our own on which nothing provides or can start the Secret Service.
    void StartEmptyBus() {
        const std::string config = scratch_ + "/bus.conf";
        // Listens on a socket in the scratch folder and accepts only EXTERNAL authentication. Any
        // client may own any name or send anywhere. No service directory is named, so nothing can
        // be started on demand.
        std::ofstream(config) << "<busconfig><type>session</type>"
                                 "<listen>unix:dir=" << scratch_ << "</listen>"
                                 "<auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                                 "</policy></busconfig>";
        // --nofork keeps the daemon as the child that bus_ controls. --print-address=1 writes the
        // bus address to descriptor 1, where ReadOutput reads it.
        ASSERT_EQ(bus_.Start({"dbus-daemon", "--config-file=" + config, "--nofork",
                              "--print-address=1"},
                             {}),
                  0);
        std::string output;
        while (busAddress_.empty()) {
            const std::string chunk = bus_.ReadOutput(kInfinite);
            ASSERT_FALSE(chunk.empty()) << "dbus-daemon gave no address: " << output;
            output += chunk;
            // Takes the address from the first unix: to the end of its line. If that line is not
            // complete yet, the body breaks and another chunk is read. The whole output is
            // searched again each time.
            for (std::size_t start = output.find("unix:"); start != std::string::npos;) {
                const std::size_t end = output.find('\n', start);
                if (end != std::string::npos) busAddress_ = output.substr(start, end - start);
                break;
            }
        }
    }

    void StartSilentOwner() {
        ChildProcess::Options options;
        options.environment = {"DBUS_SESSION_BUS_ADDRESS=" + busAddress_};
        ASSERT_EQ(silentOwner_.Start({SECRET_PROBE, "own-silently"}, options), 0);
        std::string output;
        // Blocks until the probe reports owned, so the name is held before any call is made.
        while (output.find("owned\n") == std::string::npos) {
            const std::string chunk = silentOwner_.ReadOutput(kInfinite);
            ASSERT_FALSE(chunk.empty()) << "the silent owner failed: " << output;
            output += chunk;
        }
    }

    std::string RunProbe(const std::vector<std::string>& environment, const std::string& call,
                         const std::string& timeoutMs = "3000") {
        ChildProcess probe;
        ChildProcess::Options options;
        options.environment = environment;
        options.environment.push_back("DISPLAY");  // no X11 bus autolaunch
        // The probe gets the call, the store prefix, a user and a timeout in milliseconds. It
        // prints a code that the tests compare as text.
        if (probe.Start({SECRET_PROBE, call, "UserHarbolinth", "someone@example.org", timeoutMs},
                        options) != 0) {
            return "not started";
        }
        probe.Wait(nullptr, kInfinite);
        std::string output = probe.Output();
        // Drops one trailing newline so the printed code compares equal to the bare hex text.
        if (!output.empty() && output.back() == '\n') output.pop_back();
        return output;
    }

    std::string scratch_;
    ChildProcess bus_;
    ChildProcess silentOwner_;
    std::string busAddress_;
};

const std::vector<std::string> kCalls = {"store", "read", "delete", "list"};

TEST_F(CredentialStoreWithoutServiceTest, NoSessionBusMeansServiceMissing) {
    // The bus address names a socket that does not exist, and XDG_RUNTIME_DIR points at the empty
    // scratch folder, so neither leads to a running bus.
    const std::vector<std::string> environment = {
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + scratch_ + "/no-bus",
        "XDG_RUNTIME_DIR=" + scratch_};
    for (const std::string& call : kCalls) {
        EXPECT_EQ(RunProbe(environment, call), "80070520") << call;
    }
}

TEST_F(CredentialStoreWithoutServiceTest, ABusWithoutProviderMeansServiceMissing) {
    ASSERT_NO_FATAL_FAILURE(StartEmptyBus());
    for (const std::string& call : kCalls) {
        // Every call must give the same code here as with no bus at all, so a missing bus and a
        // missing provider are reported alike.
        EXPECT_EQ(RunProbe({"DBUS_SESSION_BUS_ADDRESS=" + busAddress_}, call), "80070520") << call;
    }
}

TEST_F(CredentialStoreWithoutServiceTest, AnOwnerThatNeverAnswersTimesOutWithinTheProbeTime) {
    ASSERT_NO_FATAL_FAILURE(StartEmptyBus());
    ASSERT_NO_FATAL_FAILURE(StartSilentOwner());
    for (const std::string& call : kCalls) {
        // The probe timeout drops to 300 ms, and every call must give this different code instead
        // of hanging.
        EXPECT_EQ(RunProbe({"DBUS_SESSION_BUS_ADDRESS=" + busAddress_}, call, "300"), "800705B4")
            << call;
    }
}

}  // namespace
}  // namespace harbolinth::platform
