// The local service's test controls (it runs with --test-controls).
#pragma once

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/https_server.hpp"

namespace morvane::testing {

// Queues a fault for the service's next matching requests.
inline void add_fault(int port, const Json& fault) {
    httplib::SSLClient client("127.0.0.1", port);
    client.set_ca_cert_path(kCaFile.c_str());
    client.enable_server_certificate_verification(true);
    auto answer = client.Post("/__test/faults", json::to_text(fault), "application/json");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 204) << answer->body;
}

}  // namespace morvane::testing
