#include "peer_wire.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "mac.h"
#include "message.h"

namespace ambrell::peer {
namespace {

constexpr std::string_view secret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

Request made(Kind kind, std::string body, unsigned char seed = 7) {
  std::array<unsigned char, 16> nonce;
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<unsigned char>(seed + i);
  return make_request(secret, kind, std::move(body), nonce);
}

// The line as the hook writes it, without its line feed.
std::string line_of(const Request& r) {
  std::string line = request_line(r);
  line.pop_back();
  return line;
}

TEST(ParseRequest, ReadsWhatTheHookWrites) {
  // Quotation marks, backslashes, control bytes and non-ASCII text in the body survive
  // the round trip through the line's string escaping.
  const std::string body = "{\"a\":\"q\\\"b\\\\ \\n\\t\\u0001 é\"}\x01\t\n";
  for (Kind kind : {Kind::event, Kind::permission}) {
    const Request r = made(kind, body);
    const auto in = parse_request(line_of(r));
    ASSERT_TRUE(in);
    EXPECT_EQ(in->nonce, r.nonce);
    EXPECT_EQ(in->kind, kind);
    EXPECT_EQ(in->body, body);
    EXPECT_EQ(in->mac, r.mac);
    EXPECT_TRUE(verifies(secret, *in));
  }
}

TEST(ParseRequest, RefusesOtherForms) {
  const std::string n = "\"nonce\":\"" + std::string(32, 'a') + "\"";
  const std::string m = "\"mac\":\"" + std::string(64, 'b') + "\"";
  const std::string k = "\"kind\":\"event\"", b = "\"body\":\"{}\"";
  ASSERT_TRUE(parse_request("{" + n + "," + k + "," + b + "," + m + "}"));
  // Member order is not part of the format.
  EXPECT_TRUE(parse_request("{" + m + "," + b + "," + k + "," + n + "}"));
  const std::string bad[] = {
      "",
      "not json",
      "[" + std::string(32, 'a') + "]",
      "{" + n + "," + k + "," + b + "}",                            // no mac
      "{" + n + "," + k + "," + b + "," + m + ",\"x\":1}",          // a fifth member
      "{" + n + "," + k + "," + b + "," + m + "," + m + "}",        // mac twice
      "{" + n + "," + k + "," + k + "," + m + "}",                  // kind twice, no body
      "{" + n + ",\"kind\":\"Event\"," + b + "," + m + "}",         // capital letter
      "{" + n + ",\"kind\":\"other\"," + b + "," + m + "}",
      "{" + n + "," + k + ",\"body\":{}," + m + "}",                // body not a string
      "{" + n + "," + k + "," + b + ",\"mac\":1}",
      "{" + n + "," + k + "," + b + "," + m + "} x",                // text after the value
  };
  for (const auto& line : bad) EXPECT_FALSE(parse_request(line)) << line;
}

TEST(Verifies, RefusesEveryAlteredPart) {
  const Request good = made(Kind::permission, "{\"session_id\":\"s\"}");
  const auto base = *parse_request(line_of(good));
  ASSERT_TRUE(verifies(secret, base));
  struct Case {
    const char* what;
    void (*alter)(Inbound&);
  } cases[] = {
      {"body", [](Inbound& in) { in.body += ' '; }},
      {"kind", [](Inbound& in) { in.kind = Kind::event; }},
      {"nonce", [](Inbound& in) { in.nonce[0] = in.nonce[0] == '0' ? '1' : '0'; }},
      {"mac", [](Inbound& in) { in.mac[63] = in.mac[63] == '0' ? '1' : '0'; }},
      {"upper-case mac", [](Inbound& in) { for (auto& c : in.mac) c = static_cast<char>(std::toupper(c)); }},
      {"short nonce", [](Inbound& in) { in.nonce.pop_back(); }},
      {"short mac", [](Inbound& in) { in.mac.resize(62); }},
  };
  for (const auto& c : cases) {
    Inbound in = base;
    c.alter(in);
    EXPECT_FALSE(verifies(secret, in)) << c.what;
  }
  EXPECT_FALSE(verifies("another secret", base));
}

TEST(ResponseLine, AnswersOnlyTheRequestAndDecisionItNames) {
  const Request asked = made(Kind::permission, "{}", 1);
  const Request other = made(Kind::permission, "{}", 2);
  for (Decision d : {Decision::allow, Decision::deny, Decision::none}) {
    const std::string line = response_line(secret, asked.mac, d);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const auto r = read_response(line);
    ASSERT_TRUE(r) << line;
    EXPECT_EQ(r->decision, d);
    EXPECT_TRUE(r->answers(secret, asked.mac));
    EXPECT_FALSE(r->answers(secret, other.mac));
    EXPECT_FALSE(r->answers(secret, asked.nonce));
    EXPECT_FALSE(r->answers("another secret", asked.mac));
    EXPECT_EQ(line, "{\"decision\":\"" + std::string(word(d)) + "\",\"mac\":\"" +
                        hex(hmac_of(secret, {response_label, asked.mac, word(d)})) + "\"}\n");
  }
}

// The worked example that the desktop application's developers check their end against:
// the peer must read that request line and answer it with exactly that response line.
TEST(ResponseLine, MatchesTheDocumentedExample) {
  constexpr std::string_view key = "7c2f0a9e41d85b36e0f4c1a29d7b3e58f6a0c4d2b91e7a35c8f0d6e2a4b1c937";
  const std::string line =
      R"({"nonce":"3a7f0c9e21b45d68e0f1a2b3c4d5e6f7","kind":"permission","body":"{\"hook_event_name\":\"PermissionRequest\",\"session_id\":\"5b1f3c2a\",\"tool_input\":{\"command\":\"ls -la \\\"My Files\\\"\"},\"tool_name\":\"Bash\"}","mac":"1d0563c182e1515e03547a38e42d578563c2224b81712e188c5381fab2c17b81"})";
  const auto in = parse_request(line);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->body.size(), 129u);
  EXPECT_TRUE(verifies(key, *in));
  EXPECT_EQ(response_line(key, in->mac, Decision::allow),
            "{\"decision\":\"allow\",\"mac\":"
            "\"714984a17365901f40e5e52c50cf496b618d04d71c44797bc6ef9cd3bd331ed2\"}\n");
}

}  // namespace
}  // namespace ambrell::peer
