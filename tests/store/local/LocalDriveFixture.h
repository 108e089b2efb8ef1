/*
 * Builds a temporary home, desktop, documents folder and fake mounts in SetUp, points HOME and
 * XDG_CONFIG_HOME at it, and restores both in TearDown. Drive creates a ShellFolderTreeStoreRemote
 * over a path cache read from the environment on first use, so a test must change the home before
 * its first Drive call. ListContainers and ListItems start a call, wait for it, and copy the
 * payload into plain values. They keep the start result and the wait result apart, so a test can
 * tell a refused start from a failed call.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/TextCodec.h"
#include "store/ContainerListing.h"
#include "store/ItemListing.h"
#include "store/local/ShellFolderTreeStoreRemote.h"
#include "store/local/ShellPathCache.h"

namespace harbolinth {

// A throwaway home under /tmp with its own desktop ("桌面") and documents ("文档")
// folders named in its user-dirs.dirs, HOME and XDG_CONFIG_HOME pointing at it for the
// test, and a mount table of its own: the real "/" plus two folders of the home's
// sandbox posing as mounted file systems, both named "data".
class LocalDriveFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the XXXXXX in place, so the pattern must be a writable array. An
        // ASSERT failure in SetUp keeps the test body from running.
        char pattern[] = "/tmp/harbolinth-local-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        base_ = made;
        home_ = base_ + "/home";
        desktop_ = home_ + "/桌面";
        documents_ = home_ + "/文档";
        mount_ = base_ + "/mnt/data";
        otherMount_ = base_ + "/other/data";
        for (const auto& folder : {desktop_, documents_, mount_, otherMount_}) MakeFolder(folder);
        // The entries keep a literal $HOME, which resolves against the HOME set below.
        Write(home_ + "/.config/user-dirs.dirs",
              "XDG_DESKTOP_DIR=\"$HOME/桌面\"\nXDG_DOCUMENTS_DIR=\"$HOME/文档\"\n");
        // Lines follow the /proc/self/mountinfo layout. Both fake mounts name 28, the "/" entry,
        // as their parent. The mkdtemp paths contain no spaces, which this space-separated format
        // would otherwise need escaped.
        mountInfo_ = Write(base_ + "/mountinfo",
                           "22 28 0:21 / /proc rw - proc proc rw\n"
                           "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
                           "40 28 8:1 / " +
                               mount_ +
                               " rw shared:7 - ext4 /dev/sdb1 rw\n"
                               "41 28 8:2 / " +
                               otherMount_ + " rw - ext4 /dev/sdc1 rw\n");
        // SaveAndSet records the earlier value before overwriting it, so TearDown can put it back.
        SaveAndSet("HOME", home_);
        SaveAndSet("XDG_CONFIG_HOME", home_ + "/.config");
    }

    void TearDown() override {
        // The drive goes first, before the environment it was built from is restored and its
        // folders are deleted.
        drive_.reset();
        for (const auto& [name, value] : savedEnvironment_) {
            // Variables that were unset before the test are unset again rather than set to an
            // empty value.
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(base_, ignored);
    }

    // The path cache over the home as it is now (the cache is never refreshed).
    std::shared_ptr<const ShellPathCache> BuildCache(const std::string& mountInfo = {}) {
        platform::ShellNamespace shell = platform::ShellNamespace::FromEnvironment();
        // An empty argument selects the fixture's own mountinfo file.
        shell.mountInfoPath = mountInfo.empty() ? mountInfo_ : mountInfo;
        return std::make_shared<const ShellPathCache>(std::move(shell));
    }

    ShellFolderTreeStoreRemote& Drive() {
        if (!drive_) {
            cache_ = BuildCache();
            drive_ = std::make_unique<ShellFolderTreeStoreRemote>(false, cache_);
        }
        return *drive_;
    }

    static std::string Write(const std::string& path, const std::string& contents = "") {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // Parent folders are created first, and binary mode writes the contents byte for byte. The
        // path is returned so it can be stored directly, as mountInfo_ is.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    static std::string MakeFolder(const std::string& path) {
        std::filesystem::create_directories(path);
        return path;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static bool Exists(const std::string& path) {
        // symlink_status makes a dangling symbolic link count as existing.
        return std::filesystem::exists(std::filesystem::symlink_status(path));
    }
    static std::u16string U(const std::string& utf8) { return platform::Utf8ToUtf16(utf8); }
    static std::string N(const std::u16string& utf16) { return platform::Utf16ToUtf8(utf16); }

    static ContainerInfo Folder(const std::u16string& path) {
        ContainerInfo info;
        info.path = path;
        // Expects folder paths ending in '/'. For example, "/a/b/" gives end 4, slash 2 and name
        // "b", while "/" gives an empty name.
        const size_t end = path.size() > 1 ? path.size() - 1 : path.size();
        const size_t slash = path.rfind(u'/', end - 1);
        info.name = slash == std::u16string::npos ? path : path.substr(slash + 1, end - slash - 1);
        return info;
    }
    static ItemInfo File(const std::u16string& path, bool incomplete = false) {
        ItemInfo info;
        info.path = path;
        // For example, "/a/f.txt" gives the name "f.txt".
        info.name = path.substr(path.rfind(u'/') + 1);
        info.incomplete = incomplete;
        return info;
    }

    // Waits for a call; its outcome as a caller reads it.
    static HRESULT Finish(ITreeStoreRemote::Out& call) {
        // An empty call means the start failed. Otherwise the wait is unbounded and the
        // caller-visible Outcome is returned.
        if (!call) return E_UNEXPECTED;
        call->Wait(kWaitForever);
        return call->Outcome();
    }

    struct Listing {
        HRESULT result = E_UNEXPECTED;
        std::vector<ContainerInfo> containers;
        // -1 remains when no listing payload was obtained, even if result shows success.
        int32_t itemCount = -1;
        std::vector<std::string> Names() const {
            std::vector<std::string> names;
            for (const auto& c : containers) names.push_back(N(c.name));
            return names;
        }
    };
    Listing ListContainers(const std::u16string& path) {
        Listing listing;
        ITreeStoreRemote::Out call;
        // The start result is checked before waiting. The payload's containers are copied out by
        // value, so the listing stays valid after the call object goes.
        listing.result = Drive().ListSubContainersAndItemCount(Folder(path), call);
        if (Succeeded(listing.result)) listing.result = Finish(call);
        if (Failed(listing.result)) return listing;
        auto payload = call->TakePayload<ContainerListing>();
        if (!payload) return listing;
        for (const auto& c : payload->containers) listing.containers.push_back(c->info);
        listing.itemCount = payload->itemCount;
        return listing;
    }

    struct Items {
        HRESULT result = E_UNEXPECTED;
        std::vector<ItemInfo> items;
        std::vector<std::string> Names() const {
            std::vector<std::string> names;
            for (const auto& i : items) names.push_back(N(i.name));
            return names;
        }
    };
    Items ListItems(const std::u16string& path, int32_t start, int32_t count) {
        Items items;
        ITreeStoreRemote::Out call;
        // Works like ListContainers, but for a page of items.
        items.result = Drive().ListSubItems(Folder(path), start, count, 1, call);
        if (Succeeded(items.result)) items.result = Finish(call);
        if (Failed(items.result)) return items;
        auto payload = call->TakePayload<ItemListing>();
        if (!payload) return items;
        for (const auto& i : payload->items) items.items.push_back(i->info);
        return items;
    }

    std::string base_, home_, desktop_, documents_, mount_, otherMount_, mountInfo_;
    std::shared_ptr<const ShellPathCache> cache_;
    std::unique_ptr<ShellFolderTreeStoreRemote> drive_;

private:
    void SaveAndSet(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        savedEnvironment_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    // Holds pairs in the order they were set, with nullopt for variables that did not exist.
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment_;
};

}  // namespace harbolinth
