#pragma once

// Numeric network addresses read as the system's own resolver reads them, so that what the
// program decides about a host (loopback or not, proxied or not) matches where curl connects.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace brelvix::platform {

// inet_pton: strict IPv4 dotted-decimal (four parts) into 4 bytes, IPv6 text into 16 bytes,
// network order.
std::optional<std::array<unsigned char, 4>> parseIPv4(const std::string& text);
std::optional<std::array<unsigned char, 16>> parseIPv6(const std::string& text);

// The old IPv4 forms the resolver also takes ("127.1", "0x7f.0.0.1", "0177.0.0.1"), inet_aton's
// reading; the address in host order. 255.255.255.255 is not told apart from an error on Windows,
// which makes no difference to a loopback test.
std::optional<std::uint32_t> parseLegacyIPv4(const std::string& text);

}  // namespace brelvix::platform
