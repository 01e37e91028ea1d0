#include "edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ambrell {
namespace {

const std::string hook = "/home/u/.ambrell/bin/ambrell-hook";
const std::string permission = "'" + hook + "' permission";
const std::string event = "'" + hook + "' event";

json::Value read(const std::string& text) {
  auto doc = json::parse(text, json::Order::as_written);
  EXPECT_TRUE(doc) << text;
  return doc ? std::move(*doc) : json::Value::object();
}

std::string handler(const std::string& command, const std::string& extra = "") {
  std::string out = R"({"type":"command","command":)";
  json::write_string(out, command);
  return out + extra + "}";
}

TEST(AddHandlers, WritesTheReadmesRegistrationIntoAnEmptyFile) {
  json::Value config = json::Value::object();
  std::vector<std::string> changes;
  std::string err;
  ASSERT_TRUE(add_handlers(config, Agent::claude, hook, "/home/u", &changes, &err));
  EXPECT_EQ(json::write_indented(config),
            "{\n  \"hooks\": {\n"
            "    \"PermissionRequest\": [\n      {\n        \"matcher\": \"*\",\n        \"hooks\": [\n          {\n"
            "            \"type\": \"command\",\n            \"command\": \"'/home/u/.ambrell/bin/ambrell-hook' permission\",\n"
            "            \"timeout\": 120\n          }\n        ]\n      }\n    ],\n"
            "    \"Notification\": [\n      {\n        \"hooks\": [\n          {\n            \"type\": \"command\",\n"
            "            \"command\": \"'/home/u/.ambrell/bin/ambrell-hook' event\"\n          }\n        ]\n      }\n    ],\n"
            "    \"UserPromptSubmit\": [\n      {\n        \"hooks\": [\n          {\n            \"type\": \"command\",\n"
            "            \"command\": \"'/home/u/.ambrell/bin/ambrell-hook' event\"\n          }\n        ]\n      }\n    ],\n"
            "    \"Stop\": [\n      {\n        \"hooks\": [\n          {\n            \"type\": \"command\",\n"
            "            \"command\": \"'/home/u/.ambrell/bin/ambrell-hook' event\"\n          }\n        ]\n      }\n    ]\n"
            "  }\n}");
  EXPECT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0], "PermissionRequest: added " + permission + " (time-out 120 s)");

  json::Value codex = json::Value::object();
  changes.clear();
  ASSERT_TRUE(add_handlers(codex, Agent::codex, hook, "/home/u", &changes, &err));
  EXPECT_EQ(json::write(codex),
            R"({"hooks":{"PermissionRequest":[{"hooks":[)" + handler("'" + hook + "' codex-permission") +
                R"(]}],"UserPromptSubmit":[{"hooks":[)" + handler("'" + hook + "' codex-event") +
                R"(]}],"Stop":[{"hooks":[)" + handler("'" + hook + "' codex-event") + "]}]}}");
}

// Under each event, this program's old handlers give way to the one it writes; a group of
// its own keeps its place, and everything else stays as it was.
TEST(AddHandlers, ReplacesThisProgramsOtherFormsAndKeepsTheRest) {
  const std::string mine = R"({"matcher":"*","hooks":[)" + handler(permission, R"(,"timeout":120)") + "]}";
  const std::string other = R"({"matcher":"Bash","hooks":[)" + handler("guard") + "]}";
  struct Case {
    const char* what;
    std::string permission_groups;  // the PermissionRequest list before
    std::string expected;           // and after
    std::string change;             // the change line, empty for none
  };
  const std::vector<Case> cases = {
      {"already there", "[" + other + "," + mine + "]", "[" + other + "," + mine + "]", ""},
      {"a shorter time-out, in place",
       "[" + other + R"(,{"hooks":[)" + handler(permission, R"(,"timeout":30)") + "]}," + other + "]",
       "[" + other + "," + mine + "," + other + "]", "replaced " + permission + " with"},
      {"unquoted, and with ~", R"([{"hooks":[)" + handler(hook + " permission") + "]}," + R"({"hooks":[)" +
                                   handler("~/.ambrell/bin/ambrell-hook event") + "]}]",
       "[" + mine + "]", "replaced " + hook + " permission, ~/.ambrell/bin/ambrell-hook event with"},
      {"in a group shared with another handler",
       R"([{"matcher":"*","hooks":[)" + handler("guard") + "," + handler(permission) + "]}]",
       R"([{"matcher":"*","hooks":[)" + handler("guard") + "]}," + mine + "]", "replaced " + permission + " with"},
      {"another copy of the hook stays", R"([{"hooks":[)" + handler("/opt/old/ambrell-hook permission") + "]}]",
       R"([{"hooks":[)" + handler("/opt/old/ambrell-hook permission") + "]}," + mine + "]", "added"},
      {"a group with more than a matcher is not taken over",
       R"([{"matcher":"*","note":"x","hooks":[)" + handler(permission) + "]}]",
       "[" + mine + "]", "replaced"},
  };
  for (const Case& c : cases) {
    json::Value config = read(R"({"a":1,"hooks":{"Stop":[{"hooks":[)" + handler(event) +
                              R"(]}],"PermissionRequest":)" + c.permission_groups +
                              R"(,"Notification":[{"hooks":[)" + handler(event) +
                              R"(]}],"UserPromptSubmit":[{"hooks":[)" + handler(event) + R"(]}]},"z":2})");
    std::vector<std::string> changes;
    std::string err;
    ASSERT_TRUE(add_handlers(config, Agent::claude, hook, "/home/u", &changes, &err)) << c.what;
    EXPECT_EQ(json::write(config), R"({"a":1,"hooks":{"Stop":[{"hooks":[)" + handler(event) +
                                       R"(]}],"PermissionRequest":)" + c.expected +
                                       R"(,"Notification":[{"hooks":[)" + handler(event) +
                                       R"(]}],"UserPromptSubmit":[{"hooks":[)" + handler(event) + R"(]}]},"z":2})")
        << c.what;
    if (c.change.empty()) {
      EXPECT_TRUE(changes.empty()) << c.what;
    } else {
      ASSERT_EQ(changes.size(), 1u) << c.what;
      EXPECT_TRUE(changes[0].starts_with("PermissionRequest: " + c.change)) << changes[0];
    }
  }
}

TEST(AddHandlers, AStaleCopyUnderARepeatedKeyGoesToo) {
  json::Value config = read(R"({"hooks":{"Stop":[{"hooks":[)" + handler(event) + R"(]}],"Stop":[]}})");
  std::vector<std::string> changes;
  std::string err;
  ASSERT_TRUE(add_handlers(config, Agent::claude, hook, "/home/u", &changes, &err));
  const json::Object& events = config.find_last("hooks")->as_object();
  EXPECT_EQ(json::write(events[0].value), "[]");
  EXPECT_EQ(json::write(events[1].value), R"([{"hooks":[)" + handler(event) + "]}]");
}

TEST(AddHandlers, AShapeWithNoPlaceForThemChangesNothing) {
  for (const std::string text : {R"({"hooks":[]})", R"({"hooks":{"PermissionRequest":[],"Stop":{"hooks":[]}}})"}) {
    json::Value config = read(text);
    std::vector<std::string> changes;
    std::string err;
    EXPECT_FALSE(add_handlers(config, Agent::claude, hook, "/home/u", &changes, &err)) << text;
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(json::write(config), text);
  }
}

TEST(RemoveHandlers, TakesOutExactlyThisProgramsHandlers) {
  struct Case {
    const char* what;
    std::string before, after;
    std::size_t changes;
  };
  const std::vector<Case> cases = {
      {"everything it added", R"({"a":1,"hooks":{"Stop":[{"hooks":[)" + handler(event) + R"(]}]}})", R"({"a":1})", 1},
      {"under any event, in any form",
       R"({"hooks":{"PreToolUse":[{"hooks":[)" + handler("$HOME/.ambrell/bin/ambrell-hook event") + "," +
           handler("guard") + R"(]}],"Stop":[{"hooks":[)" + handler(event) + R"(]},{"hooks":[]}]}})",
       R"({"hooks":{"PreToolUse":[{"hooks":[)" + handler("guard") + R"(]}],"Stop":[{"hooks":[]}]}})", 2},
      {"nothing of its own", R"({"hooks":{"Stop":[]}})", R"({"hooks":{"Stop":[]}})", 0},
      {"no hooks at all", R"({"x":[1]})", R"({"x":[1]})", 0},
  };
  for (const Case& c : cases) {
    json::Value config = read(c.before);
    std::vector<std::string> changes;
    remove_handlers(config, hook, "/home/u", &changes);
    EXPECT_EQ(json::write(config), c.after) << c.what;
    EXPECT_EQ(changes.size(), c.changes) << c.what;
  }
}

// Codex keys its trust on a handler's place: taking this program's handlers out, or
// putting them in, must name every other handler that this moves.
TEST(MovedHandlers, AreTheOtherHandlersWhosePlaceChanged) {
  const std::string codex_permission = "'" + hook + "' codex-permission";
  const std::string codex_event = "'" + hook + "' codex-event";
  struct Case {
    const char* what;
    std::string config;
    bool add;
    std::vector<std::string> moved;
  };
  const std::vector<Case> cases = {
      {"its group before another one",
       R"({"hooks":{"PermissionRequest":[{"hooks":[)" + handler(codex_permission) + R"(]},{"hooks":[)" +
           handler("guard") + "]}]}}",
       false, {"PermissionRequest: guard"}},
      {"its handler between two others",
       R"({"hooks":{"Stop":[{"hooks":[)" + handler("say") + "," + handler(codex_event) + "," + handler("notify") +
           "]}]}}",
       false, {"Stop: notify"}},
      {"last in its event", R"({"hooks":{"Stop":[{"hooks":[)" + handler("say") + "]},{" + R"("hooks":[)" +
                                handler(codex_event) + "]}]}}",
       false, {}},
      {"added after the others", R"({"hooks":{"PermissionRequest":[{"hooks":[)" + handler("guard") + "]}]}}", true, {}},
      {"added in place of an old form, before another one",
       R"({"hooks":{"Stop":[{"hooks":[)" + handler(hook + " codex-event") + "," + handler("say") + "]}]}}", true,
       {"Stop: say"}},
  };
  for (const Case& c : cases) {
    const json::Value before = read(c.config);
    json::Value after = before;
    std::vector<std::string> changes;
    std::string err;
    if (c.add)
      ASSERT_TRUE(add_handlers(after, Agent::codex, hook, "/home/u", &changes, &err)) << c.what;
    else
      remove_handlers(after, hook, "/home/u", &changes);
    EXPECT_EQ(moved_handlers(before, after, hook, "/home/u"), c.moved) << c.what;
  }
}

}  // namespace
}  // namespace ambrell
