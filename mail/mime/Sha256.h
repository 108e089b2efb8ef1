#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace harbolinth {

// SHA-256 (FIPS 180-4) of bytes that come in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(std::string_view bytes);
    // 64 lower-case hex digits; the object starts afresh afterwards.
    std::string HexDigest();

    // Asked between pieces of a long read: true ends it (with an empty digest).
    using Stop = std::function<bool()>;

    // The digest of bytes held in memory.
    static std::string Of(std::string_view bytes);
    // The digest of a whole file, read in pieces; empty when it cannot be read.
    static std::string OfFile(const std::string& path, const Stop& stop = {});
    // The digest of the files one after the other; empty when one cannot be read.
    static std::string OfFiles(const std::vector<std::string>& paths, const Stop& stop = {});
    // Whether text is a digest as HexDigest writes it (any letter case accepted).
    static bool IsHexDigest(std::string_view text);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace harbolinth
