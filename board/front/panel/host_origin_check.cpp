/*
 * Decides from a request's Host and Origin headers whether it names this server. Both headers go
 * through parse_authority, which yields a lower-case name and a port, so the checks compare parsed
 * values and not raw text. An origin passes only if the Host passes by itself and both parse to
 * the same name and port.
 */
#include "front/panel/host_origin_check.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace s3cev40 {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for most negative values,
  // which a plain char may hold.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool ipv4_literal(const std::string& name) {
  in_addr address{};
  return inet_pton(AF_INET, name.c_str(), &address) == 1;
}

bool ipv6_literal(const std::string& bracketed) {
  // The size test comes first: front() needs a character, and a lone bracket must not count as a
  // pair.
  if (bracketed.size() < 2 || bracketed.front() != '[' || bracketed.back() != ']') return false;
  in6_addr address{};
  return inet_pton(AF_INET6, bracketed.substr(1, bracketed.size() - 2).c_str(), &address) == 1;
}

}  // namespace

HostOriginCheck::HostOriginCheck(std::string listen_host, uint16_t port)
    : listen_host_(lower(listen_host)), port_(port) {
  if (listen_host_.find(':') != std::string::npos && listen_host_.front() != '[')
    listen_host_ = "[" + listen_host_ + "]";  // an IPv6 address as a Host header writes it
}

std::optional<HostOriginCheck::Authority> HostOriginCheck::parse_authority(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view name = text, port_text;
  // Brackets are handled first because an IPv6 address has colons of its own: "[::1]:8080" gives
  // the name "[::1]" and the port text "8080".
  if (text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    name = text.substr(0, close + 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port_text = rest.substr(1);
    }
  } else if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    name = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  }
  uint16_t port = 80;
  // "localhost" keeps port 80, but "localhost:" goes on to from_chars, which fails on the empty
  // text.
  if (!port_text.empty() || text.back() == ':') {
    const auto [end, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // A port above 65535 sets the error, and the end test refuses trailing characters, as in
    // "80x".
    if (error != std::errc() || end != port_text.data() + port_text.size()) return std::nullopt;
  }
  if (name.empty()) return std::nullopt;
  return Authority{lower(name), port};
}

bool HostOriginCheck::name_allowed(const std::string& name) const {
  return name == "localhost" || name == listen_host_ || ipv4_literal(name) || ipv6_literal(name);
}

bool HostOriginCheck::host_allowed(std::string_view host_header) const {
  const auto host = parse_authority(host_header);
  return host && host->port == port_ && name_allowed(host->name);
}

bool HostOriginCheck::origin_allowed(std::string_view origin, std::string_view host_header) const {
  constexpr std::string_view kScheme = "http://";
  if (!host_allowed(host_header) || lower(origin.substr(0, kScheme.size())) != kScheme)
    return false;
  // The scheme matched, so the origin is long enough for this substr not to throw.
  const auto from = parse_authority(origin.substr(kScheme.size()));
  return from && from == parse_authority(host_header);
}

}  // namespace s3cev40
