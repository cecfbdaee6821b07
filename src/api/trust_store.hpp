// The certificates a client trusts (the system's and the build's extra CA
// file) and how it checks them, for the TLS library libcurl uses on this
// system.
#pragma once

#include <curl/curl.h>

#include <string>

namespace morvane {

// OpenSSL (Linux): the system bundle and the extra file are read once per
// process into one store that every connection of every client shares;
// libcurl would read the bundle again for each client, tens of milliseconds
// of CPU for every command. Schannel (Windows) keeps the system's store,
// which it reads itself, and cannot add to it: the extra file replaces it,
// which only the local presets do; release builds name no file.
void use_trust_store(CURL* curl, const std::string& extra_ca_file);

// The TLS library's options for the connection and for an HTTPS proxy on the
// way. Every handle of the launcher and of the stand-in Morvane gets them
// here, and nowhere else sets them: libcurl keeps one mask per handle and
// each setting replaces it whole, so a bit wanted elsewhere is added here.
void use_ssl_options(CURL* curl);

}  // namespace morvane
