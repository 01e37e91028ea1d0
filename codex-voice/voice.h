// The command flow of `ambrell-codex-voice`: one command word and one window title in,
// one result word out. "status" reads the voice-chat state; "start", "stop", "mute" and
// "unmute" press a control by focusing it and posting a space-bar press to Codex, then
// watch the window until the state changes.
#pragma once

#include <string_view>

namespace voice {

/// The whole run for the command line `argv` (`argc` counting the program name): the
/// result word. Every value that holds a platform resource is released by the time it
/// returns, except the program-wide ones, which go with the process.
std::string_view run(int argc, const char* const* argv);

/// Prints `word` and a line feed on standard output and ends the process with status 0.
[[noreturn]] void finish(std::string_view word);

}  // namespace voice
