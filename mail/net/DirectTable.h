#pragma once

#include <netinet/in.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace harbolinth {

// Destinations the relay reaches without the proxy: dotted IPv4 addresses with an optional
// "/prefix" or "/dotted mask", and host-name suffixes ("*." or "." in front is ignored);
// "!" in front negates. The first entry that matches decides.
class DirectTable {
public:
    static constexpr size_t kCapacity = 256;

    // The table every relay of the process shares.
    static DirectTable& Shared();

    // Adds the entries of a comma-separated list; an entry already present is not added
    // twice. Entries beyond the capacity are dropped with "direct address table is full!".
    void AddList(std::string_view list);
    // True when host (a name, or a dotted address) is to be reached directly.
    bool IsDirect(const std::string& host) const;

    size_t Size() const;
    void Clear();

private:
    struct Entry {
        bool negated = false;
        bool isAddress = false;
        in_addr_t address = 0;  // network order, already masked
        in_addr_t mask = 0;     // network order
        std::string suffix;     // lower case

        bool operator==(const Entry&) const = default;
    };

    static bool ParseEntry(std::string_view text, Entry& entry);
    static bool Matches(const Entry& entry, const std::string& host, bool hostIsAddress,
                        in_addr_t hostAddress);

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace harbolinth
