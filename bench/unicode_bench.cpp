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

void row(const char* what, std::string_view input, double ns) {
  std::printf("%-22s %4zu bytes  %8.1f ns/call  %6.2f ns/byte\n", what, input.size(), ns,
              input.empty() ? 0.0 : ns / static_cast<double>(input.size()));
}

}  // namespace

int main() {
  const std::string ascii_path = "/Users/someone/.ambrell/bin";
  const std::string upper_path = "/Users/J\u00FCrgen/.AMBRELL/Bin";
  const std::string bad_path = "/Users/j\xFCrgen/.ambrell/bin";
  const std::string greek =
      "\u0391\u039C\u0392\u03A1\u0395\u039B\u039B \u039A\u0395\u03A6\u0391\u039B\u0391\u0399\u0391";
  const std::string ascii_title = "ambrell - Codex - voice chat";
  const std::string composed_title = "Caf\u00E9 \u00FCber \u00E9l\u00E8ves \u2014 Codex";
  const std::string decomposed_title = unicode::nfd(composed_title);
  const std::string hangul = "\uD55C\uAD6D\uC5B4 \uCC44\uD305 \uCC3D";
  const std::string vietnamese =
      unicode::nfd("Ti\u1EBFng Vi\u1EC7t c\u00F3 d\u1EA5u, n\u00F3i ch\u1EADm");

  std::puts("function               input             cost");
  // The floor that every call pays: allocating and copying its result.
  row("copy (floor)", ascii_path, ns_per_call([&] { return std::string(ascii_path).size(); }));
  for (const auto* s : {&ascii_path, &upper_path, &greek})
    row("lower", *s, ns_per_call([&] { return unicode::lower(*s).size(); }));
  for (const auto* s : {&ascii_path, &bad_path})
    row("scrub", *s, ns_per_call([&] { return unicode::scrub(*s).size(); }));
  for (const auto* s : {&ascii_title, &composed_title, &decomposed_title, &hangul, &vietnamese})
    row("nfc", *s, ns_per_call([&] { return unicode::nfc(*s).size(); }));
  for (const auto* s : {&ascii_title, &composed_title, &decomposed_title, &hangul})
    row("nfd", *s, ns_per_call([&] { return unicode::nfd(*s).size(); }));
  row("canonically_equal =", ascii_title, ns_per_call([&] {
        return std::size_t{unicode::canonically_equal(ascii_title, ascii_title)};
      }));
  row("canonically_equal c/d", composed_title, ns_per_call([&] {
        return std::size_t{unicode::canonically_equal(composed_title, decomposed_title)};
      }));
  if (sink == 0) std::puts("(nothing computed)");  // reading sink keeps the calls live
}
