#include "platform/address.h"

// The one file of the platform layer that holds both systems: the parsers are the same calls,
// declared in different headers, and only the old IPv4 forms need another call on Windows.
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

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
#if defined(_WIN32)
  // Windows has no inet_aton; inet_addr reads the same old forms.
  const unsigned long address = ::inet_addr(text.c_str());
  if (address == INADDR_NONE) return std::nullopt;
  return ntohl(address);
#else
  in_addr address{};
  if (::inet_aton(text.c_str(), &address) == 0) return std::nullopt;
  return ntohl(address.s_addr);
#endif
}

}  // namespace brelvix::platform
