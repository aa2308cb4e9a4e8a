#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "api/records.h"
#include "util/result.h"

namespace brelvix::tui {

// Writes the prompt and reads one answer, trimmed. Returns nullopt once the input has ended (or
// can no longer be read) and nothing was answered, so that no prompt of the console can be asked
// forever of a closed input.
std::optional<std::string> promptAnswer(std::istream& reader, std::ostream& out,
                                        std::string_view prompt);

// Asks "Output directory/file [.]: "; an empty answer is ".", the current directory. nullopt
// once the input has ended.
std::optional<std::string> promptOutput(std::istream& reader, std::ostream& out);

// Lists the products with their positions and asks until the answer is a position (tried first)
// or an id in any letter case; returns the id as the list spells it. Fails with "no products are
// available for this client" for an empty or absent list, and with "no product was chosen" when
// the input ends first.
Result<std::string> chooseProduct(std::istream& reader, std::ostream& out,
                                  const api::List<api::Product>& products);

}  // namespace brelvix::tui
