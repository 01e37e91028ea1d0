#include "toml_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ambrell::toml {
namespace {

// Each string value as "path = text @line", the path's positions in brackets.
std::vector<std::string> strings(std::string_view text) {
  const auto entries = scan(text);
  EXPECT_TRUE(entries) << text;
  std::vector<std::string> out;
  if (!entries) return out;
  for (const Entry& e : *entries) {
    if (!e.text) continue;
    std::string line;
    for (const Step& s : e.path) {
      if (const auto* key = std::get_if<std::string>(&s))
        line += (line.empty() ? "" : ".") + *key;
      else
        line += "[" + std::to_string(std::get<std::size_t>(s)) + "]";
    }
    out.push_back(line + " = " + *e.text + " @" + std::to_string(e.line));
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(TomlScan, FindsEachStringUnderItsFullPath) {
  struct Case {
    const char* what;
    const char* text;
    Lines found;
  };
  const std::vector<Case> cases = {
      {"arrays of tables, nested",
       "[[hooks.PermissionRequest]]\nmatcher = \"*\"\n[[hooks.PermissionRequest.hooks]]\ntype = \"command\"\n"
       "command = '/a/h codex-permission'\n[[hooks.PermissionRequest]]\n[[hooks.PermissionRequest.hooks]]\n"
       "command = \"b\"\n[[hooks.PermissionRequest.hooks]]\ncommand = \"c\"\n",
       {"hooks.PermissionRequest[0].matcher = * @2", "hooks.PermissionRequest[0].hooks[0].type = command @4",
        "hooks.PermissionRequest[0].hooks[0].command = /a/h codex-permission @5",
        "hooks.PermissionRequest[1].hooks[0].command = b @8", "hooks.PermissionRequest[1].hooks[1].command = c @10"}},
      {"inline tables and arrays give the same paths",
       "[[hooks.Stop]]\nhooks = [ { type = \"command\", command = \"x\" },\n  {command='y'}, # two\n]\n",
       {"hooks.Stop[0].hooks[0].type = command @2", "hooks.Stop[0].hooks[0].command = x @2",
        "hooks.Stop[0].hooks[1].command = y @3"}},
      {"quoted and dotted keys",
       "[hooks.state.\"/h/.codex/hooks.json:permission_request:0:0\"]\ntrusted_hash = \"sha256:ab\"\n"
       "[hooks]\nstate.'k.2'.trusted_hash = 'sha256:cd'\n",
       {"hooks.state./h/.codex/hooks.json:permission_request:0:0.trusted_hash = sha256:ab @2",
        "hooks.state.k.2.trusted_hash = sha256:cd @4"}},
      {"escapes", R"(a = "q\"b\\s\tu\u00e9\U0001F600x\e")",
       {"a = q\"b\\s\tu\xC3\xA9\xF0\x9F\x98\x80x\x1b @1"}},
      {"multi-line strings, and what looks like tables inside them",
       "a = \"\"\"\n[[hooks.PermissionRequest]]\ncommand = \"no\"\"\"\"\nb = '''\nx'''''\nc = \"\"\"one \\\n   two\"\"\"\n",
       {"a = [[hooks.PermissionRequest]]\ncommand = \"no\" @1", "b = x'' @4", "c = one two @6"}},
      {"comments, and what looks like strings inside them",
       "# command = \"no\"\nx = 1 # 'no'\ny = [1, 2.5, true, 1979-05-27 07:32:00Z] # [[no]]\nz = \"#yes\"\r\n",
       {"z = #yes @4"}},
      {"the top level after no header", "approval_policy = \"never\"\n[t]\nk = \"v\"",
       {"approval_policy = never @1", "t.k = v @3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(strings(c.text), c.found) << c.what;
}

TEST(TomlScan, OtherValuesAreListedWithoutText) {
  const auto entries = scan("[t]\nn = 5\nb = false\n");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].path, (Path{std::string("t"), std::string("n")}));
  EXPECT_FALSE((*entries)[0].text);
  EXPECT_EQ((*entries)[1].line, 3u);
}

TEST(TomlScan, RejectsWhatIsNotTomlWithTheLine) {
  struct Case {
    const char* text;
    std::size_t line;
  };
  const std::vector<Case> cases = {
      {"a = \"open\n", 1},
      {"ok = 1\na = 'open\n", 2},
      {"a = \"\"\"never closed\n\n", 3},
      {"[t\n", 1},
      {"[[t]\n", 1},
      {"x = 1\n\nkey\n", 3},
      {"a = 1 b = 2\n", 1},
      {"a =\n", 1},
      {"a = {b = 1\n", 2},
      {"a = [1 2]\n", 1},
      {"a = \"\\q\"\n", 1},
      {"a = \"\\uD800\"\n", 1},
      {"= 1\n", 1},
  };
  for (const Case& c : cases) {
    Error error;
    EXPECT_FALSE(scan(c.text, &error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_FALSE(error.what.empty()) << c.text;
  }
}

}  // namespace
}  // namespace ambrell::toml
