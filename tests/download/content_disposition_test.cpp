/*
 * Table-driven checks of Content-Disposition parsing and of the name a saved response gets.
 * parseMediaType is fed raw header values, and each case records the filename parameter it should
 * yield, or nullopt when the value is rejected or carries no name. responseFilename gets a
 * response with or without the header, plus a fallback, and must return the last path element of
 * whichever name wins.
 */
#include "download/content_disposition.h"

#include <gtest/gtest.h>

namespace brelvix::download {
namespace {

// Quoted strings unescape backslash-quote but keep a backslash before an ordinary letter. A
// filename* in UTF-8 or us-ascii wins over plain filename, while an unknown charset or a bad
// percent escape falls back to the plain value. Numbered continuations are joined in order. A
// repeated parameter, an unterminated quote, a name without '=', a missing ';', an empty value and
// a type with two slashes all fail.
TEST(ParseMediaTypeTest, ReadsParametersAsGoDoes) {
  struct Case {
    std::string value;
    std::optional<std::string> filename;  // nullopt: the value does not parse
  };
  const std::vector<Case> cases = {
      {"attachment; filename=pkg.zip", "pkg.zip"},
      {"Attachment;FILENAME=\"a b.zip\"", "a b.zip"},
      {"attachment; filename=\"q\\\"uote.txt\"", "q\"uote.txt"},
      {"attachment; filename=\"C:\\dir\\f.txt\"", "C:\\dir\\f.txt"},  // literal backslashes
      {"attachment; filename*=UTF-8''%E2%82%AC%20rates.pdf", "€ rates.pdf"},
      {"attachment; filename*=us-ascii'en'a%41.txt", "aA.txt"},
      {"attachment; filename=\"fallback\"; filename*=utf-8''better", "better"},
      {"attachment; filename=\"fallback\"; filename*=iso-8859-1''other", "fallback"},
      {"attachment; filename=\"fallback\"; filename*=UTF-8''bad%zz", "fallback"},
      {"attachment; filename*0=\"abc\"; filename*1=\"def\"", "abcdef"},
      {"attachment; filename*0*=UTF-8''%41; filename*1*=%42; filename*2=C", "ABC"},
      {"attachment; filename=a.txt;", "a.txt"},
      {"inline", std::nullopt},  // parses, but without a file name
      {"attachment; filename=a; filename=b", std::nullopt},
      {"attachment; filename=\"unterminated", std::nullopt},
      {"attachment; filename", std::nullopt},
      {"attachment filename=a", std::nullopt},
      {"", std::nullopt},
      {"text/plain/x; filename=a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto media = parseMediaType(c.value);
    std::optional<std::string> filename;
    if (media) {
      // Only the "filename" key is read, so a value that parses without one, such as "inline",
      // ends as nullopt just like a rejected value.
      if (auto it = media->params.find("filename"); it != media->params.end()) filename = it->second;
    }
    EXPECT_EQ(filename, c.filename);
  }
  // These dereference without a check, so both values must parse; the type comes back lower-cased,
  // with the surrounding spaces dropped.
  EXPECT_EQ(parseMediaType("inline")->type, "inline");
  EXPECT_EQ(parseMediaType(" Text/HTML ; charset=utf-8")->type, "text/html");
}

TEST(ResponseFilenameTest, PrefersTheAnswerThenTheFallbackThenReduces) {
  struct Case {
    std::optional<std::string> disposition;
    std::string fallback;
    std::string name;
  };
  // An empty quoted name falls back. Trailing slashes are stripped before the last element is
  // taken, a name of only slashes reduces to "/", and an empty fallback gives ".".
  const std::vector<Case> cases = {
      {"attachment; filename=\"pkg.zip\"", "fb.bin", "pkg.zip"},
      {"attachment; filename=\"\"", "fb.bin", "fb.bin"},
      {"attachment; filename=\"a/b/c.txt\"", "fb.bin", "c.txt"},
      {"attachment; filename=\"dir///\"", "fb.bin", "dir"},
      {"attachment; filename=\"///\"", "fb.bin", "/"},
      {"garbage;;", "fb.bin", "fb.bin"},
      {std::nullopt, "x/y/fb.bin", "fb.bin"},
      {std::nullopt, "", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disposition.value_or("(none)") + " / " + c.fallback);
    http::HttpResponse response;
    response.status = 200;
    // The header is added only when the case has one, so the nullopt rows exercise a response with
    // no Content-Disposition at all.
    if (c.disposition) response.headers.push_back({"content-disposition", *c.disposition});
    EXPECT_EQ(responseFilename(response, c.fallback), c.name);
  }
}

}  // namespace
}  // namespace brelvix::download
