// Our reader against nlohmann::json on the same bytes: both accept or both reject, and
// where both accept, the documents agree: integers by value, doubles bit for bit, strings
// byte for byte, objects member by member in the same key order (both let the later of two
// equal keys win). Where a document holds no doubles, our compact text must also equal
// nlohmann's dump(), whose escaping is the same; the two differ only in how they spell
// doubles ("1e-05" against "1e-5"). The inputs that nlohmann accepts on purpose and we
// reject are listed in oracle.h.
#include <string>

#include "check.h"
#include "json.h"
#include "oracle.h"

namespace {

using Theirs = nlohmann::json;

bool agree(const json::Value& ours, const Theirs& theirs, bool& has_double) {
  switch (ours.type()) {
    case json::Type::null: return theirs.is_null();
    case json::Type::boolean: return theirs.is_boolean() && theirs.get<bool>() == ours.as_bool();
    case json::Type::int64: {
      const auto i = ours.as_int64();
      if (theirs.is_number_unsigned())
        return i >= 0 && theirs.get<std::uint64_t>() == static_cast<std::uint64_t>(i);
      return theirs.is_number_integer() && theirs.get<std::int64_t>() == i;
    }
    case json::Type::uint64:
      return theirs.is_number_unsigned() && theirs.get<std::uint64_t>() == ours.as_uint64();
    case json::Type::dbl:
      has_double = true;
      return theirs.is_number_float() &&
             fuzz::bits(theirs.get<double>()) == fuzz::bits(ours.as_double());
    case json::Type::string:
      return theirs.is_string() && theirs.get_ref<const std::string&>() == ours.as_string();
    case json::Type::array: {
      const auto& a = ours.as_array();
      if (!theirs.is_array() || theirs.size() != a.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!agree(a[i], theirs[i], has_double)) return false;
      return true;
    }
    case json::Type::object: {
      const auto& o = ours.as_object();
      if (!theirs.is_object() || theirs.size() != o.size()) return false;
      auto it = theirs.begin();
      for (const auto& m : o) {
        if (it.key() != m.key || !agree(m.value, it.value(), has_double)) return false;
        ++it;
      }
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  const auto ours = json::parse(text);
  if (fuzz::ours_must_reject(text)) {
    FUZZ_CHECK(!ours);
    return 0;
  }
  const Theirs theirs = fuzz::nlohmann_dom(text);
  FUZZ_CHECK(ours.has_value() == !theirs.is_discarded());
  if (!ours) return 0;
  bool has_double = false;
  FUZZ_CHECK(agree(*ours, theirs, has_double));
  if (!has_double) FUZZ_CHECK(json::write(*ours) == theirs.dump());
  return 0;
}
