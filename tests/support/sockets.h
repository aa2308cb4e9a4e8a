#pragma once

// The few socket calls the raw test server makes, spelt once for POSIX and once for Winsock.
// Sockets are held as int on both: a Winsock SOCKET of a test process fits.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>

namespace brelvix::testing::sockets {

// A poll entry waiting for `fd` to become readable.
inline pollfd readable(int fd) {
  pollfd entry{};
  entry.fd = fd;
  entry.events = POLLIN;
  return entry;
}

#ifdef _WIN32
using Length = int;
inline constexpr int kNoSignal = 0;
inline constexpr int kShutWrite = SD_SEND;
inline int tcpSocket() { return static_cast<int>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)); }
inline int acceptOn(int listener) {
  return static_cast<int>(::accept(static_cast<SOCKET>(listener), nullptr, nullptr));
}
inline void closeSocket(int s) { ::closesocket(static_cast<SOCKET>(s)); }
inline int pollSockets(pollfd* fds, unsigned n, int timeout) { return ::WSAPoll(fds, n, timeout); }
inline bool interrupted() { return false; }
// A connected pair of loopback sockets: writing to [1] wakes a poll on [0].
inline bool wakePair(int fds[2]) {
  const int listener = tcpSocket();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  bool ok = listener >= 0 &&
            ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  fds[1] = ok ? tcpSocket() : -1;
  ok = ok && fds[1] >= 0 &&
       ::connect(fds[1], reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  fds[0] = ok ? acceptOn(listener) : -1;
  if (listener >= 0) closeSocket(listener);
  return ok && fds[0] >= 0;
}
inline void wake(int fd) { ::send(static_cast<SOCKET>(fd), "x", 1, 0); }
inline void closeWake(int fd) { closeSocket(fd); }
#else
using Length = socklen_t;
inline constexpr int kNoSignal = MSG_NOSIGNAL;
inline constexpr int kShutWrite = SHUT_WR;
inline int tcpSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
inline int acceptOn(int listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
inline void closeSocket(int s) { ::close(s); }
inline int pollSockets(pollfd* fds, unsigned n, int timeout) { return ::poll(fds, n, timeout); }
inline bool interrupted() { return errno == EINTR; }
inline bool wakePair(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }
inline void wake(int fd) { (void)!::write(fd, "x", 1); }
inline void closeWake(int fd) { ::close(fd); }
#endif

}  // namespace brelvix::testing::sockets
