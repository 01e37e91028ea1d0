// A small reader of TOML documents (Codex's config.toml), enough to find the values this
// program asks about: hook tables and their commands, the hooks' trust records, the approval
// policy. It follows the whole syntax of tables, arrays of tables, dotted keys, inline
// tables, arrays and the four kinds of strings, so that nothing is found by accident inside
// a string or a comment; other values (numbers, booleans, dates) are skipped, not checked.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ambrell::toml {

/// One step of a key path: a key, or the position of an element in an array (an array of
/// tables included), counted from 0.
using Step = std::variant<std::string, std::size_t>;
using Path = std::vector<Step>;

/// One value that is neither a table nor an array, under its full path.
struct Entry {
  Path path;
  std::optional<std::string> text;  ///< the value when it is a string, its escapes decoded
  std::size_t line = 0;             ///< 1-based line where the value starts
};

struct Error {
  std::size_t line = 0;  ///< 1-based
  std::string what;
};

/// Every value of the document in the order written; nothing (and, when `error` is given,
/// the line and what was wrong) when the text is not TOML as far as this reader can tell.
std::optional<std::vector<Entry>> scan(std::string_view text, Error* error = nullptr);

/// True when `path` starts with these keys (and positions).
bool starts_with(const Path& path, const Path& prefix);

}  // namespace ambrell::toml
