// The Windows tests run under wine, which cannot give a Linux process the pipes of a Windows
// one: each Sandbox is a connection to the sandbox broker of the Linux build (started by ctest as
// a fixture, its port in BRELVIX_SANDBOX_BROKER_FILE), which runs the Linux sandbox portal and
// stops it when the connection ends.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <fstream>
#include <utility>

#include "support/sandbox.h"

namespace brelvix::support {
namespace {

bool sendAll(SOCKET s, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const int n = ::send(s, text.data() + done, static_cast<int>(text.size() - done), 0);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool readLine(SOCKET s, std::string& line) {
  line.clear();
  char c;
  while (::recv(s, &c, 1, 0) == 1) {
    if (c == '\n') return true;
    line += c;
  }
  return false;
}

// The sandbox is a Linux program: a Windows path among its arguments (a data file in a test's
// temp dir) is given to it as the Unix path that wine maps it to.
std::string unixPath(const std::string& arg) {
  const bool drivePath = arg.size() >= 3 && arg[1] == ':' && (arg[2] == '\\' || arg[2] == '/');
  if (!drivePath) return arg;
  using Convert = char* (*)(const wchar_t*);
  static const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) return arg;
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, arg.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, arg.c_str(), -1, wide.data(), size);
  char* converted = convert(wide.c_str());
  if (converted == nullptr) return arg;
  std::string out = converted;
  ::HeapFree(::GetProcessHeap(), 0, converted);
  return out;
}

}  // namespace

std::string Sandbox::defaultDataPath() {
  return std::string(BRELVIX_SOURCE_DIR) + "/tools/sandbox-portal/tenant.json";
}

Result<Sandbox> Sandbox::start(const std::vector<std::string>& extraArgs) {
  std::ifstream portFile(BRELVIX_SANDBOX_BROKER_FILE);
  int brokerPort = 0;
  if (!(portFile >> brokerPort)) {
    return fail("the sandbox broker is not running (no port in " +
                std::string(BRELVIX_SANDBOX_BROKER_FILE) + "); run the tests with ctest");
  }
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(brokerPort));
  if (s == INVALID_SOCKET ||
      ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (s != INVALID_SOCKET) ::closesocket(s);
    return fail("cannot reach the sandbox broker on port " + std::to_string(brokerPort));
  }
  std::string request;
  for (const std::string& arg : extraArgs) request += unixPath(arg) + "\n";
  request += "\n";
  std::string answer;
  if (!sendAll(s, request) || !readLine(s, answer) || !answer.starts_with("ok ")) {
    ::closesocket(s);
    return fail("brelvix-sandbox did not start: " + answer);
  }
  Sandbox sandbox;
  sandbox.pid_ = static_cast<pid_t>(s);
  sandbox.port_ = std::atoi(answer.c_str() + 3);
  sandbox.baseURL_ = "http://127.0.0.1:" + std::to_string(sandbox.port_);
  return sandbox;
}

Sandbox::Sandbox(Sandbox&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      port_(other.port_),
      baseURL_(std::move(other.baseURL_)),
      logPath_(std::exchange(other.logPath_, {})) {}

Sandbox& Sandbox::operator=(Sandbox&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    port_ = other.port_;
    baseURL_ = std::move(other.baseURL_);
    logPath_ = std::exchange(other.logPath_, {});
  }
  return *this;
}

Sandbox::~Sandbox() { release(); }

void Sandbox::release() { stop(); }

std::string Sandbox::log() const {
  // Here pid_ holds the broker connection.
  if (pid_ < 0) return {};
  const SOCKET s = static_cast<SOCKET>(pid_);
  std::string size;
  if (!sendAll(s, "log\n") || !readLine(s, size)) return {};
  std::string log(static_cast<std::size_t>(std::atoll(size.c_str())), '\0');
  std::size_t done = 0;
  while (done < log.size()) {
    const int n = ::recv(s, log.data() + done, static_cast<int>(log.size() - done), 0);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  log.resize(done);
  return log;
}

int Sandbox::stop() {
  if (pid_ < 0) return -1;
  const SOCKET s = static_cast<SOCKET>(std::exchange(pid_, -1));
  std::string answer;
  int status = -1;
  if (sendAll(s, "stop\n") && readLine(s, answer) && answer.starts_with("stopped ")) {
    status = std::atoi(answer.c_str() + 8);
  }
  ::closesocket(s);
  return status;
}

}  // namespace brelvix::support
