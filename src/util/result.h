#pragma once

#include <expected>
#include <string>
#include <utility>

namespace brelvix {

// What kind of failure an Error stands for. Output never shows it; tests and a few callers that
// must tell failures apart (an answer cut short, a digest mismatch) read it.
enum class ErrorKind {
  Generic,
  Usage,      // bad command line: flags, words
  Config,     // configuration file
  Transport,  // no HTTP answer: connection, TLS, time limit, redirects
  Status,     // an HTTP answer outside 200-299; detail holds the status code
  Decode,     // an answer or file that is not the JSON we expect
  File,       // the local file system
  Mismatch,   // a downloaded file whose digest differs from the expected one
};

// A failure carried as a value up to the entry point, which prints "brelvix: " and the message.
struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Generic;
  long detail = 0;
};

// A value or an Error. It is std::expected with [[nodiscard]]: a failure that nobody looks at is
// a fault, so dropping one is a compile error under -Werror. `(void)` marks the rare call whose
// failure truly does not matter.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(const std::expected<T, Error>& other) : std::expected<T, Error>(other) {}
  Result(std::expected<T, Error>&& other) : std::expected<T, Error>(std::move(other)) {}
};

// The result of an operation that yields nothing but success or an Error.
using Status = Result<void>;

// Builds the failed side of a Result: `return fail("portal URL is required");`.
inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::Generic,
                                   long detail = 0) {
  return std::unexpected<Error>(Error{std::move(message), kind, detail});
}

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// The %w of a message: the context, ": " and the cause's message; the cause's kind is kept.
inline Error wrap(std::string context, const Error& cause) {
  return Error{std::move(context) + ": " + cause.message, cause.kind, cause.detail};
}

}  // namespace brelvix
