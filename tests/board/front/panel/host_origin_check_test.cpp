/*
 * Checks which Host and Origin header values a panel server accepts, with tables of literal values
 * run through a checker built from a listen address and port. A host is judged alone, while an
 * origin is judged together with the host sent beside it. No server is started, so a failing row
 * points at the check itself.
 */
#include "front/panel/host_origin_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace s3cev40 {
namespace {

TEST(HostOriginCheckTest, AHostMustNameTheServerByAddressWithItsPort) {
  const HostOriginCheck check("127.0.0.1", 8040);
  struct Case {
    std::string host;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{{"127.0.0.1:8040", true},
                                         {"localhost:8040", true},
                                         {"LocalHost:8040", true},
                                         {"192.168.1.20:8040", true},
                                         {"[::1]:8040", true},
                                         {"127.0.0.1:8041", false},
                                         {"127.0.0.1", false},  // port 80
                                         {"rebound.example:8040", false},
                                         {"127.0.0.1.example:8040", false},
                                         {"[::1:8040", false},
                                         {"127.0.0.1:80x40", false},
                                         {"", false}}) {
    EXPECT_EQ(check.host_allowed(c.host), c.allowed) << c.host;
  }
  // The name the server was told to listen on is one it answers to.
  EXPECT_TRUE(HostOriginCheck("bench.lab", 9000).host_allowed("bench.lab:9000"));
  // The listen address is given bare, but a Host header carries IPv6 in brackets.
  EXPECT_TRUE(HostOriginCheck("::1", 9000).host_allowed("[::1]:9000"));
}

TEST(HostOriginCheckTest, AnOriginMustBeThePagesOwn) {
  const HostOriginCheck check("127.0.0.1", 8040);
  struct Case {
    std::string origin, host;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{
           {"http://127.0.0.1:8040", "127.0.0.1:8040", true},
           {"http://localhost:8040", "localhost:8040", true},
           {"HTTP://LOCALHOST:8040", "localhost:8040", true},
           {"http://localhost:8040", "127.0.0.1:8040", false},
           {"http://evil.example", "127.0.0.1:8040", false},
           {"https://127.0.0.1:8040", "127.0.0.1:8040", false},
           {"http://127.0.0.1:8040/", "127.0.0.1:8040", false},
           {"null", "127.0.0.1:8040", false},
           {"", "127.0.0.1:8040", false},
           {"http://rebound.example:8040", "rebound.example:8040", false},
       }) {
    EXPECT_EQ(check.origin_allowed(c.origin, c.host), c.allowed) << c.origin << " / " << c.host;
  }
}

}  // namespace
}  // namespace s3cev40
