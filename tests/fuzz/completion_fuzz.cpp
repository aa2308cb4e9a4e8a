// Completion with hostile profile names. The candidates of a name are names of the configuration
// and nothing else; each fits the one-candidate-a-line answer that the scripts read (bash, zsh and
// fish quote it with the shell's own quoting); and the text given to PowerShell, read back by the
// language's rules for arguments and single-quoted strings, is one argument equal to the name.

#include <string>
#include <vector>

#include "app/completion.h"
#include "fuzz_check.h"

namespace {

using brelvix::fuzz::check;

// PowerShell's single-quote characters: ', U+2018, U+2019, U+201A, U+201B (UTF-8).
std::size_t quoteAt(std::string_view text, std::size_t i) {
  if (text[i] == '\'') return 1;
  if (text.substr(i, 2) == "\xE2\x80" && i + 2 < text.size()) {
    const auto b = static_cast<unsigned char>(text[i + 2]);
    if (b >= 0x98 && b <= 0x9B) return 3;
  }
  return 0;
}

// One PowerShell argument read back: a verbatim string, where a doubled quote character stands
// for the second of the two, or a bare word of characters with no meaning in PowerShell.
std::string readPowerShell(std::string_view text) {
  check(!text.empty(), "an empty argument");
  if (quoteAt(text, 0) == 0) {
    for (char c : text) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || std::string_view("-_./\\:=+").find(c) !=
                                                        std::string_view::npos;
      check(plain, "a bare word with a special character", std::string(text));
    }
    return std::string(text);
  }
  std::string out;
  std::size_t i = quoteAt(text, 0);
  for (;;) {
    check(i < text.size(), "the string never ends", std::string(text));
    const std::size_t q = quoteAt(text, i);
    if (q == 0) {
      out += text[i++];
      continue;
    }
    if (i + q < text.size()) {
      if (const std::size_t next = quoteAt(text, i + q); next > 0) {
        out.append(text.substr(i + q, next));
        i += q + next;
        continue;
      }
    }
    check(i + q == text.size(), "the string ends before the argument does", std::string(text));
    return out;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> names = brelvix::fuzz::splitFields(brelvix::fuzz::asText(data, size));
  // The first field is what is typed of the name; the rest are the profiles.
  const std::string typed = names.front();
  names.erase(names.begin());

  for (const std::string& name : names) {
    check(readPowerShell(brelvix::app::quotePowerShell(name)) == name,
          "PowerShell reads another name", name + " -> " + brelvix::app::quotePowerShell(name));
  }
  const brelvix::app::ProfileNames profiles = [&] { return names; };
  for (const brelvix::app::Words& line :
       {brelvix::app::Words{"--profile", typed}, brelvix::app::Words{"--profile=" + typed},
        brelvix::app::Words{"profiles", "use", typed}}) {
    const auto completion = brelvix::app::completeLine(line, profiles);
    const std::string prefix = line.size() == 1 ? "--profile=" : "";
    for (const auto& candidate : completion.candidates) {
      check(candidate.value.starts_with(prefix), "a candidate without its flag", candidate.value);
      const std::string name = candidate.value.substr(prefix.size());
      bool known = false;
      for (const std::string& n : names) known = known || n == name;
      check(known, "a candidate that is no profile", candidate.value);
      check(readPowerShell(brelvix::app::quotePowerShell(candidate.value)) == candidate.value,
            "PowerShell reads another candidate", candidate.value);
    }
  }
  return 0;
}
