#pragma once

// Lists and tables that a JSON document may leave out or set to null: std::nullopt then, written
// back as null, so that "absent" and "empty" stay apart.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brelvix::json {

template <class T>
using List = std::optional<std::vector<T>>;
using TextTable = std::optional<std::map<std::string, std::string>>;

}  // namespace brelvix::json
