// Controls of the Linux stand-in platform (platform_standin.cpp) for tests that drive the
// listener directly instead of running the program. The scenario format is in README.md.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace standin {

/// Starts over with the scenario `json`: virtual time 0, nothing queued, nothing traced.
/// From now on platform::quit records the exit and returns, so a test can look on. False,
/// with the reason in `error`, when the scenario is not one.
bool play(std::string_view json, std::string* error);

/// Runs the virtual main loop up to and including `until`, or until the logic quits.
/// True when it quit; otherwise the clock then stands at `until`.
bool runUntil(platform::Time until);

/// Every line traced so far.
const std::vector<std::string>& trace();

/// How many buffers the `id`th request (1 for the first) has been given.
int appended(int id);

}  // namespace standin
