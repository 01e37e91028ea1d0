#include "run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codex_registered_test.h"
#include "registration.h"

namespace ambrell {
namespace {

class RouteFor : public CodexRegistered {};

// Each event meets route_for twice, with and without the question why it was stopped: the
// route must be the same, and a stopped event names the first check it failed.
TEST_F(RouteFor, NamesTheCheckThatStoppedTheEventWithoutChangingTheRoute) {
  const std::string exe = "/opt/tools/ambrell-hook";
  register_in("yes", exe);
  std::filesystem::create_directories(path("no"));
  const std::string yes = path("yes"), no = path("no");

  const std::string request =
      R"({"hook_event_name":"PermissionRequest","session_id":"s","tool_input":{},"tool_name":"Bash"})";
  struct Case {
    const char* mode;
    std::string event;
    const std::string* codex_home;
    std::optional<Kind> kind;  // nothing: stopped
    Refusal why = Refusal::unknown_mode;
  };
  const std::vector<Case> cases = {
      {"event", R"({"session_id":"s"})", &no, Kind::event},
      {"codex-event", R"({"session_id":"s"})", &no, Kind::event},
      {"permission", request, &no, Kind::permission},
      {"codex-permission", request, &yes, Kind::permission},
      {"permission", R"({"hook_event_name":"PermissionRequest","session_id":"s","tool_input":0,"tool_name":"ExitPlanMode"})",
       &no, Kind::event},
      // Registration comes first, before the session is looked at.
      {"codex-permission", R"({"session_id":""})", &no, std::nullopt, Refusal::codex_not_registered},
      {"event", R"({"x":1})", &no, std::nullopt, Refusal::session_missing},
      {"event", R"({"session_id":null})", &no, std::nullopt, Refusal::session_missing},
      {"event", "[1]", &no, std::nullopt, Refusal::session_missing},
      {"event", R"({"session_id":7})", &no, std::nullopt, Refusal::session_not_string},
      {"event", R"({"session_id":""})", &no, std::nullopt, Refusal::session_empty},
      {"codex-event", R"({"session_id":"codex:s"})", &no, std::nullopt, Refusal::session_colon},
      {"Event", R"({"session_id":"s"})", &no, std::nullopt, Refusal::unknown_mode},
      {"codex-", R"({"session_id":"s"})", &no, std::nullopt, Refusal::unknown_mode},
      {"permission", R"({"hook_event_name":"Stop","session_id":"s","tool_input":{},"tool_name":"Bash"})",
       &no, std::nullopt, Refusal::not_permission_request},
      {"permission", R"({"hook_event_name":"PermissionRequest","session_id":"s","tool_input":{},"tool_name":""})",
       &no, std::nullopt, Refusal::no_tool_name},
      {"permission", R"({"hook_event_name":"PermissionRequest","session_id":"s","tool_name":"Bash"})",
       &no, std::nullopt, Refusal::no_tool_input},
      {"permission", R"({"hook_event_name":"PermissionRequest","session_id":"s","tool_input":null,"tool_name":"Bash"})",
       &no, std::nullopt, Refusal::no_tool_input},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.event);
    const Environment env{"/nonexistent", c.codex_home->c_str()};
    const auto plain = route_for(c.mode, *json::parse(c.event), exe, env);
    // Starts at another reason, so that a refusal left unset shows.
    Refusal why = c.why == Refusal::unknown_mode ? Refusal::session_empty : Refusal::unknown_mode;
    const auto explained = route_for(c.mode, *json::parse(c.event), exe, env, &why);
    ASSERT_EQ(plain.has_value(), explained.has_value());
    if (c.kind) {
      ASSERT_TRUE(plain);
      EXPECT_EQ(plain->kind, *c.kind);
      EXPECT_EQ(explained->kind, plain->kind);
      EXPECT_EQ(explained->wait, plain->wait);
      EXPECT_EQ(explained->event, plain->event);
    } else {
      EXPECT_FALSE(plain);
      EXPECT_EQ(why, c.why);
    }
  }
}

}  // namespace
}  // namespace ambrell
