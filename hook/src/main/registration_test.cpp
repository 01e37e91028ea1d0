#include "registration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codex_registered_test.h"

namespace ambrell {
namespace {

namespace fs = std::filesystem;

TEST(CodexCommand, QuotesThePathAsTheShellReadsIt) {
  struct Case {
    std::string path;
    std::optional<std::string> command;
  };
  const std::vector<Case> cases = {
      {"/opt/tools/ambrell-hook", "'/opt/tools/ambrell-hook' codex-permission"},
      {"/tmp/it's/ambrell-hook", R"('/tmp/it'\''s/ambrell-hook' codex-permission)"},
      {"/a''b/h", R"('/a'\'''\''b/h' codex-permission)"},
      // Nothing else is special inside single quotes.
      {"/a b/$x\\\"/h", "'/a b/$x\\\"/h' codex-permission"},
      {"/\xC3\xA9t\xC3\xA9/h", "'/\xC3\xA9t\xC3\xA9/h' codex-permission"},
      {"relative/h", "'relative/h' codex-permission"},
      {"/tmp/\xFF/h", std::nullopt},      // not UTF-8
      {"/tmp/\xC3/h", std::nullopt},      // a sequence cut short
  };
  for (const Case& c : cases) EXPECT_EQ(codex_command(c.path), c.command) << c.path;
}

TEST(PermissionRegistered, MatchesOnlyTheExactHandler) {
  const std::string command = "'/opt/tools/ambrell-hook' codex-permission";
  const std::string handler = R"({"type":"command","command":"'/opt/tools/ambrell-hook' codex-permission"})";
  struct Case {
    const char* what;
    std::string config;
    bool registered;
  };
  const std::vector<Case> cases = {
      {"one group, one handler", R"({"hooks":{"PermissionRequest":[{"hooks":[)" + handler + "]}]}}", true},
      {"after other handlers, with other members",
       R"({"x":1,"hooks":{"PreToolUse":[],"PermissionRequest":[{"matcher":"*","hooks":[)"
       R"({"type":"command","command":"other"},)" + handler + R"(,{"type":"command"}]}]}})",
       true},
      {"second group after one whose hooks is no array",
       R"({"hooks":{"PermissionRequest":[{"hooks":{"a":1}},{"hooks":[)" + handler + "]}]}}", true},
      {"second group after one without hooks",
       R"({"hooks":{"PermissionRequest":[{"matcher":"Bash"},{"hooks":[)" + handler + "]}]}}", true},
      {"groups and handlers that are no objects are skipped",
       R"({"hooks":{"PermissionRequest":[7,null,{"hooks":["x",[],)" + handler + "]}]}}", true},
      {"under another event key", R"({"hooks":{"PreToolUse":[{"hooks":[)" + handler + "]}]}}", false},
      {"event key in another case", R"({"hooks":{"permissionRequest":[{"hooks":[)" + handler + "]}]}}",
       false},
      {"empty PermissionRequest", R"({"hooks":{"PermissionRequest":[]}})", false},
      {"PermissionRequest no array", R"({"hooks":{"PermissionRequest":{"hooks":[)" + handler + "]}}}",
       false},
      {"hooks no object", R"({"hooks":[{"PermissionRequest":[{"hooks":[)" + handler + "]}]}]}", false},
      {"no hooks at all", R"({"PermissionRequest":[{"hooks":[)" + handler + "]}]}", false},
      {"document no object", "[" + handler + "]", false},
      {"type other than command",
       R"({"hooks":{"PermissionRequest":[{"hooks":[{"type":"script","command":"'/opt/tools/ambrell-hook' codex-permission"}]}]}})",
       false},
      {"type missing",
       R"({"hooks":{"PermissionRequest":[{"hooks":[{"command":"'/opt/tools/ambrell-hook' codex-permission"}]}]}})",
       false},
      {"handler is the bare command string",
       R"({"hooks":{"PermissionRequest":[{"hooks":["'/opt/tools/ambrell-hook' codex-permission"]}]}})",
       false},
      {"command is no string",
       R"({"hooks":{"PermissionRequest":[{"hooks":[{"type":"command","command":["'/opt/tools/ambrell-hook'","codex-permission"]}]}]}})",
       false},
      {"without the quotes",
       R"({"hooks":{"PermissionRequest":[{"hooks":[{"type":"command","command":"/opt/tools/ambrell-hook codex-permission"}]}]}})",
       false},
      {"double quotes",
       R"({"hooks":{"PermissionRequest":[{"hooks":[{"type":"command","command":"\"/opt/tools/ambrell-hook\" codex-permission"}]}]}})",
       false},
      {"an extra space",
       R"({"hooks":{"PermissionRequest":[{"hooks":[{"type":"command","command":"'/opt/tools/ambrell-hook'  codex-permission"}]}]}})",
       false},
      {"a trailing space",
       R"({"hooks":{"PermissionRequest":[{"hooks":[{"type":"command","command":"'/opt/tools/ambrell-hook' codex-permission "}]}]}})",
       false},
      {"another mode word",
       R"({"hooks":{"PermissionRequest":[{"hooks":[{"type":"command","command":"'/opt/tools/ambrell-hook' permission"}]}]}})",
       false},
      // Letter case counts everywhere, even where the file system would not tell them apart.
      {"the path in upper case",
       R"({"hooks":{"PermissionRequest":[{"hooks":[{"type":"command","command":"'/OPT/TOOLS/AMBRELL-HOOK' codex-permission"}]}]}})",
       false},
      {"one letter of the path in upper case",
       R"({"hooks":{"PermissionRequest":[{"hooks":[{"type":"command","command":"'/opt/tools/Ambrell-hook' codex-permission"}]}]}})",
       false},
      {"the mode word in upper case",
       R"({"hooks":{"PermissionRequest":[{"hooks":[{"type":"command","command":"'/opt/tools/ambrell-hook' CODEX-PERMISSION"}]}]}})",
       false},
      {"type COMMAND",
       R"({"hooks":{"PermissionRequest":[{"hooks":[{"type":"COMMAND","command":"'/opt/tools/ambrell-hook' codex-permission"}]}]}})",
       false},
      {"member names in another case",
       R"({"hooks":{"PermissionRequest":[{"hooks":[{"Type":"command","Command":"'/opt/tools/ambrell-hook' codex-permission"}]}]}})",
       false},
  };
  for (const Case& c : cases) {
    const auto config = json::parse(c.config);
    ASSERT_TRUE(config) << c.what;
    EXPECT_EQ(permission_registered(*config, command), c.registered) << c.what;
  }
}

TEST_F(CodexRegistered, ReadsTheConfigurationFromTheRightDirectory) {
  const std::string exe = "/opt/tools/ambrell-hook";
  register_in("home/.codex", exe);
  register_in("codex", exe);
  fs::create_directories(path("empty"));
  write("broken/hooks.json", "{\"hooks\":");
  const std::string home = path("home"), home_slash = home + "/", codex = path("codex"),
                    empty = path("empty"), broken = path("broken"), none = path("none");
  struct Case {
    const char* what;
    const char* home;
    const char* codex_home;
    std::optional<std::string_view> exe;
    bool registered;
  };
  const Case cases[] = {
      {"HOME/.codex", home.c_str(), nullptr, exe, true},
      {"HOME with a trailing slash", home_slash.c_str(), nullptr, exe, true},
      {"CODEX_HOME", none.c_str(), codex.c_str(), exe, true},
      {"an empty CODEX_HOME falls back to HOME/.codex", home.c_str(), "", exe, true},
      {"CODEX_HOME without hooks.json: HOME/.codex is not tried", home.c_str(), empty.c_str(), exe, false},
      {"invalid hooks.json", home.c_str(), broken.c_str(), exe, false},
      {"neither variable", nullptr, nullptr, exe, false},
      {"own path absent", home.c_str(), nullptr, std::nullopt, false},
      {"own path not UTF-8", home.c_str(), nullptr, "/opt/\xFF/ambrell-hook", false},
      {"another program", home.c_str(), nullptr, "/opt/tools/other", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(codex_registered(Environment{c.home, c.codex_home}, c.exe), c.registered) << c.what;
}

}  // namespace
}  // namespace ambrell
