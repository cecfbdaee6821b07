#include "api/trust_store.hpp"

namespace morvane {

void use_trust_store(CURL* curl, const std::string& extra_ca_file) {
    if (!extra_ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, extra_ca_file.c_str());
}

// Schannel checks revocation strictly by default, and a check nobody can
// answer fails the connection: offline or behind a captive portal, behind an
// antivirus product that re-signs HTTPS with a root of its own, and with the
// local presets' CA, none of which names a revocation point. Best effort lets
// an unanswered check pass; a certificate found revoked still fails.
void use_ssl_options(CURL* curl) {
    constexpr long kOptions = CURLSSLOPT_REVOKE_BEST_EFFORT;
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, kOptions);
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_OPTIONS, kOptions);
}

}  // namespace morvane
