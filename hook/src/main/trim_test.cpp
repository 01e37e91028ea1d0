#include "trim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ambrell {
namespace {

std::string times(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A JSON string literal of `s` (test text needs no escapes).
std::string q(const std::string& s) { return '"' + s + '"'; }

const std::string e2 = "\xC3\xA9";              // é, two bytes
const std::string e4 = "\xF0\x9F\x98\x80";      // 😀, four bytes
const std::string dots = std::string(ellipsis);

std::string trim_text(const std::string& input) {
  auto doc = json::parse(input);
  if (!doc) return "(invalid test input)";
  return json::write(trimmed(std::move(*doc)));
}

TEST(Trimmed, KeepsTheEightKeysAndCutsEveryString) {
  struct Case {
    const char* what;
    std::string input, expected;
  };
  const std::vector<Case> cases = {
      {"the eight keys stay, in byte order; others and near-misses go",
       R"({"transcript_path":"/t","tool_name":"Bash","tool_input":{"command":"ls"},)"
       R"("session_id":"s","prompt":"p","notification_type":"n","message":"m",)"
       R"("hook_event_name":"Notification","cwd":"/w","CWD":"x","Prompt":"y","extra":[1]})",
       R"({"cwd":"/w","hook_event_name":"Notification","message":"m","notification_type":"n",)"
       R"("prompt":"p","session_id":"s","tool_input":{"command":"ls"},"tool_name":"Bash"})"},
      {"none of the eight", R"({"a":1,"b":{"cwd":"/w"}})", "{}"},
      {"no object: only its strings are cut", "[" + q(times("a", 401)) + ",1]",
       "[" + q(times("a", 400) + dots) + ",1]"},
      {"400 characters stay", R"({"prompt":)" + q(times("a", 400)) + "}",
       R"({"prompt":)" + q(times("a", 400)) + "}"},
      {"401 characters: 400 and the ellipsis", R"({"prompt":)" + q(times("a", 401)) + "}",
       R"({"prompt":)" + q(times("a", 400) + dots) + "}"},
      {"two-byte characters are counted as characters",
       R"({"prompt":)" + q(times(e2, 1000)) + "}", R"({"prompt":)" + q(times(e2, 400) + dots) + "}"},
      {"400 four-byte characters stay", R"({"prompt":)" + q(times(e4, 400)) + "}",
       R"({"prompt":)" + q(times(e4, 400)) + "}"},
      {"401 four-byte characters: none is split", R"({"prompt":)" + q(times(e4, 401)) + "}",
       R"({"prompt":)" + q(times(e4, 400) + dots) + "}"},
      {"the 401st character is multi-byte", R"({"prompt":)" + q(times("a", 400) + e4) + "}",
       R"({"prompt":)" + q(times("a", 400) + dots) + "}"},
      {"nested strings are cut, arrays keep every element",
       R"({"tool_input":{"a":["s",)" + q(times("b", 500)) + R"(,{"c":)" + q(times("c", 401)) + "}]}}",
       R"({"tool_input":{"a":["s",)" + q(times("b", 400) + dots) + R"(,{"c":)" +
           q(times("c", 400) + dots) + "}]}}"},
      {"keys are never cut", R"({"tool_input":{)" + q(times("k", 500)) + R"(:"v"}})",
       R"({"tool_input":{)" + q(times("k", 500)) + R"(:"v"}})"},
      {"numbers, booleans and null pass through",
       R"({"tool_input":[2.50,-3,18446744073709551615,1.5e-7,1e16,true,false,null]})",
       R"({"tool_input":[2.5,-3,18446744073709551615,1.5e-7,1e+16,true,false,null]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_text(c.input), c.expected) << c.what;
}

TEST(Shorten, CutsInPlaceOnACharacterBoundary) {
  json::Value v(times(e2, 1000));
  shorten(v);
  ASSERT_TRUE(v.is_string());
  EXPECT_EQ(v.as_string().size(), 803u);  // 400 two-byte characters and the three-byte marker
  EXPECT_EQ(v.as_string(), times(e2, 400) + dots);
}

}  // namespace
}  // namespace ambrell
