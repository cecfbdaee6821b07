#include "api/extra_ca.hpp"

namespace morvane {

void use_extra_ca(CURL* curl, const std::string& file) { curl_easy_setopt(curl, CURLOPT_CAINFO, file.c_str()); }

}  // namespace morvane
