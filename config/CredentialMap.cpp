/*
 * Wraps a platform CredentialStore so that passwords fall back to a process-wide map when the
 * service is unavailable. Every call tries the service and reads or updates the map by (prefix,
 * user) around it. A shared atomic flag records that a password was kept only in memory, so the
 * caller can say so once.
 */
#include "config/CredentialMap.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace harbolinth {

namespace {

// Passwords of this run that the service could not take, by prefix and user name.
class RunMemory {
public:
    // insert_or_assign replaces an earlier password for the same key, so the newest failed store
    // wins.
    void Put(const std::string& prefix, std::string_view user, std::string_view password) {
        std::lock_guard lock(mutex_);
        passwords_.insert_or_assign({prefix, std::string(user)}, std::string(password));
    }
    bool Get(const std::string& prefix, std::string_view user, std::string& password) const {
        std::lock_guard lock(mutex_);
        const auto found = passwords_.find({prefix, std::string(user)});
        if (found == passwords_.end()) return false;
        password = found->second;
        return true;
    }
    bool Erase(const std::string& prefix, std::string_view user) {
        std::lock_guard lock(mutex_);
        return passwords_.erase({prefix, std::string(user)}) > 0;
    }
    std::vector<std::string> Users(const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> users;
        for (const auto& [key, password] : passwords_) {
            if (key.first == prefix) users.push_back(key.second);
        }
        return users;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> passwords_;
};

// Created on first use and shared by every CredentialMap in the process, so a password kept by one
// instance is read by another with the same prefix.
RunMemory& Memory() {
    static RunMemory memory;
    return memory;
}

// Moves only forward: from none, to due when a password is first kept in memory, to given when the
// caller takes it.
enum NoticeState : int { kNoNotice, kNoticeDue, kNoticeGiven };
std::atomic<int> notice{kNoNotice};

}  // namespace

CredentialMap::CredentialMap(std::string_view prefix, uint32_t probeTimeoutMs)
    : store_(std::string(prefix), probeTimeoutMs) {}

HRESULT CredentialMap::StoreCredential(std::string_view user, std::string_view password) {
    const HRESULT stored = store_.StoreCredential(user, password);
    if (Succeeded(stored)) {
        // Drops any copy kept earlier in this run, so a later service failure cannot bring back a
        // replaced password.
        Memory().Erase(store_.GetPrefix(), user);
        return stored;
    }
    if (!platform::CredentialStore::IsUnavailable(stored)) return stored;
    Memory().Put(store_.GetPrefix(), user, password);
    int expected = kNoNotice;
    // Changes only from kNoNotice, so once the notice is due or given, later fallbacks leave it
    // alone.
    notice.compare_exchange_strong(expected, kNoticeDue);
    return kKeptForThisRun;
}

HRESULT CredentialMap::ReadCredential(std::string_view user, std::string& password) {
    const HRESULT read = store_.ReadCredential(user, password);
    // An empty user name is refused outright. Any other failure, not-found included, falls back to
    // the memory.
    if (Succeeded(read) || read == E_INVALIDARG) return read;
    return Memory().Get(store_.GetPrefix(), user, password) ? S_OK : read;
}

HRESULT CredentialMap::DeleteCredential(std::string_view user) {
    // The memory copy goes first, so it is removed even when the service call fails.
    const bool inMemory = Memory().Erase(store_.GetPrefix(), user);
    const HRESULT deleted = store_.DeleteCredential(user);
    if (Succeeded(deleted) || deleted == E_INVALIDARG) return deleted;
    return inMemory ? S_OK : deleted;
}

HRESULT CredentialMap::ListCredentialUsers(std::vector<std::string>& users) {
    std::vector<std::string> found;
    const HRESULT listed = store_.ListCredentialUsers(found);
    // An unavailable service counts as an empty list. The caller's vector is appended to, not
    // cleared.
    if (Failed(listed) && !platform::CredentialStore::IsUnavailable(listed)) return listed;
    for (std::string& user : Memory().Users(store_.GetPrefix())) {
        if (std::find(found.begin(), found.end(), user) != found.end()) continue;
        found.push_back(std::move(user));
    }
    users.insert(users.end(), found.begin(), found.end());
    return S_OK;
}

bool CredentialMap::TakeNotRememberedNotice() {
    int expected = kNoticeDue;
    return notice.compare_exchange_strong(expected, kNoticeGiven);
}

}  // namespace harbolinth
