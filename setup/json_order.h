// Objects for people to read, with their members in the order given: the writers keep an
// object's own order, and a file this program writes should read like the README.
#pragma once

#include <initializer_list>
#include <string_view>
#include <utility>

#include "json.h"

namespace ambrell {

inline json::Value in_order(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  json::Object object;
  for (const auto& [key, value] : members) object.push_back(json::Member{std::string(key), value});
  return json::Value(std::move(object));
}

}  // namespace ambrell
