#pragma once

#include <memory>

typedef struct ssl_ctx_st SSL_CTX;

namespace harbolinth {

// The client-side TLS settings one Socket uses from EnableTls until Close: OpenSSL's default
// trust (the system store, and SSL_CERT_FILE / SSL_CERT_DIR when set), peer verification,
// and the chain check that lets a caller-trusted fingerprint stand in for a failed one.
class TlsContext {
public:
    // Null when OpenSSL cannot make a context.
    static std::unique_ptr<TlsContext> Create();

    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* Get() const { return ctx_; }

private:
    explicit TlsContext(SSL_CTX* ctx) : ctx_(ctx) {}

    SSL_CTX* ctx_;
};

}  // namespace harbolinth
