/*
 * Keeps one process-wide list of destinations that bypass the proxy, filled by AddList from
 * comma-separated text and queried by IsDirect. ParseEntry turns each item into either a masked
 * IPv4 network or a lower-case host-name suffix. Matches tests one entry against a host, and
 * IsDirect walks the entries in insertion order, so the first match decides. A mutex guards the
 * vector, so AddList, IsDirect, Size and Clear may run on different threads.
 */
#include "mail/net/DirectTable.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "mail/net/SocketIo.h"

namespace harbolinth {
namespace {

std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Accepts a dotted mask as it stands, or a prefix length of one or two digits from 0 to 32.
// Example: "24" gives 0xFFFFFF00 in host order, stored through htonl.
bool ParseMask(std::string_view text, in_addr_t& mask) {
    in_addr dotted{};
    if (text.find('.') != std::string_view::npos) {
        if (!netio::ParseIPv4(std::string(text), dotted)) return false;
        mask = dotted.s_addr;
        return true;
    }
    if (text.empty() || text.size() > 2) return false;
    int bits = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        bits = bits * 10 + (c - '0');
    }
    if (bits > 32) return false;
    // Zero bits needs its own case because shifting a 32-bit value by 32 is undefined.
    mask = bits == 0 ? 0 : htonl(0xFFFFFFFFu << (32 - bits));
    return true;
}

}  // namespace

DirectTable& DirectTable::Shared() {
    static DirectTable table;
    return table;
}

bool DirectTable::ParseEntry(std::string_view text, Entry& entry) {
    text = Trim(text);
    if (!text.empty() && text.front() == '!') {
        entry.negated = true;
        text = Trim(text.substr(1));
    }
    if (text.empty()) return false;
    const size_t slash = text.find('/');
    in_addr address{};
    if (netio::ParseIPv4(std::string(text.substr(0, slash)), address)) {
        entry.isAddress = true;
        entry.mask = 0xFFFFFFFFu;
        if (slash != std::string_view::npos && !ParseMask(text.substr(slash + 1), entry.mask)) {
            return false;
        }
        entry.address = address.s_addr & entry.mask;
        return true;
    }
    // A slash after a name is an error; "*.example.com" and ".example.com" both end up as the
    // suffix "example.com".
    if (slash != std::string_view::npos) return false;
    if (text.substr(0, 2) == "*.") text.remove_prefix(2);
    if (!text.empty() && text.front() == '.') text.remove_prefix(1);
    if (text.empty()) return false;
    entry.suffix = Lower(text);
    return true;
}

void DirectTable::AddList(std::string_view list) {
    std::lock_guard lock(mutex_);
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        Entry entry;
        if (!ParseEntry(item, entry)) continue;
        // Entries count as equal only when every field matches, so "!a.com" and "a.com" are both
        // kept.
        if (std::find(entries_.begin(), entries_.end(), entry) != entries_.end()) continue;
        // Once the table is at capacity, the rest of the list is dropped too, not only this entry.
        if (entries_.size() >= kCapacity) {
            std::fprintf(stderr, "ERROR: direct address table is full!\n");
            return;
        }
        entries_.push_back(std::move(entry));
    }
}

bool DirectTable::Matches(const Entry& entry, const std::string& host, bool hostIsAddress,
                          in_addr_t hostAddress) {
    if (entry.isAddress) return hostIsAddress && (hostAddress & entry.mask) == entry.address;
    if (hostIsAddress) return false;
    if (host.size() < entry.suffix.size()) return false;
    if (host.compare(host.size() - entry.suffix.size(), entry.suffix.size(), entry.suffix) != 0) {
        return false;
    }
    // Only at a label boundary: "example.com" covers "mail.example.com", not "badexample.com".
    return host.size() == entry.suffix.size() || host[host.size() - entry.suffix.size() - 1] == '.';
}

bool DirectTable::IsDirect(const std::string& host) const {
    in_addr address{};
    const bool isAddress = netio::ParseIPv4(host, address);
    // The host is lowered once here because suffixes are stored in lower case.
    const std::string lower = Lower(host);
    std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_) {
        // A matching negated entry ends the search with false, so an earlier "!mail.example.com"
        // keeps that host on the proxy despite a later "example.com".
        if (Matches(entry, lower, isAddress, address.s_addr)) return !entry.negated;
    }
    return false;
}

size_t DirectTable::Size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void DirectTable::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace harbolinth
