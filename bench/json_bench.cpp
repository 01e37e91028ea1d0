// JSON read + compact write of 1 MiB documents of several shapes, side by side with
// nlohmann-json (parse + dump) on the same bytes, and the heap the reader takes.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DAMBRELL_BENCH=ON
//   cmake --build build-bench --target json_bench && build-bench/bench/json_bench
//
// Documents come from a fixed seed, so every run reads the same bytes. Throughput is
// input bytes over the best of several runs of parse + write. Memory is counted by the
// global operator new below: "doc" is the heap a parsed document holds per input byte,
// "peak" the most the reader held at once (document and its work space), "allocs" the
// number of allocations per KiB of input; the allocator's own overhead per block is extra.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json.h"

// ---------------------------------------------------------------------------------------
// Counting allocator: each block carries its size in front of it.

namespace {

struct HeapCount {
  bool on = false;
  std::int64_t live = 0, peak = 0, allocs = 0;
} heap;

constexpr std::size_t header = alignof(std::max_align_t);

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n + header);
  if (!p) throw std::bad_alloc();
  std::memcpy(p, &n, sizeof n);
  if (heap.on) {
    heap.live += static_cast<std::int64_t>(n);
    heap.peak = std::max(heap.peak, heap.live);
    ++heap.allocs;
  }
  return static_cast<char*>(p) + header;
}

void counted_free(void* q) noexcept {
  if (!q) return;
  void* p = static_cast<char*>(q) - header;
  std::size_t n;
  std::memcpy(&n, p, sizeof n);
  if (heap.on) heap.live -= static_cast<std::int64_t>(n);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

// ---------------------------------------------------------------------------------------
// Documents

namespace {

constexpr std::size_t target = 1 << 20;

class Maker {
 public:
  explicit Maker(std::uint64_t seed) : rng_(seed) {}
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

  // Text with what source code and prose carry: quotes, backslashes, tabs, line feeds,
  // some non-ASCII.
  void text(std::string& s, std::size_t n) {
    static const char* words[] = {"return", "if", "(x)", "{", "}", "\"quoted\"", "\\n", "\t",
                                  "\n", "caf\xC3\xA9", "\xE2\x86\x92", "value_1", "=", ";",
                                  "//", "path/to/file.cpp", "\xF0\x9F\x99\x82", "0x1F"};
    const std::size_t end = s.size() + n;
    while (s.size() < end) {
      const char* w = words[pick(18)];
      for (const char* c = w; *c; ++c) {
        switch (*c) {
          case '"': s += "\\\""; break;
          case '\\': s += "\\\\"; break;
          case '\n': s += "\\n"; break;
          case '\t': s += "\\t"; break;
          default: s += *c;
        }
      }
      s += ' ';
    }
  }
  void short_string(std::string& s) {
    s += '"';
    const int n = 1 + pick(12);
    for (int i = 0; i < n; ++i) s += static_cast<char>('a' + pick(26));
    if (pick(8) == 0) s += "\xC3\xA9";
    s += '"';
  }
  void number(std::string& s) {
    char buf[40];
    switch (pick(4)) {
      case 0: std::snprintf(buf, sizeof buf, "%d", pick(1000)); break;
      case 1: std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(rng_() >> pick(64))); break;
      case 2: std::snprintf(buf, sizeof buf, "%.*g", 1 + pick(17), (pick(2000) - 1000) / 7.0); break;
      default: std::snprintf(buf, sizeof buf, "%.6e", std::ldexp(1.0 + pick(1000), pick(200) - 100));
    }
    s += buf;
  }

 private:
  std::mt19937_64 rng_;
};

std::string hook_event(Maker& m) {
  std::string s =
      "{\"session_id\":\"3f2b8c1e-6a4d-4e7b-9c0f-1d2e3f4a5b6c\",\"transcript_path\":"
      "\"/Users/dev/.claude/projects/app/3f2b8c1e.jsonl\",\"cwd\":\"/Users/dev/src/app\","
      "\"hook_event_name\":\"PreToolUse\",\"tool_name\":\"MultiEdit\",\"tool_input\":{"
      "\"file_path\":\"/Users/dev/src/app/src/main.cpp\",\"edits\":[";
  for (int i = 0; s.size() < target / 2; ++i) {
    s += i ? ",{" : "{";
    s += "\"old_string\":\"";
    m.text(s, 40 + static_cast<std::size_t>(m.pick(400)));
    s += "\",\"new_string\":\"";
    m.text(s, 40 + static_cast<std::size_t>(m.pick(400)));
    s += "\",\"replace_all\":";
    s += m.pick(2) ? "true}" : "false}";
  }
  s += "],\"content\":\"";
  m.text(s, target - s.size() - 40);
  s += "\"}}";
  return s;
}

std::string numbers(Maker& m) {
  std::string s = "[";
  while (s.size() < target - 200) {
    s += s.size() > 1 ? ",[" : "[";
    for (int i = 0; i < 16; ++i) {
      if (i) s += ',';
      m.number(s);
    }
    s += ']';
  }
  return s + "]";
}

std::string short_strings(Maker& m) {
  std::string s = "[";
  while (s.size() < target - 200) {
    s += s.size() > 1 ? ",{" : "{";
    for (int i = 0; i < 4; ++i) {
      if (i) s += ',';
      s += "\"k";
      s += static_cast<char>('0' + i);
      s += "\":";
      m.short_string(s);
    }
    s += ",\"tags\":[";
    for (int i = 0; i < 6; ++i) {
      if (i) s += ',';
      m.short_string(s);
    }
    s += "]}";
  }
  return s + "]";
}

std::string long_strings(Maker& m) {
  std::string s = "[";
  while (s.size() < target - 20000) {
    s += s.size() > 1 ? ",\"" : "\"";
    m.text(s, 16000);
    s += '"';
  }
  return s + "]";
}

// Trees nested close to the limit: objects whose last member holds the next level.
std::string deep(Maker& m) {
  std::string s = "[";
  while (s.size() < target - 40000) {
    if (s.size() > 1) s += ',';
    const int levels = 40 + m.pick(23);  // two levels each: an object and its array
    for (int i = 0; i < levels; ++i) {
      s += "{\"id\":" + std::to_string(m.pick(100000)) + ",\"name\":";
      m.short_string(s);
      s += ",\"weight\":";
      m.number(s);
      s += ",\"children\":[";
    }
    s += "null";
    for (int i = 0; i < levels; ++i) s += "]}";
  }
  return s + "]";
}

// Shapes that cost the most memory for their size: what a hostile 1 MiB input can do.
std::string tiny_numbers(Maker&) {
  std::string s = "[";
  while (s.size() < target - 2) s += s.size() > 1 ? ",0" : "0";
  return s + "]";
}

std::string one_letter_strings(Maker&) {
  std::string s = "[";
  while (s.size() < target - 4) s += s.size() > 1 ? ",\"a\"" : "\"a\"";
  return s + "]";
}

std::string empty_containers(Maker&) {
  std::string s = "[";
  while (s.size() < target - 4) s += s.size() > 1 ? (s.size() % 2 ? ",[]" : ",{}") : "[]";
  return s + "]";
}

std::string single_chains(Maker&) {
  std::string s = "[";
  while (s.size() < target - 300) {
    if (s.size() > 1) s += ',';
    s += std::string(json::max_depth - 1, '[') + "0" + std::string(json::max_depth - 1, ']');
  }
  return s + "]";
}

// ---------------------------------------------------------------------------------------

template <class F>
double best_seconds(F&& run) {
  run();  // warm up
  double best = 1e9;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 15; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    if (i >= 4 && t1 - start > std::chrono::seconds(3)) break;
  }
  return best;
}

}  // namespace

int main() {
  struct Shape {
    const char* name;
    std::string (*make)(Maker&);
  } shapes[] = {
      {"hook event", hook_event},     {"numbers", numbers},
      {"short strings", short_strings}, {"long strings", long_strings},
      {"deep nesting", deep},         {"tiny numbers*", tiny_numbers},
      {"1-letter strings*", one_letter_strings}, {"empty containers*", empty_containers},
      {"1-element chains*", single_chains},
  };
  std::printf("%-18s %8s %10s %10s %6s %7s %7s %8s\n", "shape", "KiB", "ours MB/s",
              "nlohm MB/s", "ratio", "doc B/B", "peak B/B", "allocs/KiB");
  bool ok = true;
  for (const Shape& shape : shapes) {
    Maker maker(0x5eed);
    const std::string text = shape.make(maker);

    // Memory of one parse, then a check that both readers agree on the result.
    heap = HeapCount{};
    heap.on = true;
    auto doc = json::parse(text);
    heap.on = false;
    if (!doc) {
      std::printf("%-18s does not parse\n", shape.name);
      ok = false;
      continue;
    }
    const double size = static_cast<double>(text.size());
    const double doc_bytes = static_cast<double>(heap.live) / size;
    const double peak_bytes = static_cast<double>(heap.peak) / size;
    const double allocs = static_cast<double>(heap.allocs) / (size / 1024);
    if (nlohmann::json::parse(json::write(*doc)) != nlohmann::json::parse(text)) {
      std::printf("%-18s reads differently from nlohmann-json\n", shape.name);
      ok = false;
    }
    doc.reset();

    std::size_t sink = 0;
    const double ours = best_seconds([&] {
      auto v = json::parse(text);
      sink += json::write(*v).size();
    });
    const double theirs = best_seconds([&] {
      auto j = nlohmann::json::parse(text);
      sink += j.dump().size();
    });
    std::printf("%-18s %8.0f %10.1f %10.1f %6.2f %7.2f %7.2f %8.1f\n", shape.name, size / 1024,
                size / ours / 1e6, size / theirs / 1e6, theirs / ours, doc_bytes, peak_bytes,
                allocs);
    if (sink == 0) ok = false;
  }
  std::printf("* shapes chosen for the most memory per input byte\n");
  return ok ? 0 : 1;
}
