#include "toml_scan.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "utf8.h"

namespace ambrell::toml {

namespace {

bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool append_utf8(std::string& out, std::uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  char bytes[4];
  out.append(bytes, utf8::encode(bytes, cp));
  return true;
}

// Arrays of tables are told apart by their full path, positions included, written as text.
std::string encoded(const Path& path) {
  std::string out;
  for (const Step& step : path) {
    if (const auto* key = std::get_if<std::string>(&step))
      out += 'k' + *key;
    else
      out += 'i' + std::to_string(std::get<std::size_t>(step));
    out += '\0';
  }
  return out;
}

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  std::optional<std::vector<Entry>> document(Error* error) {
    for (;;) {
      skip_space(true);
      if (at_ >= s_.size()) return std::move(out_);
      const bool ok = peek() == '[' ? header() : key_value(table_);
      if (!ok || !line_end()) {
        if (error != nullptr) *error = Error{line_of(at_), why_.empty() ? "unexpected text" : why_};
        return std::nullopt;
      }
    }
  }

 private:
  char peek(std::size_t ahead = 0) const {
    return at_ + ahead < s_.size() ? s_[at_ + ahead] : '\0';
  }
  bool consume() {
    ++at_;
    return true;
  }
  bool fail(const char* why) {
    if (why_.empty()) why_ = why;
    return false;
  }

  // Spaces and tabs; with `lines`, also line breaks and comments.
  void skip_space(bool lines) {
    while (at_ < s_.size()) {
      const char c = s_[at_];
      if (c == ' ' || c == '\t' || (lines && (c == '\n' || c == '\r'))) {
        ++at_;
      } else if (lines && c == '#') {
        while (at_ < s_.size() && s_[at_] != '\n') ++at_;
      } else {
        break;
      }
    }
  }

  // After a header or a key/value pair: an optional comment, then the line's end.
  bool line_end() {
    skip_space(false);
    if (peek() == '#')
      while (at_ < s_.size() && s_[at_] != '\n') ++at_;
    if (peek() == '\r') ++at_;
    if (at_ >= s_.size()) return true;
    if (peek() != '\n') return fail("expected the end of the line");
    ++at_;
    return true;
  }

  std::size_t line_of(std::size_t offset) {
    for (; counted_ < offset && counted_ < s_.size(); ++counted_)
      if (s_[counted_] == '\n') ++line_;
    return line_;
  }

  bool keys(Path& path) {
    for (;;) {
      skip_space(false);
      std::string key;
      if (peek() == '"') {
        if (!basic_string(key)) return false;
      } else if (peek() == '\'') {
        if (!literal_string(key)) return false;
      } else {
        while (at_ < s_.size() && is_bare_key_char(s_[at_])) key += s_[at_++];
        if (key.empty()) return fail("expected a key");
      }
      path.emplace_back(std::move(key));
      skip_space(false);
      if (peek() != '.') return true;
      ++at_;
    }
  }

  bool header() {
    const bool array = peek(1) == '[';
    at_ += array ? 2 : 1;
    Path written;
    if (!keys(written)) return false;
    skip_space(false);
    if (peek() != ']' || (array && peek(1) != ']')) return fail("expected the end of a table header");
    at_ += array ? 2 : 1;

    // A key that names an array of tables means its latest element.
    Path path;
    for (std::size_t i = 0; i < written.size(); ++i) {
      path.push_back(written[i]);
      const std::string name = encoded(path);
      if (array && i + 1 == written.size())
        path.emplace_back(arrays_[name]++);
      else if (const auto it = arrays_.find(name); it != arrays_.end())
        path.emplace_back(it->second - 1);
    }
    table_ = std::move(path);
    return true;
  }

  bool key_value(const Path& base) {
    Path path = base;
    if (!keys(path)) return false;
    if (peek() != '=') return fail("expected '=' after a key");
    ++at_;
    skip_space(false);
    return value(path);
  }

  bool value(const Path& path) {
    const std::size_t line = line_of(at_);
    std::string text;
    switch (peek()) {
      case '"':
        if (!(peek(1) == '"' && peek(2) == '"' ? multiline('"', text) : basic_string(text))) return false;
        out_.push_back(Entry{path, std::move(text), line});
        return true;
      case '\'':
        if (!(peek(1) == '\'' && peek(2) == '\'' ? multiline('\'', text) : literal_string(text)))
          return false;
        out_.push_back(Entry{path, std::move(text), line});
        return true;
      case '{':
        return inline_table(path);
      case '[':
        return array(path);
      default:
        return other(path, line);
    }
  }

  // Line breaks and comments are allowed inside, as newer TOML allows them.
  bool inline_table(const Path& path) {
    ++at_;
    skip_space(true);
    if (peek() == '}') return consume();
    for (;;) {
      if (!key_value(path)) return false;
      skip_space(true);
      if (peek() == ',') {
        ++at_;
        skip_space(true);
        if (peek() == '}') return consume();
      } else if (peek() == '}') {
        return consume();
      } else {
        return fail("expected ',' or '}' in an inline table");
      }
    }
  }

  bool array(const Path& path) {
    ++at_;
    for (std::size_t i = 0;; ++i) {
      skip_space(true);
      if (peek() == ']') return consume();
      Path element = path;
      element.emplace_back(i);
      if (!value(element)) return false;
      skip_space(true);
      if (peek() == ',') {
        ++at_;
      } else if (peek() != ']') {
        return fail("expected ',' or ']' in an array");
      }
    }
  }

  // A number, boolean or date, read as a run of the characters these are written with; a
  // date may be followed by a space and a time.
  bool other(const Path& path, std::size_t line) {
    auto token = [this] {
      const std::size_t start = at_;
      while (at_ < s_.size() && (is_bare_key_char(s_[at_]) || s_[at_] == '+' || s_[at_] == '.' || s_[at_] == ':'))
        ++at_;
      return s_.substr(start, at_ - start);
    };
    const std::string_view first = token();
    if (first.empty()) return fail("expected a value");
    const bool date = first.size() == 10 && first[4] == '-' && first[7] == '-';
    if (date && peek() == ' ' && peek(1) >= '0' && peek(1) <= '9') {
      ++at_;
      token();
    }
    out_.push_back(Entry{path, std::nullopt, line});
    return true;
  }

  bool escape(std::string& out) {
    const char c = peek(1);
    at_ += 2;
    switch (c) {
      case 'b': out += '\b'; return true;
      case 't': out += '\t'; return true;
      case 'n': out += '\n'; return true;
      case 'f': out += '\f'; return true;
      case 'r': out += '\r'; return true;
      case 'e': out += '\x1b'; return true;
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case 'x': case 'u': case 'U': {
        const std::size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : 8;
        std::uint32_t cp = 0;
        for (std::size_t i = 0; i < digits; ++i) {
          const int d = utf8::hex_digit(peek());
          if (d < 0) return fail("a bad \\x, \\u or \\U escape");
          cp = cp * 16 + static_cast<std::uint32_t>(d);
          ++at_;
        }
        return append_utf8(out, cp) || fail("an escape outside Unicode");
      }
      default:
        return fail("an unknown escape");
    }
  }

  bool basic_string(std::string& out) {
    ++at_;
    while (at_ < s_.size()) {
      const char c = s_[at_];
      if (c == '"') return consume();
      if (c == '\n') break;
      if (c == '\\') {
        if (!escape(out)) return false;
      } else {
        out += c;
        ++at_;
      }
    }
    return fail("a string without its closing quote");
  }

  bool literal_string(std::string& out) {
    const std::size_t close = s_.find_first_of("'\n", at_ + 1);
    if (close == std::string_view::npos || s_[close] != '\'')
      return fail("a string without its closing quote");
    out.append(s_.substr(at_ + 1, close - at_ - 1));
    at_ = close + 1;
    return true;
  }

  // """...""" or '''...''': a line break right after the opening quotes is dropped, and in
  // the basic form a backslash at a line's end drops the break and the blanks after it.
  bool multiline(char quote, std::string& out) {
    at_ += 3;
    if (peek() == '\n') ++at_;
    else if (peek() == '\r' && peek(1) == '\n') at_ += 2;
    while (at_ < s_.size()) {
      const char c = s_[at_];
      if (c == quote && peek(1) == quote && peek(2) == quote) {
        // Up to two quotes may stand right before the closing three.
        std::size_t run = 3;
        while (run < 5 && peek(run) == quote) ++run;
        out.append(run - 3, quote);
        at_ += run;
        return true;
      }
      if (quote == '"' && c == '\\') {
        std::size_t after = at_ + 1;
        while (after < s_.size() && (s_[after] == ' ' || s_[after] == '\t' || s_[after] == '\r')) ++after;
        if (after < s_.size() && s_[after] == '\n') {
          at_ = after;
          skip_space(false);
          while (peek() == '\n' || peek() == '\r' || peek() == ' ' || peek() == '\t') ++at_;
          continue;
        }
        if (!escape(out)) return false;
        continue;
      }
      out += c;
      ++at_;
    }
    return fail("a multi-line string without its closing quotes");
  }

  std::string_view s_;
  std::size_t at_ = 0;
  std::size_t counted_ = 0, line_ = 1;  // line_of's place
  Path table_;
  std::map<std::string, std::size_t> arrays_;  // elements of each array of tables so far
  std::vector<Entry> out_;
  std::string why_;
};

}  // namespace

std::optional<std::vector<Entry>> scan(std::string_view text, Error* error) {
  return Scanner(text).document(error);
}

bool starts_with(const Path& path, const Path& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

}  // namespace ambrell::toml
