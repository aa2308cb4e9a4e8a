#pragma once

#include <string_view>

namespace brelvix::platform {

// The operating system the program was built for, in Go's spelling: "linux", "darwin",
// "windows", ... It is shown by the help and is the download command's default filter.
constexpr std::string_view platformOS() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#elif defined(__FreeBSD__)
  return "freebsd";
#elif defined(__OpenBSD__)
  return "openbsd";
#elif defined(__NetBSD__)
  return "netbsd";
#else
  return "unknown";
#endif
}

// The processor architecture the program was built for, in Go's spelling: "amd64", "arm64",
// "386", ...
constexpr std::string_view platformArch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#elif defined(__arm__) || defined(_M_ARM)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  return "ppc64le";
#elif defined(__s390x__)
  return "s390x";
#else
  return "unknown";
#endif
}

// The system call under which Go's dialer reports a failed connection: "connect", or "connectex"
// on Windows, where it connects with ConnectEx.
constexpr std::string_view connectCallName() {
#if defined(_WIN32)
  return "connectex";
#else
  return "connect";
#endif
}

}  // namespace brelvix::platform
