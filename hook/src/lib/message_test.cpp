#include "message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "json.h"
#include "mac.h"

namespace ambrell {
namespace {

constexpr std::array<unsigned char, 16> counting_nonce{0, 1, 2,  3,  4,  5,  6,  7,
                                                       8, 9, 10, 11, 12, 13, 14, 15};

int counting_source(void* buffer, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) static_cast<unsigned char*>(buffer)[i] = counting_nonce[i % 16];
  return 0;
}

int failing_source(void*, std::size_t) {
  errno = EIO;
  return -1;
}

// Tags computed independently with Python's hmac module:
//   python3 -c 'import hmac,hashlib,struct; ps=[b"request",b"000102030405060708090a0b0c0d0e0f",b"permission",b"\"\\\n\t\x01/\x7f\xc3\xa9\x08\x0c\r"]; print(hmac.new(b"s",b"".join(struct.pack(">Q",len(p))+p for p in ps),hashlib.sha256).hexdigest())'
// and the same with b"event" and b"" as the last two parts.
TEST(RequestLine, EscapesTheBodyAndTagsItUnescaped) {
  const std::string body = "\"\\\n\t\x01/\x7f\xc3\xa9\b\f\r";
  const Request request = make_request("s", Kind::permission, body, counting_nonce);
  EXPECT_EQ(request_line(request),
            "{\"nonce\":\"000102030405060708090a0b0c0d0e0f\",\"kind\":\"permission\","
            "\"body\":\"\\\"\\\\\\n\\t\\u0001/\x7f\xc3\xa9\\b\\f\\r\","
            "\"mac\":\"820c4870cba4f4c0bbc4d2d8ec74605869535799c9842aca419b6647d4099434\"}\n");
  // What the desktop application decodes is what the tag covers.
  const auto line = json::parse(request_line(request));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->find("body")->as_string(), body);

  const Request empty = make_request("s", Kind::event, "", counting_nonce);
  EXPECT_EQ(request_line(empty),
            "{\"nonce\":\"000102030405060708090a0b0c0d0e0f\",\"kind\":\"event\",\"body\":\"\","
            "\"mac\":\"3110eca5cbec24cf63d32b35d6bdb29ed01070ecfbb6e45e381905c4968b2494\"}\n");
}

TEST(MakeRequest, DrawsTheNonceFromTheSource) {
  const Request drawn = make_request("s", Kind::event, "{}", counting_source);
  const Request given = make_request("s", Kind::event, "{}", counting_nonce);
  EXPECT_EQ(drawn.nonce, "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(drawn.mac, given.mac);

  const Request a = make_request("s", Kind::event, "{}");
  const Request b = make_request("s", Kind::event, "{}");
  EXPECT_THAT(a.nonce, testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_THAT(a.mac, testing::MatchesRegex("[0-9a-f]{64}"));
  EXPECT_NE(a.nonce, b.nonce);
  EXPECT_EQ(a.mac, hex(hmac_of("s", {request_label, a.nonce, "event", "{}"})));
}

TEST(MakeRequestDeathTest, FailingRandomSourceEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(make_request("s", Kind::permission, "{}", failing_source),
              testing::ExitedWithCode(101),
              testing::Eq(std::string("the system random source is unavailable: ") +
                          std::strerror(EIO) + "\n"));
}

TEST(ReadResponse, Forms) {
  struct Case {
    const char* line;
    std::optional<Decision> decision;  // nothing: the reading fails
  } cases[] = {
      {R"({"decision":"allow","mac":"ab"})", Decision::allow},
      {R"({"mac":"ab","decision":"deny"})", Decision::deny},
      {R"({"x":1,"decision":"none","x":[{"mac":2}],"mac":"ab","y":null})", Decision::none},
      {" \t{\"decision\":\"allow\",\"mac\":\"ab\"}\r\n", Decision::allow},
      {R"(["deny","ab"])", Decision::deny},
      {R"({"decision":{"allow":null},"mac":"ab"})", Decision::allow},
      {R"([{"none":null},"ab"])", Decision::none},
      // Words are case-sensitive and exact.
      {R"({"decision":"Allow","mac":"ab"})", std::nullopt},
      {R"({"decision":"allow ","mac":"ab"})", std::nullopt},
      {R"({"Decision":"allow","mac":"ab"})", std::nullopt},
      {R"({"decision":"yes","mac":"ab"})", std::nullopt},
      // Each required member exactly once.
      {R"({"decision":"allow"})", std::nullopt},
      {R"({"mac":"ab"})", std::nullopt},
      {R"({"decision":"allow","mac":"ab","decision":"allow"})", std::nullopt},
      {R"({"mac":"ab","decision":"deny","mac":"ab"})", std::nullopt},
      // Types.
      {R"({"decision":"allow","mac":12})", std::nullopt},
      {R"({"decision":null,"mac":"ab"})", std::nullopt},
      {R"({"decision":["allow"],"mac":"ab"})", std::nullopt},
      {R"({"decision":{"allow":1},"mac":"ab"})", std::nullopt},
      {R"({"decision":{"allow":null,"deny":null},"mac":"ab"})", std::nullopt},
      {R"({"decision":{"allow":null,"allow":null},"mac":"ab"})", std::nullopt},
      {R"({"decision":{},"mac":"ab"})", std::nullopt},
      {R"(["allow"])", std::nullopt},
      {R"(["allow","ab","x"])", std::nullopt},
      {R"("allow")", std::nullopt},
      // One value and white space only.
      {R"({"decision":"allow","mac":"ab"} x)", std::nullopt},
      {R"({"decision":"allow","mac":"ab"}{})", std::nullopt},
      {"{\"decision\":\"allow\",\"mac\":\"ab\"}\f", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto response = read_response(c.line);
    ASSERT_EQ(response.has_value(), c.decision.has_value());
    if (!response) continue;
    EXPECT_EQ(response->decision, *c.decision);
    EXPECT_EQ(response->mac, "ab");
  }
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

TEST(ResponseAnswers, OnlyTheTagForThisRequestAndDecision) {
  const Request request = make_request("s", Kind::permission, "{}", counting_nonce);
  const Request other = make_request("s", Kind::permission, "{}");
  auto tag = [](std::string_view secret, std::string_view over, std::string_view w) {
    return hex(hmac_of(secret, {response_label, over, w}));
  };
  const std::string allow = tag("s", request.mac, "allow");
  std::string mixed = allow;
  for (std::size_t i = 0; i < mixed.size(); i += 2) mixed[i] = static_cast<char>(std::toupper(mixed[i]));
  std::string non_digit = allow;
  non_digit[10] = 'g';

  struct Case {
    const char* what;
    Decision decision;
    std::string mac;
    bool answers;
  } cases[] = {
      {"allow", Decision::allow, allow, true},
      {"deny", Decision::deny, tag("s", request.mac, "deny"), true},
      {"none", Decision::none, tag("s", request.mac, "none"), true},
      {"upper-case hex", Decision::allow, upper(allow), true},
      {"mixed-case hex", Decision::allow, mixed, true},
      {"tag for allow, word deny", Decision::deny, allow, false},
      {"tag over the nonce", Decision::allow, tag("s", request.nonce, "allow"), false},
      {"tag over another request's tag", Decision::allow, tag("s", other.mac, "allow"), false},
      {"tag with another secret", Decision::allow, tag("t", request.mac, "allow"), false},
      {"62 digits", Decision::allow, allow.substr(0, 62), false},
      {"66 digits", Decision::allow, allow + "00", false},
      {"odd length", Decision::allow, allow.substr(0, 63), false},
      {"non-digit", Decision::allow, non_digit, false},
      {"empty", Decision::allow, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ((Response{c.decision, c.mac}.answers("s", request.mac)), c.answers);
  }
}

}  // namespace
}  // namespace ambrell
