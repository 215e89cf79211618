#pragma once
// Who may use the panel. A request must name the server by an address, not by a domain name
// someone else controls: its Host header is "localhost", an IP literal or the host the server
// was told to listen on, with the server's port. This keeps pages of other sites out even
// when they make their domain name resolve to this machine. A WebSocket must in addition
// come from the panel's own page: its Origin is exactly http:// and that Host.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace s3cev40 {

class HostOriginCheck {
 public:
  HostOriginCheck(std::string listen_host, uint16_t port);

  bool host_allowed(std::string_view host_header) const;
  bool origin_allowed(std::string_view origin, std::string_view host_header) const;

 private:
  struct Authority {
    std::string name;  // lower case; IPv6 literals keep their brackets
    uint16_t port;
    bool operator==(const Authority&) const = default;
  };
  static std::optional<Authority> parse_authority(std::string_view text);
  bool name_allowed(const std::string& name) const;

  std::string listen_host_;
  uint16_t port_;
};

}  // namespace s3cev40
