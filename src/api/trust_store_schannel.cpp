#include "api/trust_store.hpp"

namespace morvane {

void use_trust_store(CURL* curl, const std::string& extra_ca_file) {
    if (!extra_ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, extra_ca_file.c_str());
}

}  // namespace morvane
