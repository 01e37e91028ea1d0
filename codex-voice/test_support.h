// What the black-box tests share: scenario builders for the stand-in, and a runner that
// starts the built program with a scenario and collects its output and trace.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json.h"

namespace voicetest {

json::Value obj(std::initializer_list<std::pair<std::string, json::Value>> members);
json::Value ref(const std::string& id);

struct Frame {
  double x, y, width, height;
};
json::Value frame(Frame f);

/// The window and screen that most scenarios use: 800 by 600 points at the origin, so its
/// vertical midpoint is y = 300.
constexpr Frame screen{0, 0, 800, 600};
/// Where a control sits when the test does not care: enabled-size, in the lower half.
constexpr Frame lower{300, 500, 60, 30};

/// An enabled button with that title.
json::Value button(const std::string& title, const std::string& id = {}, Frame f = lower);
/// An element of `role` holding `children`.
json::Value holder(const std::string& role, json::Array children, const std::string& id = {});
/// A usable window, "w" unless named otherwise: titled, main, not minimized, without
/// sheets, the size of `screen`.
json::Value window(const std::string& title, json::Array children, const std::string& id = "w");

/// A scenario with Codex running and trusted: its application element "app" has "w" as
/// focused window and only window, reports the focused element "editor" (outside the
/// window) and is frontmost.
json::Value scenario(json::Value w);
/// The application element of `s`, to change.
json::Value& app(json::Value& s);
/// The element with `id` anywhere in `s`.
json::Value& node(json::Value& s, const std::string& id);

/// One line of the trace, split at spaces: the virtual time in nanoseconds, then the
/// operation and its arguments.
using Line = std::vector<std::string>;

struct Result {
  std::string out, err;
  int status = -1;
  std::vector<Line> trace;

  /// The lines whose fields after the time start with `prefix`.
  std::vector<Line> lines(std::initializer_list<std::string> prefix) const;
  std::size_t count(std::initializer_list<std::string> prefix) const { return lines(prefix).size(); }
  /// Accessibility requests: reads and focus settings.
  std::size_t requests() const { return count({"read"}) + count({"focus"}); }
};

/// Runs the built program with `args` in a fresh temporary directory, with `s` as its
/// scenario (its trace is added) or with no scenario at all.
Result run(std::vector<std::string> args, std::optional<json::Value> s = std::nullopt);

/// Checks what every run promises: one word and a line feed, nothing on standard error,
/// exit status 0.
void expect_word(const Result& r, const std::string& word);

/// Virtual time of a trace line.
long long at(const Line& l);

}  // namespace voicetest
