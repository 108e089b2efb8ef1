#pragma once

#include <cstdint>
#include <string_view>

#include "store/ResultCodes.h"
#include "transform/Rc4.h"

typedef struct evp_md_st EVP_MD;

namespace harbolinth {

// Results besides S_OK and E_INVALIDARG.
// Encrypt or Decrypt before a password was set (NTE_BAD_KEY).
inline constexpr HRESULT kCryptoNoKey = MakeHResult(0x80090003u);
// The digest could not be had from the crypto library (NTE_PROVIDER_DLL_FAIL).
inline constexpr HRESULT kCryptoNoProvider = MakeHResult(0x8009001Du);
// The library failed while hashing (NTE_FAIL).
inline constexpr HRESULT kCryptoFailed = MakeHResult(0x80090020u);
// The buffer cannot hold the result (ERROR_MORE_DATA).
inline constexpr HRESULT kCryptoMoreData = MakeHResult(0x800700EAu);

// Enciphers buffers in place with RC4 keyed by the 16-byte MD5 digest of a text: the key
// stream the job files' password fields have always used. Failures are logged at WARN under
// "CryptoAPI" and returned; a failed call leaves the buffer as it was.
class CryptoAPI {
public:
    CryptoAPI();
    virtual ~CryptoAPI();
    CryptoAPI(const CryptoAPI&) = delete;
    CryptoAPI& operator=(const CryptoAPI&) = delete;

    // Keys the cipher with the MD5 digest of the text's bytes (no terminating zero),
    // replacing any earlier key.
    HRESULT SetPassword(std::string_view text);

    // Enciphers length bytes in place; length stays as it is (a stream cipher), and must not
    // exceed capacity. With final set the next call starts the key stream from the beginning,
    // otherwise it continues where this one stopped.
    HRESULT Encrypt(std::uint8_t* buffer, std::uint32_t& length, std::uint32_t capacity,
                    bool final);
    // The inverse of Encrypt, with the same key-stream rules.
    HRESULT Decrypt(std::uint8_t* buffer, std::uint32_t& length, bool final);

protected:
    // Fetches MD5 with these OpenSSL property queries (null: the default); a query no
    // provider satisfies leaves the object without a digest.
    explicit CryptoAPI(const char* digestProperties);

private:
    HRESULT Apply(std::uint8_t* buffer, std::uint32_t length, bool final, const char* operation);

    EVP_MD* digest_ = nullptr;
    Rc4 cipher_;
    std::int32_t keyed_ = 0;
};

}  // namespace harbolinth
