// The service base the shell checks: which bases are this computer's to start a service on.
#include <gtest/gtest.h>

#include "own_service.h"

using veltra::parse_service_base;

// Feeds a table of base URLs to parse_service_base and compares the host, port and local flag it
// returns. A well-formed http base on another machine is still parsed, with local false; no value
// comes back for https, a port of 0 or above 65535, trailing text after the port, or a missing or
// unclosed host.
TEST(OwnService, ServiceBases) {
  struct Case {
    const char* url;
    const char* host;  // nullptr: refused
    int port;
    bool local;
  } cases[] = {
      {"http://127.0.0.1:8788", "127.0.0.1", 8788, true},
      {"HTTP://LOCALHOST:9000/teleprompter", "localhost", 9000, true},
      {"http://[::1]:8788/", "::1", 8788, true},
      {"http://127.0.0.1", "127.0.0.1", 80, true},
      {"http://192.168.1.5:8788", "192.168.1.5", 8788, false},
      {"http://tp.example.com:8788", "tp.example.com", 8788, false},
      {"https://127.0.0.1:8788", nullptr, 0, false},
      {"http://127.0.0.1:0", nullptr, 0, false},
      {"http://127.0.0.1:70000", nullptr, 0, false},
      {"http://127.0.0.1:88x", nullptr, 0, false},
      {"http://:8788", nullptr, 0, false},
      {"http://[::1", nullptr, 0, false},
      {"off", nullptr, 0, false},
  };
  for (const auto& c : cases) {
    auto b = parse_service_base(c.url);
    // Must be fatal: past it, a null host is known to mean no value, so the comparisons below
    // never see nullptr.
    ASSERT_EQ(b.has_value(), c.host != nullptr) << c.url;
    if (!b) continue;
    EXPECT_EQ(b->host, c.host) << c.url;
    EXPECT_EQ(b->port, c.port) << c.url;
    EXPECT_EQ(b->local, c.local) << c.url;
  }
}
