#include "findings.h"

#include <algorithm>

#include "json.h"
#include "json_order.h"
#include "unicode.h"

namespace ambrell {

namespace {

// Terminal colours of the marks; the layout is the same without them.
constexpr std::string_view green = "\033[32m", yellow = "\033[33m", red = "\033[31m",
                           dim = "\033[2m", bold = "\033[1m", plain = "\033[0m";

std::string_view mark(Status status) {
  switch (status) {
    case Status::ok: return "✓";
    case Status::warn: return "!";
    case Status::fail: return "✗";
  }
  return "?";
}

std::string_view colour_of(Status status) {
  switch (status) {
    case Status::ok: return green;
    case Status::warn: return yellow;
    case Status::fail: return red;
  }
  return plain;
}

}  // namespace

Status worst(const std::vector<Finding>& findings) {
  Status status = Status::ok;
  for (const Finding& f : findings) status = std::max(status, f.status);
  return status;
}

std::string_view status_word(Status status) {
  switch (status) {
    case Status::ok: return "ok";
    case Status::warn: return "warn";
    case Status::fail: return "fail";
  }
  return "fail";
}

std::string_view status_word(const Section& section) {
  return section.set_up ? status_word(worst(section.findings)) : "absent";
}

bool works(const Report& report) {
  bool agent = false;
  for (const Section& s : report.sections) {
    if (s.name == "bridge") {
      if (worst(s.findings) == Status::fail) return false;
    } else if (s.set_up) {
      if (worst(s.findings) == Status::fail) return false;
      agent = true;
    }
  }
  return agent;
}

Counts counts(const Report& report) {
  Counts c;
  for (const Section& s : report.sections)
    for (const Finding& f : s.findings) {
      if (f.status == Status::ok) ++c.ok;
      if (f.status == Status::warn) ++c.warn;
      if (f.status == Status::fail) ++c.fail;
    }
  return c;
}

std::string render_text(const Report& report, bool colour) {
  auto paint = [colour](std::string& out, std::string_view code, std::string_view text) {
    if (colour) out += code;
    out += text;
    if (colour) out += plain;
  };
  std::string out = "Checked " + report.hook + "\n";
  for (const Section& s : report.sections) {
    out += '\n';
    if (s.set_up) {
      const Status status = worst(s.findings);
      out += '[';
      paint(out, colour_of(status), mark(status));
      out += "] ";
      paint(out, bold, s.title);
    } else {
      out += '[';
      paint(out, dim, "-");
      out += "] ";
      paint(out, bold, s.title);
      out += " (not set up)";
    }
    out += '\n';
    for (const Finding& f : s.findings) {
      out += "    ";
      paint(out, colour_of(f.status), mark(f.status));
      out += ' ';
      out += f.text;
      out += '\n';
      if (!f.fix.empty()) {
        out += "      ";
        paint(out, dim, "→");
        out += ' ';
        out += f.fix;
        out += '\n';
      }
    }
  }
  const Counts c = counts(report);
  out += '\n';
  out += std::to_string(c.ok) + " fine, " + std::to_string(c.warn) + " worth a look, " +
         std::to_string(c.fail) + " broken\n";
  return out;
}

std::string render_json(const Report& report) {
  // Paths come from the environment and may hold any bytes; the document stays UTF-8.
  auto text = [](std::string_view s) { return json::Value(unicode::scrub(s)); };
  json::Array sections;
  for (const Section& s : report.sections) {
    json::Array findings;
    for (const Finding& f : s.findings) {
      json::Value finding = in_order({{"id", json::Value(f.id)},
                                     {"status", json::Value(status_word(f.status))},
                                     {"text", text(f.text)}});
      if (!f.fix.empty()) finding.as_object().push_back(json::Member{"fix", text(f.fix)});
      findings.push_back(std::move(finding));
    }
    sections.push_back(in_order({{"name", json::Value(s.name)},
                                {"status", json::Value(status_word(s))},
                                {"findings", json::Value(std::move(findings))}}));
  }
  const Counts c = counts(report);
  const json::Value document = in_order({
      {"ok", json::Value(works(report))},
      {"hook", text(report.hook)},
      {"bridge_file", report.bridge_file ? text(*report.bridge_file) : json::Value()},
      {"sections", json::Value(std::move(sections))},
      {"counts", in_order({{"ok", json::Value(c.ok)}, {"warn", json::Value(c.warn)}, {"fail", json::Value(c.fail)}})},
  });
  return json::write(document) + "\n";
}

}  // namespace ambrell
