#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/SettingsFolders.h"
#include "platform/Clock.h"
#include "platform/ThreadPool.h"
#include "store/PartFileList.h"
#include "store/local/DownloadCompletion.h"
#include "store/local/DownloadParts.h"
#include "tests/store/local/LocalDriveFixture.h"
#include "transform/ArchiverDriver.h"

namespace harbolinth {

// A logged-in local drive over the throwaway home of LocalDriveFixture: blocks of 5 MB,
// the real 7-Zip, the account's "Temp" under the home's data folder, and a password prompt
// that gives the answers a test scripts.
class TransferFixture : public LocalDriveFixture {
protected:
    static constexpr const char16_t* kAddress = u"tester@harbolinth.test";
    static constexpr int32_t kBlockMb = 5;
    static constexpr uint64_t kBlockBytes = kBlockMb * 1024 * 1024;

    ~TransferFixture() override { drive_.reset(); }

    void SetUp() override {
        LocalDriveFixture::SetUp();
        cache_ = BuildCache();
        drive_ = std::make_unique<ShellFolderTreeStoreRemote>(false, cache_, pool_);
        ASSERT_EQ(archiver_.Locate(), 0) << "7-Zip (7zz or 7z) must be on PATH";
        folders_ = std::make_unique<SettingsFolders>(home_ + "/.config/Harbolinth",
                                                     home_ + "/.local/share/Harbolinth");
        Drive().SetVolumeSize(kBlockMb);
        Drive().SetArchiver(&archiver_);
        ASSERT_EQ(Drive().SetAccount(kAddress, *folders_), S_OK);
        temp_ = Drive().GetWorkingFolder();
        ASSERT_FALSE(temp_.empty());
    }

    void TearDown() override {
        drive_.reset();
        // Workers that end here free what OpenSSL keeps per thread; the process-wide pool's
        // would outlive OpenSSL's own clean-up at exit and show as leaks.
        pool_.Shutdown();
        LocalDriveFixture::TearDown();
    }

    // Answers the prompt from the list, in order: a password, or nullopt to decline.
    void ScriptPasswords(std::vector<std::optional<std::string>> answers) {
        {
            std::lock_guard lock(promptMutex_);
            answers_ = std::move(answers);
            asked_.clear();
        }
        Drive().SetPasswordPrompt([this](const std::u16string& name, std::string& password) {
            std::lock_guard lock(promptMutex_);
            asked_.push_back(N(name));
            if (asked_.size() > answers_.size() || !answers_[asked_.size() - 1]) return false;
            password = *answers_[asked_.size() - 1];
            return true;
        });
    }
    std::vector<std::string> Asked() {
        std::lock_guard lock(promptMutex_);
        return asked_;
    }

    // Bytes that do not compress, so that volume sizes are predictable.
    static std::string SampleBytes(size_t size, uint32_t seed = 7) {
        std::string bytes(size, '\0');
        for (auto& byte : bytes) {
            seed = seed * 1103515245u + 12345u;
            byte = static_cast<char>(seed >> 16);
        }
        return bytes;
    }

    // A file on the desktop as the local listing shows it.
    ItemInfo DesktopFile(const std::string& name, const std::string& bytes) {
        Write(desktop_ + "/" + name, bytes);
        ItemInfo item = File(U("/" + name));
        item.size = bytes.size();
        item.encrypted = name.ends_with(".lock") ? 1 : 0;
        return item;
    }

    HRESULT OpenItem(const ItemInfo& item, std::vector<std::string>& parts) {
        parts.clear();
        ITreeStoreRemote::Out call;
        HRESULT hr = Drive().OpenItem(item, 0, call);
        if (Failed(hr)) return hr;
        hr = Finish(call);
        if (auto list = call->TakePayload<PartFileList>()) parts = list->files;
        return hr;
    }

    // A download target below the desktop, as the transfer job hands it over.
    static ItemInfo Download(const std::string& target, size_t partCount, int32_t packed = 0,
                             int32_t encrypted = 0) {
        ItemInfo item = File(U("/" + target), true);
        item.packed = packed;
        item.encrypted = encrypted;
        for (size_t k = 0; k < partCount; ++k) {
            item.parts[static_cast<int32_t>(k)] = static_cast<int32_t>(k + 1);
        }
        return item;
    }

    HRESULT WriteItem(ItemInfo item, int32_t part) {
        item.sequence = part;
        ITreeStoreRemote::Out call;
        const HRESULT hr = Drive().WriteItem(item, u"", part, 0, call);
        return Succeeded(hr) ? Finish(call) : hr;
    }

    HRESULT CompleteItem(const ItemInfo& item, int32_t overwrite = 0) {
        ITreeStoreRemote::Out call;
        const HRESULT hr = Drive().CompleteItem(item, overwrite, call);
        if (Failed(hr)) return hr;
        const HRESULT outcome = Finish(call);
        return Failed(outcome) ? outcome : call->PayloadCode();
    }

    // target: a path below the desktop, "a.txt" or "folder/a.txt".
    std::string DesktopPath(const std::string& target) const { return desktop_ + "/" + target; }
    // Where WriteItem puts part `part` of the download of item (by default the one
    // Download(target, ...) makes, plain or with packed set) to target.
    std::string PartFile(const std::string& target, int32_t part, int32_t packed = 0) const {
        return PartFile(target, Download(target, 0, packed), part);
    }
    std::string PartFile(const std::string& target, const ItemInfo& item, int32_t part) const {
        return DownloadParts(temp_, DesktopPath(target), item).PathOf(part);
    }
    // The working folder without the parts that unfinished downloads keep there.
    std::vector<std::string> WorkingEntries() const {
        std::vector<std::string> names = Entries(temp_);
        std::erase_if(names, [](const std::string& name) {
            return DownloadParts::IsPartsFolder(name);
        });
        return names;
    }

    // Puts the fetched parts of a download (a path below the desktop) where WriteItem leaves
    // them, decoded: mode 0 parts carry the file itself, packed ones the volumes.
    void PutParts(const std::string& target, const std::vector<std::string>& contents,
                  int32_t mode) {
        std::filesystem::create_directories(
            std::filesystem::path(PartFile(target, 0, mode != 0 ? 1 : 0)).parent_path());
        for (size_t k = 0; k < contents.size(); ++k) {
            Write(PartFile(target, static_cast<int32_t>(k), mode != 0 ? 1 : 0), contents[k]);
        }
    }
    void PutVolumes(const std::string& target, const std::vector<std::string>& volumes,
                    int32_t mode) {
        std::vector<std::string> contents;
        for (const auto& volume : volumes) contents.push_back(Read(volume));
        PutParts(target, contents, mode);
    }

    // Everything in a folder, hidden entries included.
    static std::vector<std::string> Entries(const std::string& folder) {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    static uint64_t ModifiedFileTime(const std::string& path) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) return 0;
        return platform::FileTimeFromUnix(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
    }

    platform::ThreadPool pool_{4};
    ArchiverDriver archiver_;
    std::unique_ptr<SettingsFolders> folders_;
    std::string temp_;

private:
    std::mutex promptMutex_;
    std::vector<std::optional<std::string>> answers_;
    std::vector<std::string> asked_;
};

}  // namespace harbolinth
