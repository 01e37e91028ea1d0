#include "record.h"

namespace ambrell {

std::optional<std::array<const json::Value*, 2>> record_fields(const json::Value& doc,
                                                               std::string_view first,
                                                               std::string_view second) {
  if (doc.is_array()) {
    const json::Array& items = doc.as_array();
    if (items.size() != 2) return std::nullopt;
    return std::array{&items[0], &items[1]};
  }
  if (!doc.is_object()) return std::nullopt;
  std::array<const json::Value*, 2> found{nullptr, nullptr};
  for (const json::Member& m : doc.as_object()) {
    const json::Value** slot = m.key == first ? &found[0] : m.key == second ? &found[1] : nullptr;
    if (slot == nullptr) continue;
    // A repeated member would leave it open which one the writer meant.
    if (*slot != nullptr) return std::nullopt;
    *slot = &m.value;
  }
  if (found[0] == nullptr || found[1] == nullptr) return std::nullopt;
  return found;
}

}  // namespace ambrell
