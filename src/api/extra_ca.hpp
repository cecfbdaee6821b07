// The build's extra CA file, for the TLS library libcurl uses on this system.
#pragma once

#include <curl/curl.h>

#include <string>

namespace morvane {

// OpenSSL (Linux) adds the file to the system store. Schannel (Windows)
// cannot add to the store: the file replaces it, which only the local
// presets do; release builds name no file and keep the system store.
void use_extra_ca(CURL* curl, const std::string& file);

}  // namespace morvane
