#include "mail/net/TlsContext.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "mail/net/TlsConnection.h"

namespace harbolinth {
namespace {

// Replaces OpenSSL's own chain check so that the connection can record the certificate's
// fingerprint and accept a certificate its caller trusts by fingerprint.
int VerifyChain(X509_STORE_CTX* store, void*) {
    auto* ssl = static_cast<SSL*>(
        X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* connection = ssl ? static_cast<TlsConnection*>(SSL_get_app_data(ssl)) : nullptr;
    if (connection == nullptr) return 0;
    return connection->VerifyChain(store);
}

}  // namespace

std::unique_ptr<TlsContext> TlsContext::Create() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) return nullptr;
    std::unique_ptr<TlsContext> context(new TlsContext(ctx));
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) return nullptr;
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, VerifyChain, nullptr);
    return context;
}

TlsContext::~TlsContext() {
    SSL_CTX_free(ctx_);
}

}  // namespace harbolinth
