// Trimming on any parsed document: the result equals a plain second reading of the rules
// (only the eight kept members at the top level, every string value cut after 400
// characters with "…" appended, keys never cut), and it is a valid document: every string
// at most 401 characters of valid UTF-8, no character split, and its compact text reads
// back to the same document.
#include <algorithm>

#include "check.h"
#include "json.h"
#include "trim.h"
#include "trim_model.h"
#include "utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto doc = json::parse(fuzz::text_of(data, size));
  if (!doc) return 0;
  const json::Value got = ambrell::trimmed(*doc);
  FUZZ_CHECK(fuzz::same(got, fuzz::trimmed_model(*doc)));

  fuzz::visit(got, [](const json::Value& v) {
    if (!v.is_string()) return;
    FUZZ_CHECK(utf8::valid(v.as_string()));
    FUZZ_CHECK(fuzz::characters(v.as_string()) <= 401);
  });
  if (got.is_object())
    for (const auto& m : got.as_object())
      FUZZ_CHECK(std::find(fuzz::kept_keys.begin(), fuzz::kept_keys.end(), m.key) !=
                 fuzz::kept_keys.end());
  const std::string text = json::write(got);
  const auto back = json::parse(text);
  FUZZ_CHECK(back && fuzz::same(*back, got));

  // shorten alone, in place, is the second half of the same rules.
  json::Value copy = *doc;
  ambrell::shorten(copy);
  FUZZ_CHECK(fuzz::same(copy, fuzz::shortened(*doc)));
  return 0;
}
