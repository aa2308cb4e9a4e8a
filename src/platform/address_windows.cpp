/*
 * Parses numeric address text through Winsock: inet_pton for strict IPv4 and IPv6 bytes, inet_addr
 * for the old IPv4 forms.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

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

// Windows has no inet_aton; inet_addr reads the same old forms.
std::optional<std::uint32_t> parseLegacyIPv4(const std::string& text) {
  const unsigned long address = ::inet_addr(text.c_str());
  if (address == INADDR_NONE) return std::nullopt;
  return ntohl(address);
}

}  // namespace brelvix::platform
