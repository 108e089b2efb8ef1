/*
 * Builds a P-256 key, a self-signed X.509 v3 certificate for that key and a TLS server context
 * that holds both, all in the constructor. The object owns the three handles and frees them in its
 * destructor. Tests give ServerContext to a TLS server. They can then compare the certificate a
 * client saw against Fingerprint, which uses the same hash as the static FingerprintOf.
 */
#pragma once

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>

namespace harbolinth::test {

// A self-signed server certificate made at run time (no trust store knows it), valid for
// "localhost" and 127.0.0.1, and a TLS server context that presents it.
class TestCertificate {
public:
    TestCertificate() {
        key_ = EVP_EC_gen("P-256");
        certificate_ = X509_new();
        // Version value 2 stands for X.509 v3, the version that carries extensions such as
        // subjectAltName.
        X509_set_version(certificate_, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate_), 1);
        // Validity starts a minute in the past, so a client whose clock runs slightly behind still
        // accepts it, and ends one day ahead.
        X509_gmtime_adj(X509_getm_notBefore(certificate_), -60);
        X509_gmtime_adj(X509_getm_notAfter(certificate_), 86400);
        X509_set_pubkey(certificate_, key_);
        X509_NAME* name = X509_get_subject_name(certificate_);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        // Issuer and subject are the same name, which makes the certificate self-signed; it is
        // signed with its own key below.
        X509_set_issuer_name(certificate_, name);
        X509V3_CTX v3{};
        // The certificate is both issuer and subject of the extension context, as a self-signed
        // certificate requires.
        X509V3_set_ctx(&v3, certificate_, certificate_, nullptr, nullptr, 0);
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name,
                                                  "DNS:localhost,IP:127.0.0.1");
        X509_add_ext(certificate_, san, -1);
        X509_EXTENSION_free(san);
        // Signing comes after every field and extension is set, because anything changed later
        // would not be covered by the signature.
        X509_sign(certificate_, key_, EVP_sha256());
        context_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(context_, certificate_);
        SSL_CTX_use_PrivateKey(context_, key_);
    }

    ~TestCertificate() {
        SSL_CTX_free(context_);
        X509_free(certificate_);
        EVP_PKEY_free(key_);
    }

    // Copying is deleted because the destructor frees the owned handles, so a copy would free them
    // a second time.
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    SSL_CTX* ServerContext() const { return context_; }

    // SHA-256 of the certificate, 64 lower-case hex digits.
    std::string Fingerprint() const { return FingerprintOf(certificate_); }

    static std::string FingerprintOf(X509* certificate) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        X509_digest(certificate, EVP_sha256(), digest, &length);
        std::string hex;
        for (unsigned int i = 0; i < length; ++i) {
            static const char kHex[] = "0123456789abcdef";
            // Each byte gives two digits, high nibble first: byte 0xA5 becomes "a5".
            hex += kHex[digest[i] >> 4];
            hex += kHex[digest[i] & 15];
        }
        return hex;
    }

private:
    EVP_PKEY* key_ = nullptr;
    X509* certificate_ = nullptr;
    SSL_CTX* context_ = nullptr;
};

}  // namespace harbolinth::test
