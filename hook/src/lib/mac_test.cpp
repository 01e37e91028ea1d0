#include "mac.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

namespace ambrell {
namespace {

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

std::string text_of(std::span<const unsigned char> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// RFC 4231's HMAC-SHA-256 test cases, through the library's HMAC directly (no framing):
// the long-key cases show that keys beyond the 64-byte block are hashed first.
TEST(Hmac, Rfc4231) {
  std::string key4;
  for (int i = 1; i <= 25; ++i) key4 += static_cast<char>(i);
  struct Case {
    std::string key, data, tag;  // a tag shorter than 64 digits is truncated (case 5)
  } cases[] = {
      {repeat('\x0b', 20), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {repeat('\xaa', 20), repeat('\xdd', 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {key4, repeat('\xcd', 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {repeat('\x0c', 20), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {repeat('\xaa', 131), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {repeat('\xaa', 131),
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(++number);
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(c.key.data()),
                                c.key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(c.data.data()),
                                  c.data.size());
    Tag tag;
    crypto_auth_hmacsha256_final(&state, tag.data());
    EXPECT_EQ(hex(tag).substr(0, c.tag.size()), c.tag);
  }
}

// Expected tags computed independently with Python's hmac module, key first, then parts:
//   python3 -c 'import hmac,hashlib,struct,sys; k,*ps=[a.encode() for a in sys.argv[1:]]; print(hmac.new(k,b"".join(struct.pack(">Q",len(p))+p for p in ps),hashlib.sha256).hexdigest())' KEY PART...
// e.g. ... secret a '' bc
TEST(Hmac, LengthPrefixedParts) {
  const std::string long_part = repeat('x', 300);  // a length above one byte: 0x012c
  struct Case {
    std::string key;
    std::vector<std::string> parts;
    std::string tag;
  } cases[] = {
      {"secret", {"request", "00112233445566778899aabbccddeeff", "event", "{}"},
       "b47229aa8ce114c83850fe06cb6ed0ef8a70478121f7f2d8a187cb62303543cc"},
      {"secret", {"a", "", "bc"},  // an empty part is its eight zero bytes
       "0e53eb489a68412042720ce7dca9ea9fd082ea39cb9860f3615759cfd70ed8c7"},
      {"", {"response", "x"},  // empty key
       "2bfa163664abf301a50d14a8db8d94d50a059f012fe1010b78bd70a5a4f258b7"},
      {"", {""}, "f375180aba92888401f1919be4a8715a62763b65c1c10e1d0858e81d4d6f9fd2"},
      {"s\xc3\xa9" "cret", {"one", "two", "three", "four"},
       "331abe9468d1b3980f548adec63679f4580958a2e36a88720ba4d152a584baea"},
      {"k", {long_part}, "dd26362361c41fc89e1796b5441b18cdcb3b5a5a691cf70c5b36dc900584a6a8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    Tag tag;
    switch (c.parts.size()) {
      case 1: tag = hmac_of(c.key, {c.parts[0]}); break;
      case 2: tag = hmac_of(c.key, {c.parts[0], c.parts[1]}); break;
      case 3: tag = hmac_of(c.key, {c.parts[0], c.parts[1], c.parts[2]}); break;
      case 4: tag = hmac_of(c.key, {c.parts[0], c.parts[1], c.parts[2], c.parts[3]}); break;
    }
    EXPECT_EQ(hex(tag), c.tag);
  }
}

// The framing keeps lists that concatenate to the same bytes apart.
TEST(Hmac, PartBoundariesMatter) {
  EXPECT_NE(hmac_of("k", {"ab", "c"}), hmac_of("k", {"a", "bc"}));
  EXPECT_NE(hmac_of("k", {"abc"}), hmac_of("k", {"abc", ""}));
}

// A key longer than the block acts as its SHA-256 digest; one of exactly 64 bytes does not.
TEST(Hmac, LongKeyActsAsItsDigest) {
  for (std::size_t length : {64, 65, 131, 1000}) {
    SCOPED_TRACE(length);
    const std::string key = repeat('\x5c', length);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    const bool same = hmac_of(key, {"response", "tag", "allow"}) ==
                      hmac_of(text_of(digest), {"response", "tag", "allow"});
    EXPECT_EQ(same, length > 64);
  }
}

TEST(Hex, RoundTripAndRejects) {
  const std::vector<unsigned char> bytes{0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex(bytes), "000fa5ff");
  EXPECT_EQ(unhex("000fa5ff"), bytes);
  EXPECT_EQ(unhex("000FA5Ff"), bytes);
  EXPECT_EQ(unhex(""), std::vector<unsigned char>{});
  for (const char* bad : {"0", "000", "0g", "g0", " 0", "0x", "+f", "\xc3\xa9"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(unhex(bad));
  }
}

TEST(SameTag, ComparesEveryByte) {
  Tag a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<unsigned char>(i * 7);
  EXPECT_TRUE(same_tag(a, a));
  for (std::size_t at : {0, 15, 31}) {
    Tag b = a;
    b[at] ^= 0x01;
    EXPECT_FALSE(same_tag(a, b)) << at;
  }
}

}  // namespace
}  // namespace ambrell
