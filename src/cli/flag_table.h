#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cli/flag_set.h"
#include "util/result.h"

namespace brelvix::cli {

// The member of an options struct that a flag fills, named by the member pointers that reach
// it: at<&StatusOptions::product>, or at<&DownloadOptions::filter, &ArtifactFilter::OS> for a
// member of a member. A name that is not a member does not compile.
template <auto... Path>
inline constexpr auto at = [](auto& options) -> auto& { return (options .* ... .* Path); };

// A conversion of a text flag's value for a member that is not a string: via<parseRetries>
// stores what the function returns, or fails the parse with its error.
template <auto Parse>
inline constexpr auto via = [](const std::string& text) { return Parse(text); };

template <class Options>
using FlagStore = Status (*)(Options&, const FlagSet&, std::string_view name);

namespace detail {

// No conversion: a text flag's string or a truth value's bool is stored as it is.
struct Unconverted {};

template <class Options, class Access, class Convert>
Status storeFlag(Options& options, const FlagSet& flags, std::string_view name) {
  auto& target = Access{}(options);
  using Target = std::remove_reference_t<decltype(target)>;
  if constexpr (!std::is_same_v<Convert, Unconverted>) {
    auto value = Convert{}(flags.text(name));
    if (!value) return fail(value.error());
    target = std::move(*value);
  } else if constexpr (std::is_same_v<Target, bool>) {
    target = flags.truth(name);
  } else {
    target = flags.text(name);
  }
  return {};
}

}  // namespace detail

// One flag of a command bound to the member of its options struct that the parse fills. The
// kind of the definition must match the member (a text flag a std::string, a truth value a
// bool, a converted text flag what its conversion returns), or the table does not compile.
template <class Options>
struct Flag {
  FlagDef def;
  FlagStore<Options> store;
  // When the flag is not given, its member keeps what the caller put there before the parse: a
  // default known only at run time. Otherwise the member gets the definition's default.
  bool keepsCallerDefault = false;

  template <class Access>
  consteval Flag(FlagDef flag, Access)
      : def(flag), store(&detail::storeFlag<Options, Access, detail::Unconverted>) {
    using Target = std::remove_reference_t<std::invoke_result_t<Access, Options&>>;
    static_assert(std::is_same_v<Target, std::string> || std::is_same_v<Target, bool>,
                  "a flag fills a std::string or a bool; any other member needs a conversion");
    if (flag.kind != (std::is_same_v<Target, bool> ? FlagKind::Truth : FlagKind::Text)) {
      throw "the flag's kind does not match the member it fills";
    }
  }

  template <class Access, class Convert>
  consteval Flag(FlagDef flag, Access, Convert)
      : def(flag), store(&detail::storeFlag<Options, Access, Convert>) {
    using Target = std::remove_reference_t<std::invoke_result_t<Access, Options&>>;
    using Value = std::invoke_result_t<Convert, const std::string&>;
    static_assert(std::is_assignable_v<Target&, typename Value::value_type>,
                  "the conversion returns what the member holds");
    if (flag.kind != FlagKind::Text) throw "only a text flag's value is converted";
  }

  consteval Flag keepingCallerDefault() const {
    Flag copy = *this;
    copy.keepsCallerDefault = true;
    return copy;
  }
};

// A command's flags, each bound to its member: the definitions build the flag set and the shell
// completions, the bindings fill the options struct. Built at compile time by flagTable.
template <class Options, std::size_t N>
class FlagTable {
 public:
  template <std::size_t... Sizes>
    requires((Sizes + ... + 0) == N)
  consteval explicit FlagTable(const Flag<Options> (&... parts)[Sizes]) {
    std::size_t index = 0;
    auto append = [&](std::span<const Flag<Options>> flags) {
      for (const Flag<Options>& flag : flags) {
        defs_[index] = flag.def;
        stores_[index] = flag.store;
        keepsCallerDefault_[index] = flag.keepsCallerDefault;
        ++index;
      }
    };
    (append(parts), ...);
  }

  constexpr std::span<const FlagDef> defs() const { return defs_; }

  // Parses the words by the flag set's rules and stores every flag into its member: the value
  // given, else the default. Returns the words after the flags. Fails with the flag set's error,
  // or a conversion's, leaving the options partly filled.
  Result<std::vector<std::string>> parse(const std::vector<std::string>& words,
                                         Options& options) const {
    FlagSet flags("", defs_);
    if (auto parsed = flags.parse(words); !parsed) return fail(parsed.error());
    for (std::size_t i = 0; i < N; ++i) {
      if (keepsCallerDefault_[i] && !flags.isSet(defs_[i].name)) continue;
      if (auto stored = stores_[i](options, flags, defs_[i].name); !stored) {
        return fail(stored.error());
      }
    }
    return flags.positional();
  }

 private:
  std::array<FlagDef, N> defs_{};
  std::array<FlagStore<Options>, N> stores_{};
  std::array<bool, N> keepsCallerDefault_{};
};

// The table of the flags in the order given, which is the order completions offer them; each
// part is a braced list of flags or an array of shared ones.
template <class Options, std::size_t... Sizes>
consteval auto flagTable(const Flag<Options> (&... parts)[Sizes]) {
  return FlagTable<Options, (Sizes + ... + 0)>(parts...);
}

}  // namespace brelvix::cli
