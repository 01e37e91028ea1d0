// A plain second reading of event trimming for the targets to compare against: keep the
// eight top-level members the desktop application reads, then cut every string value after
// its 400th character (Unicode scalar value) and append "…". Written apart from the hook's
// own code, without its shortcuts.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "json.h"
#include "utf8.h"

namespace fuzz {

inline constexpr std::array<std::string_view, 8> kept_keys = {
    "cwd", "hook_event_name", "message", "notification_type",
    "prompt", "session_id", "tool_input", "tool_name"};

/// Characters in valid UTF-8 text.
inline std::size_t characters(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n)
    i += utf8::sequence_length(reinterpret_cast<const unsigned char*>(s.data()) + i,
                               reinterpret_cast<const unsigned char*>(s.data()) + s.size());
  return n;
}

/// The first `n` characters of valid UTF-8 text.
inline std::string_view first_characters(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (; i < s.size() && n > 0; --n)
    i += utf8::sequence_length(reinterpret_cast<const unsigned char*>(s.data()) + i,
                               reinterpret_cast<const unsigned char*>(s.data()) + s.size());
  return s.substr(0, i);
}

inline json::Value shortened(const json::Value& v) {
  if (v.is_string()) {
    const std::string& s = v.as_string();
    if (characters(s) <= 400) return v;
    return json::Value(std::string(first_characters(s, 400)) + "\xE2\x80\xA6");
  }
  if (v.is_array()) {
    json::Array a;
    for (const auto& e : v.as_array()) a.push_back(shortened(e));
    return json::Value(std::move(a));
  }
  if (v.is_object()) {
    json::Value o = json::Value::object();
    for (const auto& m : v.as_object()) o.set(m.key, shortened(m.value));
    return o;
  }
  return v;
}

inline json::Value trimmed_model(const json::Value& event) {
  if (!event.is_object()) return shortened(event);
  json::Value kept = json::Value::object();
  for (std::string_view key : kept_keys)
    if (const json::Value* v = event.find(key)) kept.set(std::string(key), *v);
  return shortened(kept);
}

}  // namespace fuzz
