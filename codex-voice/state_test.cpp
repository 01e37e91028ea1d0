// The state word that a control map shows: the first rule that holds decides.
#include <gtest/gtest.h>

#include "discovery.h"

namespace {

using voice::Key;

TEST(State, FirstRuleThatHoldsDecides) {
  struct Case {
    std::vector<Key> keys;
    std::string_view word;
  };
  const std::vector<Case> cases = {
      {{}, "unknown"},
      {{Key::stop}, "live"},
      {{Key::stop, Key::mute}, "live"},
      {{Key::stop, Key::unmute}, "muted"},
      {{Key::stop, Key::mute, Key::unmute}, "muted"},
      {{Key::stop, Key::start}, "live"},
      {{Key::stop, Key::dictate, Key::busy}, "live"},
      {{Key::start}, "idle"},
      {{Key::start, Key::dictate, Key::busy}, "idle"},
      {{Key::start, Key::unmute}, "idle"},
      {{Key::dictate, Key::busy}, "busy"},
      {{Key::dictate}, "unknown"},
      {{Key::busy}, "unknown"},
      {{Key::mute}, "unknown"},
      {{Key::unmute, Key::dictate}, "unknown"},
  };
  for (const auto& c : cases) {
    voice::Controls found;
    std::string keys;
    for (Key k : c.keys) {
      found.put(k, voice::Element{});
      keys += std::string(voice::word(k)) + " ";
    }
    EXPECT_EQ(voice::state(found), c.word) << keys;
  }
}

}  // namespace
