/*
 * Computes SHA-256 through an OpenSSL EVP digest context. The context sits behind a private
 * Context struct whose deleter frees it. HexDigest finishes the digest and then starts the context
 * afresh, so one object can hash several inputs in turn. OfFiles streams every file through one
 * hash in 64 KiB reads, which gives the digest of the files' concatenated bytes.
 */
#include "mail/mime/Sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <vector>

namespace harbolinth {

struct Sha256::Context {
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> md{EVP_MD_CTX_new()};
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
    EVP_DigestUpdate(context_->md.get(), bytes.data(), bytes.size());
}

std::string Sha256::HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->md.get(), digest, &length);
    // Without this second init, a later Update would act on a finished context.
    EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int n = 0; n < length; ++n) {
        // The high nibble is written first, so byte 0xA5 becomes "a5".
        hex += kHex[digest[n] >> 4];
        hex += kHex[digest[n] & 0x0F];
    }
    return hex;
}

std::string Sha256::Of(std::string_view bytes) {
    Sha256 hash;
    hash.Update(bytes);
    return hash.HexDigest();
}

std::string Sha256::OfFile(const std::string& path, const Stop& stop) {
    return OfFiles({path}, stop);
}

std::string Sha256::OfFiles(const std::vector<std::string>& paths, const Stop& stop) {
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    Sha256 hash;
    std::vector<char> buffer(1 << 16);
    for (const std::string& path : paths) {
        std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rb"));
        // A single unreadable path makes the whole result empty.
        if (!file) return {};
        size_t read = 0;
        while ((read = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
            // Stop is asked after each read and before it is hashed.
            if (stop && stop()) return {};
            hash.Update(std::string_view(buffer.data(), read));
        }
        // fread returns 0 both at the end of a file and on an error; ferror tells the two apart.
        if (std::ferror(file.get())) return {};
    }
    return hash.HexDigest();
}

bool Sha256::IsHexDigest(std::string_view text) {
    // 32 digest bytes give 64 hex digits.
    if (text.size() != 64) return false;
    for (char c : text) {
        const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit) return false;
    }
    return true;
}

}  // namespace harbolinth
