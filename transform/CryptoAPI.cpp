/*
 * Turns a password into a cipher key and runs that cipher in place over buffers. SetPassword
 * hashes the text with the MD5 digest fetched at construction and keys the cipher with the 16
 * digest bytes. Encrypt and Decrypt both go through Apply, which runs the same keystream over the
 * bytes, so each reverses the other from the same starting point. SetPassword must succeed before
 * either works.
 */
#include "transform/CryptoAPI.h"

#include <openssl/evp.h>

#include <memory>
#include <span>

#include "infra/log/LogMgr.h"

namespace harbolinth {

namespace {

constexpr std::string_view kSource = "CryptoAPI";

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

CryptoAPI::CryptoAPI() : CryptoAPI(nullptr) {}

// digestProperties is the OpenSSL property query for choosing the MD5 provider; the default
// constructor passes null, which allows any provider.
CryptoAPI::CryptoAPI(const char* digestProperties)
    : digest_(EVP_MD_fetch(nullptr, "MD5", digestProperties)) {
    if (!digest_) {
        LogWarn(LogMgr::Instance(), kSource, "Could not create a new key container, ret = %08X",
                static_cast<unsigned>(kCryptoNoProvider));
    }
}

CryptoAPI::~CryptoAPI() {
    EVP_MD_free(digest_);
}

HRESULT CryptoAPI::SetPassword(std::string_view text) {
    if (!digest_) return kCryptoNoProvider;
    // The key is cleared before hashing, so a failure below leaves the object unkeyed and Apply
    // refuses with kCryptoNoKey instead of using an earlier password's key.
    keyed_ = 0;
    cipher_.SetKey({});
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), digest_, nullptr) != 1) {
        LogWarn(LogMgr::Instance(), kSource, "Error during CryptCreateHash, ret = %08X",
                static_cast<unsigned>(kCryptoFailed));
        return kCryptoFailed;
    }
    if (EVP_DigestUpdate(context.get(), text.data(), text.size()) != 1) {
        LogWarn(LogMgr::Instance(), kSource, "Error during CryptHashData, ret = %08X",
                static_cast<unsigned>(kCryptoFailed));
        return kCryptoFailed;
    }
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &digestLength) != 1 || digestLength != 16) {
        LogWarn(LogMgr::Instance(), kSource, "Error during CryptDeriveKey, ret = %08X",
                static_cast<unsigned>(kCryptoFailed));
        return kCryptoFailed;
    }
    // A 128-bit RC4 key without salt is the digest itself.
    cipher_.SetKey(std::span<const std::uint8_t>(digest, digestLength));
    keyed_ = 1;
    return S_OK;
}

HRESULT CryptoAPI::Encrypt(std::uint8_t* buffer, std::uint32_t& length, std::uint32_t capacity,
                           bool final) {
    // Capacity is checked only once keyed; an unkeyed call goes on to Apply and gets kCryptoNoKey
    // there.
    if (keyed_ && length > capacity) {
        LogWarn(LogMgr::Instance(), kSource, "Error during CryptEncrypt, ret = %08X",
                static_cast<unsigned>(kCryptoMoreData));
        return kCryptoMoreData;
    }
    return Apply(buffer, length, final, "CryptEncrypt");
}

HRESULT CryptoAPI::Decrypt(std::uint8_t* buffer, std::uint32_t& length, bool final) {
    return Apply(buffer, length, final, "CryptDecrypt");
}

HRESULT CryptoAPI::Apply(std::uint8_t* buffer, std::uint32_t length, bool final,
                         const char* operation) {
    HRESULT result = S_OK;
    // The checks run in order: provider, then key, then buffer. A null buffer with length 0 passes
    // and changes nothing.
    if (!digest_) {
        result = kCryptoNoProvider;
    } else if (!keyed_) {
        result = kCryptoNoKey;
    } else if (!buffer && length > 0) {
        result = E_INVALIDARG;
    }
    if (Failed(result)) {
        LogWarn(LogMgr::Instance(), kSource, "Error during %s, ret = %08X", operation,
                static_cast<unsigned>(result));
        return result;
    }
    cipher_.Apply(std::span<std::uint8_t>(buffer, length));
    // Chunks sent with final false continue one keystream; after a final chunk the next call
    // starts the keystream over.
    if (final) cipher_.Restart();
    return S_OK;
}

}  // namespace harbolinth
