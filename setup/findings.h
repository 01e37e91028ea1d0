// What `ambrell-setup check` found: findings grouped in sections, and the two ways of
// showing them, a report for a person and one JSON document for programs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambrell {

enum class Status { ok, warn, fail };

struct Finding {
  std::string id;  ///< stable, e.g. "bridge.port"; repeated for each entry of a kind
  Status status = Status::ok;
  std::string text;
  std::string fix;  ///< the command to run or the line to write; empty when none
};

struct Section {
  std::string name;   ///< "bridge", "claude", "codex"
  std::string title;  ///< as a person reads it
  bool set_up = true;  ///< false: an agent with nothing registered
  std::vector<Finding> findings;
};

/// The worst status among the findings; ok for none.
Status worst(const std::vector<Finding>& findings);
/// "ok", "warn", "fail", or "absent" for a section that is not set up.
std::string_view status_word(const Section& section);
std::string_view status_word(Status status);

struct Report {
  std::string hook;                        ///< the program checked
  std::optional<std::string> bridge_file;  ///< the bridge file it reads; nothing without HOME
  std::vector<Section> sections;
};

/// True when the bridge is usable and at least one agent is set up, each with nothing broken.
bool works(const Report& report);

struct Counts {
  std::size_t ok = 0, warn = 0, fail = 0;
};
Counts counts(const Report& report);

/// The doctor-style report: each section under a mark that rolls up its findings, one line
/// a finding, the fix under each problem, a closing count. `colour`: with terminal colours.
std::string render_text(const Report& report, bool colour);

/// {"ok":..,"hook":..,"bridge_file":..,"sections":[{"name","status","findings":[{"id",
/// "status","text","fix"?}]}],"counts":{"ok","warn","fail"}}, compact, with a final line feed.
std::string render_json(const Report& report);

}  // namespace ambrell
