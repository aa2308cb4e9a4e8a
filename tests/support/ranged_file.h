#pragma once

// What a file server answers to one request head, for RawServer handlers that must also break a
// download off on purpose: the whole file (200), or with "Range: bytes=N-" the rest of it (206
// and its Content-Range), or 416 past its end.

#include <cstdint>
#include <string>

namespace brelvix::testing {

struct RangedAnswer {
  std::string head;  // status line and headers, up to and including the blank line
  std::string body;
  std::int64_t from = -1;  // the byte the request asked to start at; -1 without a Range
};

// `extraHeaders` are lines ending in "\r\n" (an ETag, say). With `honourRange` false a Range is
// ignored, as by servers that cannot serve one.
inline RangedAnswer rangedAnswer(const std::string& requestHead, const std::string& file,
                                 const std::string& extraHeaders = "", bool honourRange = true) {
  RangedAnswer answer;
  for (const char* name : {"\r\nRange: bytes=", "\r\nrange: bytes="}) {
    if (auto at = requestHead.find(name); at != std::string::npos) {
      answer.from = std::stoll(requestHead.substr(at + std::string(name).size()));
    }
  }
  const auto size = static_cast<std::int64_t>(file.size());
  if (answer.from < 0 || !honourRange) {
    answer.head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n" +
                  extraHeaders + "\r\n";
    answer.body = file;
  } else if (answer.from >= size) {
    answer.head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                  std::to_string(size) + "\r\nContent-Length: 0\r\n\r\n";
  } else {
    answer.head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                  std::to_string(answer.from) + "-" + std::to_string(size - 1) + "/" +
                  std::to_string(size) +
                  "\r\nContent-Length: " + std::to_string(size - answer.from) + "\r\n" +
                  extraHeaders + "\r\n";
    answer.body = file.substr(static_cast<std::size_t>(answer.from));
  }
  return answer;
}

}  // namespace brelvix::testing
