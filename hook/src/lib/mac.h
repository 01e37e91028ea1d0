// HMAC-SHA-256 over length-prefixed parts, and the hexadecimal text that carries tags on
// the bridge.
#pragma once

#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ambrell {

using Tag = std::array<unsigned char, 32>;

/// First part of every request MAC input and of every response MAC input. The desktop
/// application uses the same two words (docs/bridge-protocol.md).
inline constexpr std::string_view request_label = "request";
inline constexpr std::string_view response_label = "response";

/// HMAC-SHA-256 keyed with `secret` over the parts, each written as its length in bytes
/// (unsigned 64-bit big-endian) followed by its bytes.
Tag hmac_of(std::string_view secret, std::initializer_list<std::string_view> parts);

/// Lower-case hexadecimal, high half of each byte first.
std::string hex(std::span<const unsigned char> bytes);
/// Decodes digits of either case; nothing on odd length or a non-digit.
std::optional<std::vector<unsigned char>> unhex(std::string_view text);

/// A tag from its 64 hex digits of either case; nothing for any other text.
std::optional<Tag> tag_of_hex(std::string_view text);

/// Constant-time equality of two tags: all 32 bytes are compared whatever the first give.
bool same_tag(const Tag& a, const Tag& b);

}  // namespace ambrell
