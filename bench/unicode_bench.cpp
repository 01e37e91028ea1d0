// Per-call cost of the shared Unicode functions on the inputs they meet: executable
// paths (lower, scrub), window titles and transcriptions (nfc, nfd, canonically_equal).
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DAMBRELL_BENCH=ON
//   cmake --build build-bench --target unicode_bench && build-bench/bench/unicode_bench
//
// Each figure is the best of several rounds of many calls, in nanoseconds per call,
// the returned string's allocation included.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "unicode.h"

namespace {

std::size_t sink;  // keeps the calls from being optimised away

template <class F>
double ns_per_call(F f) {
  constexpr int calls = 200000, rounds = 7;
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) sink += f();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count() / calls);
  }
  return best;
}

struct Input {
  const char* name;
  std::string text;
};

void row(const char* what, const Input& in, double ns) {
  std::printf("%-18s %-18s %4zu bytes %8.1f ns/call %6.2f ns/byte\n", what, in.name, in.text.size(),
              ns, ns / static_cast<double>(in.text.size()));
}

}  // namespace

int main() {
  const Input ascii_path{"ASCII path", "/Users/someone/.ambrell/bin"};
  const Input upper_path{"mixed-case path", "/Users/J\u00FCrgen/.AMBRELL/Bin"};
  const Input bad_path{"Latin-1 path", "/Users/j\xFCrgen/.ambrell/bin"};
  const Input greek{"Greek capitals",
                    "\u0391\u039C\u0392\u03A1\u0395\u039B\u039B "
                    "\u039A\u0395\u03A6\u0391\u039B\u0391\u0399\u0391"};
  const Input ascii_title{"ASCII title", "ambrell - Codex - voice chat"};
  const Input composed{"composed title", "Caf\u00E9 \u00FCber \u00E9l\u00E8ves \u2014 Codex"};
  const Input decomposed{"decomposed title", unicode::nfd(composed.text)};
  const Input hangul{"Hangul title", "\uD55C\uAD6D\uC5B4 \uCC44\uD305 \uCC3D"};
  const Input vietnamese{"Vietnamese, NFD",
                         unicode::nfd("Ti\u1EBFng Vi\u1EC7t c\u00F3 d\u1EA5u, n\u00F3i ch\u1EADm")};

  // The floor that every call pays: allocating and copying its result.
  row("copy (floor)", ascii_path, ns_per_call([&] { return std::string(ascii_path.text).size(); }));
  for (const auto* in : {&ascii_path, &upper_path, &greek})
    row("lower", *in, ns_per_call([&] { return unicode::lower(in->text).size(); }));
  for (const auto* in : {&ascii_path, &bad_path})
    row("scrub", *in, ns_per_call([&] { return unicode::scrub(in->text).size(); }));
  for (const auto* in : {&ascii_title, &composed, &decomposed, &hangul, &vietnamese})
    row("nfc", *in, ns_per_call([&] { return unicode::nfc(in->text).size(); }));
  for (const auto* in : {&ascii_title, &composed, &decomposed, &hangul})
    row("nfd", *in, ns_per_call([&] { return unicode::nfd(in->text).size(); }));
  row("equal, same bytes", ascii_title, ns_per_call([&] {
        return std::size_t{unicode::canonically_equal(ascii_title.text, ascii_title.text)};
      }));
  row("equal, NFC vs NFD", composed, ns_per_call([&] {
        return std::size_t{unicode::canonically_equal(composed.text, decomposed.text)};
      }));
  if (sink == 0) std::puts("(nothing computed)");  // reading sink keeps the calls live
}
