// The read side of the voice remote: which Codex window to look at, where its voice-chat,
// microphone and dictation controls are, what state they show, and whether the control
// to be pressed really holds the keyboard focus. Nothing here changes Codex.
//
// A failed read is never an error here: it becomes an absent value, an empty list, the
// empty role or the zero rectangle, and the caller sees only the outcome.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace voice {

using platform::Element;

// The program-wide values that the flow sets, each once, and discovery reads.
extern std::string action;  ///< the command word
extern std::string title;   ///< the exact window title that the caller means
extern platform::App app;   ///< the running Codex desktop app
extern Element root;        ///< its application element
extern Element window;      ///< the window chosen for a press
extern Element control;     ///< the control to be pressed

/// The control keys: the four that commands press, then the two that only tell the busy
/// state apart.
enum class Key : std::uint8_t { start, stop, mute, unmute, dictate, busy };
constexpr std::size_t key_count = 6;

/// The control table: each key's word and the exact title of its control in the window.
struct Name {
  std::string_view key;
  std::string_view title;
};
constexpr std::array<Name, key_count> names{{
    {"start", "Start voice chat"},
    {"stop", "Stop voice chat"},
    {"mute", "Mute microphone"},
    {"unmute", "Unmute microphone"},
    {"dictate", "Dictate"},
    {"busy", "Stop"},
}};
constexpr std::string_view word(Key k) { return names[static_cast<std::size_t>(k)].key; }
constexpr std::string_view titleOf(Key k) { return names[static_cast<std::size_t>(k)].title; }
/// The key whose word is `w`, if any.
std::optional<Key> keyOf(std::string_view w);

/// What the walk found: at most one element per control key.
class Controls {
 public:
  bool has(Key k) const { return slot(k).has_value(); }
  const std::optional<Element>& operator[](Key k) const { return slot(k); }
  void put(Key k, Element e) { found_[static_cast<std::size_t>(k)] = std::move(e); }
  bool empty() const;

 private:
  const std::optional<Element>& slot(Key k) const { return found_[static_cast<std::size_t>(k)]; }
  std::array<std::optional<Element>, key_count> found_;
};

/// Screen rectangle in points; y grows downward. The zero rectangle stands for an element
/// without geometry. The accessors treat a negative extent as the platform's rectangle
/// functions do: as the standardised rectangle.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  double w() const;
  double h() const;
  double minX() const;
  double minY() const;
  double maxX() const;
  double maxY() const;
  double midY() const;
  /// True when `inner` lies wholly within this rectangle.
  bool contains(const Rect& inner) const;
};

/// Whole-string equality by canonical equivalence: case and spaces matter, composed and
/// decomposed forms of the same text are equal.
bool equal(std::string_view a, std::string_view b);

/// The attribute's value; nothing when the read fails or gives nothing.
std::optional<platform::Value> value(const Element& e, const char* attribute);
/// The attribute's value when it is an element.
std::optional<Element> element(const Element& e, const char* attribute);
/// The attribute read as a string: nothing unless the read gives a string.
std::optional<std::string> text(const Element& e, const char* attribute);
/// The attribute read as a boolean: nothing unless the read gives a boolean.
std::optional<bool> flag(const Element& e, const char* attribute);
/// The attribute read as a list of elements: empty unless the read gives one.
std::vector<Element> list(const Element& e, const char* attribute);
/// "AXPosition" and "AXSize" as one rectangle; the zero rectangle on any failure.
Rect bounds(const Element& e);

/// Codex's focused window when it is titled `title`, is the main window, is not
/// minimized and shows no sheet; else nothing.
std::optional<Element> selected();
/// The window that "status" reads: selected(), else the only window titled `title`.
std::optional<Element> observedWindow();

/// Walks the tree below `top` for the controls of the table. With `reading` false a
/// control must be enabled and lie in the lower half of `top`'s rectangle; with `reading`
/// true it may be disabled and anywhere.
Controls controls(const Element& top, bool reading = false);
/// The state word that a control map shows: "idle", "live", "muted", "busy" or "unknown".
std::string_view state(const Controls& found);

/// Whether `control` holds the keyboard focus inside `window`.
bool focused();

}  // namespace voice
