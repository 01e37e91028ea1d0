// The agent's reply to a decided permission request: one document, the same for every
// agent, Codex included.
#pragma once

#include <optional>

#include "json.h"
#include "message.h"

namespace ambrell {

/// {"hookSpecificOutput":{"decision":{"behavior":...},"hookEventName":"PermissionRequest"}}
/// with "message":"Denied from Ambrell." beside a "deny"; nothing for "none".
std::optional<json::Value> reply(Decision decision);

}  // namespace ambrell
