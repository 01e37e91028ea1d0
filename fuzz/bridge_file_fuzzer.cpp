// The bridge file reader on any bytes: it never crashes, and it accepts exactly the files
// that a plain reading of the rules accepts, with the same port and secret. The plain
// reading is nlohmann's, with every member kept as written so that a repeated "port" or
// "secret" is seen.
#include <optional>

#include "bridge.h"
#include "check.h"
#include "oracle.h"

namespace {

// {"port": 0..65535, "secret": "..."} with each exactly once and other members ignored,
// or [port, secret]. The port is an integer token: no fraction, no exponent.
std::optional<ambrell::Bridge> plain_reading(const fuzz::Raw& doc) {
  const auto fields = fuzz::record(doc, "port", "secret");
  if (!fields) return std::nullopt;
  const auto [port, secret] = *fields;
  if (!port->integer_in(0, 65535) || secret->kind != fuzz::Raw::string) return std::nullopt;
  const auto value = port->kind == fuzz::Raw::integer ? static_cast<std::uint64_t>(port->i)
                                                      : port->u;
  return ambrell::Bridge{static_cast<std::uint16_t>(value), secret->s};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  const auto ours = ambrell::parse_bridge(text);
  if (fuzz::ours_must_reject(text)) {
    FUZZ_CHECK(!ours);
    return 0;
  }
  fuzz::Raw doc;
  const auto expected = fuzz::nlohmann_raw(text, doc) ? plain_reading(doc) : std::nullopt;
  FUZZ_CHECK(ours.has_value() == expected.has_value());
  if (ours) {
    FUZZ_CHECK(ours->port == expected->port);
    FUZZ_CHECK(ours->secret == expected->secret);
  }
  return 0;
}
