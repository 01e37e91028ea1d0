// Publishing the bridge: where the file goes, a fresh secret, and an atomic owner-only
// write, the way the desktop application is expected to do it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ambrell::peer {

/// HOME/.ambrell/bridge.json with `dot`, else
/// HOME/Library/Application Support/Ambrell/bridge.json; joined as the hook joins them.
std::string bridge_path(std::string_view home, bool dot);

/// 32 bytes from the system's random source as 64 lower-case hex digits; nothing when
/// the source fails.
std::optional<std::string> fresh_secret();

/// The file's text: {"port":N,"secret":"..."} and a line feed.
std::string bridge_text(std::uint16_t port, std::string_view secret);

/// Creates the missing directories above `path` (0700), then writes `text` to a temporary
/// file beside it (0600), syncs it and renames it over `path`, so a reader sees the old
/// file or the whole new one. False with the reason in `err` on failure.
bool write_atomically(const std::string& path, std::string_view text, std::string& err);

}  // namespace ambrell::peer
