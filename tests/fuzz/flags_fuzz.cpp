// The flag parser over any words (the input cut at NUL bytes). It never crashes; a failure is one
// of the messages users know; a success leaves as positional words exactly a tail of the input,
// and parsing the same words again, or the words as they were understood, gives the same values.

#include <map>

#include "cli/flag_set.h"
#include "fuzz_check.h"

namespace {

using brelvix::fuzz::check;

struct Values {
  std::string product, output;
  bool json = false, quiet = false;
  std::vector<std::string> positional;
  bool operator==(const Values&) const = default;
};

constexpr brelvix::cli::FlagDef kFlags[] = {
    brelvix::cli::textFlag("product", "product id"),
    brelvix::cli::textFlag("output", "output").withAlias("o"),
    brelvix::cli::truthFlag("json", "print JSON"),
    brelvix::cli::truthFlag("quiet", "no progress").onByDefault(),
};

brelvix::Result<Values> parse(const std::vector<std::string>& words) {
  brelvix::cli::FlagSet flags("fuzz", kFlags);
  if (auto status = flags.parse(words); !status) return std::unexpected(status.error());
  return Values{flags.text("product"), flags.text("output"), flags.truth("json"),
                flags.truth("quiet"), flags.positional()};
}

bool knownMessage(std::string_view m) {
  for (std::string_view prefix :
       {"flag provided but not defined: -", "flag needs an argument: -", "invalid boolean value ",
        "bad flag syntax: ", "flag: help requested"}) {
    if (m.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> words =
      brelvix::fuzz::splitFields(brelvix::fuzz::asText(data, size));
  auto first = parse(words);
  if (!first) {
    check(first.error().kind == brelvix::ErrorKind::Usage, "failure of another kind");
    check(knownMessage(first.error().message), "unknown message", first.error().message);
    return 0;
  }
  const auto& rest = first->positional;
  check(rest.size() <= words.size() &&
            std::equal(rest.begin(), rest.end(), words.end() - static_cast<long>(rest.size())),
        "positional words are not a tail of the input");
  auto second = parse(words);
  check(second && *second == *first, "a second parse differs");

  // The flags as understood, written back in canonical form, then the positional words after
  // "--": the same values again.
  std::vector<std::string> canonical = {"--product=" + first->product,
                                        "-output",
                                        first->output,
                                        std::string("--json=") + (first->json ? "true" : "false"),
                                        std::string("-quiet=") + (first->quiet ? "1" : "0"),
                                        "--"};
  canonical.insert(canonical.end(), rest.begin(), rest.end());
  auto third = parse(canonical);
  check(third && *third == *first, "the canonical form parses differently");
  return 0;
}
