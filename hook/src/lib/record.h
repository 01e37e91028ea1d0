// The fixed records of the bridge (the bridge file, the response line) share one shape: an
// object holding two required members, each exactly once, in any order, beside members of
// other names that are ignored; or a two-element array of the same two values.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "json.h"

namespace ambrell {

/// The values of members `first` and `second` of `doc` (parsed with Order::as_written, so
/// that a repeated member is seen), or the two elements of a two-element array. Nothing
/// when either is missing or repeated, or `doc` is of another form.
std::optional<std::array<const json::Value*, 2>> record_fields(const json::Value& doc,
                                                               std::string_view first,
                                                               std::string_view second);

}  // namespace ambrell
