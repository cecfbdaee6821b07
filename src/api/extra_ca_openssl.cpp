#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "api/extra_ca.hpp"

namespace morvane {
namespace {

// Adds the file to the system store for each TLS context.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
    const auto* file = static_cast<const std::string*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (X509_STORE_load_file(store, file->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
    return CURLE_OK;
}

}  // namespace

void use_extra_ca(CURL* curl, const std::string& file) {
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, add_extra_ca);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &file);
}

}  // namespace morvane
