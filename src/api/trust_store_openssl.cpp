#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <map>
#include <mutex>

#include "api/trust_store.hpp"

namespace morvane {
namespace {

// One store per extra file (tests name several), kept for the life of the
// process: connections of clients still running at exit may use it.
struct Stores {
    std::mutex mutex;
    std::map<std::string, X509_STORE*> by_extra_file;
};

Stores& stores() {
    static auto* all = new Stores;
    return *all;
}

// What libcurl itself would trust: its built-in bundle and folder, then the
// extra file. Nothing when a file that is named cannot be read, as libcurl
// refuses to connect then.
X509_STORE* load(CURL* curl, const std::string& extra_ca_file) {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return nullptr;
    char* bundle = nullptr;
    char* folder = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CAINFO, &bundle);
    curl_easy_getinfo(curl, CURLINFO_CAPATH, &folder);
    bool loaded = (bundle == nullptr || X509_STORE_load_file(store, bundle) == 1) &&
                  (folder == nullptr || X509_STORE_load_path(store, folder) == 1) &&
                  (extra_ca_file.empty() || X509_STORE_load_file(store, extra_ca_file.c_str()) == 1);
    if (!loaded) {
        X509_STORE_free(store);
        return nullptr;
    }
    return store;
}

X509_STORE* shared_store(CURL* curl, const std::string& extra_ca_file) {
    auto& all = stores();
    std::lock_guard guard(all.mutex);
    auto found = all.by_extra_file.find(extra_ca_file);
    if (found != all.by_extra_file.end()) return found->second;
    X509_STORE* store = load(curl, extra_ca_file);
    // A failure is not kept: the file may be there at the next connection.
    if (store != nullptr) all.by_extra_file.emplace(extra_ca_file, store);
    return store;
}

CURLcode use_shared_store(CURL* curl, void* ssl_ctx, void* extra_ca_file) {
    X509_STORE* store = shared_store(curl, *static_cast<const std::string*>(extra_ca_file));
    if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
    return CURLE_OK;
}

}  // namespace

void use_trust_store(CURL* curl, const std::string& extra_ca_file) {
    // libcurl reads no certificates of its own; each connection gets the
    // shared store instead.
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, use_shared_store);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &extra_ca_file);
}

// OpenSSL checks no revocation without lists of its own, and libcurl's
// defaults are what is wanted here.
void use_ssl_options(CURL*) {}

}  // namespace morvane
