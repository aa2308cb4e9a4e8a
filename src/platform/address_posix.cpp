/*
 * Parses numeric address text with the POSIX resolver calls: inet_pton for strict IPv4 and IPv6
 * bytes, inet_aton for the old IPv4 forms.
 */
#include <arpa/inet.h>

#include "platform/address.h"

namespace brelvix::platform {

std::optional<std::array<unsigned char, 4>> parseIPv4(const std::string& text) {
  std::array<unsigned char, 4> out{};
  if (::inet_pton(AF_INET, text.c_str(), out.data()) != 1) return std::nullopt;
  return out;
}

std::optional<std::array<unsigned char, 16>> parseIPv6(const std::string& text) {
  std::array<unsigned char, 16> out{};
  if (::inet_pton(AF_INET6, text.c_str(), out.data()) != 1) return std::nullopt;
  return out;
}

std::optional<std::uint32_t> parseLegacyIPv4(const std::string& text) {
  in_addr address{};
  // inet_aton signals failure with 0, and ntohl turns its network-order result into host order.
  if (::inet_aton(text.c_str(), &address) == 0) return std::nullopt;
  return ntohl(address.s_addr);
}

}  // namespace brelvix::platform
