// JSON read + compact write of 1 MiB documents of several shapes, side by side with
// nlohmann-json (parse + dump) on the same bytes, and the memory the reader takes.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DAMBRELL_BENCH=ON
//   cmake --build build-bench --target json_bench && build-bench/bench/json_bench
//
// Documents come from a fixed seed, so every run reads the same bytes. Throughput is
// input bytes over the best of several runs of parse + write + free, the two libraries
// taking turns. Memory is measured for each shape in a child process of its own, before
// anything else has been parsed: "doc" is the heap that the parsed document holds per
// input byte, "peak" the most that parse and then write held at once, counted by the
// global operator new below in the allocator's usable block sizes; "RSS+" is how much
// the child's peak resident size grew over parse and write, in MiB.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <malloc/malloc.h>
#else
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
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
// Counting allocator

namespace {

struct HeapCount {
  bool on = false;
  std::int64_t live = 0, peak = 0, allocs = 0;
} heap;

std::size_t block_bytes(void* p) {
#if defined(__APPLE__)
  return malloc_size(p);
#else
  return malloc_usable_size(p);
#endif
}

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  if (heap.on) {
    heap.live += static_cast<std::int64_t>(block_bytes(p));
    heap.peak = std::max(heap.peak, heap.live);
    ++heap.allocs;
  }
  return p;
}

void counted_free(void* p) noexcept {
  if (!p) return;
  if (heap.on) heap.live -= static_cast<std::int64_t>(block_bytes(p));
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

// The best time of each of two runs, taken in turns so that both see the same moments of
// a busy machine.
template <class A, class B>
std::pair<double, double> best_seconds(A&& a, B&& b) {
  a();  // warm up
  b();
  auto time = [](auto& run) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  std::pair<double, double> best{1e9, 1e9};
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 30; ++i) {
    best.first = std::min(best.first, time(a));
    best.second = std::min(best.second, time(b));
    if (i >= 6 && std::chrono::steady_clock::now() - start > std::chrono::seconds(4)) break;
  }
  return best;
}

double max_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
#if defined(__APPLE__)
  return static_cast<double>(u.ru_maxrss) / (1 << 20);  // bytes
#else
  return static_cast<double>(u.ru_maxrss) / 1024;  // KiB
#endif
}

struct Memory {
  double doc, peak, rss;
  bool ok;
};

// Parses and writes `text` in a child process whose heap and value pool are still
// untouched, and reports what that cost.
Memory measure_memory(const std::string& text) {
  int fds[2];
  if (pipe(fds) != 0) return Memory{0, 0, 0, false};
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    Memory m{0, 0, 0, false};
    const double rss_before = max_rss_mib();
    heap = HeapCount{};
    heap.on = true;
    auto doc = json::parse(text);
    const std::int64_t doc_bytes = heap.live;
    if (doc) {
      std::string out = json::write(*doc);
      m.ok = !out.empty();
    }
    heap.on = false;
    const double size = static_cast<double>(text.size());
    m.doc = static_cast<double>(doc_bytes) / size;
    m.peak = static_cast<double>(heap.peak) / size;
    m.rss = max_rss_mib() - rss_before;
    if (write(fds[1], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Memory m{0, 0, 0, false};
  if (child < 0 || read(fds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) m.ok = false;
  close(fds[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return m;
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
  constexpr std::size_t n = sizeof shapes / sizeof shapes[0];
  std::vector<std::string> texts;
  for (const Shape& shape : shapes) {
    Maker maker(0x5eed);
    texts.push_back(shape.make(maker));
  }
  // Memory first: each child must start with nothing parsed.
  std::vector<Memory> memory;
  for (const std::string& text : texts) memory.push_back(measure_memory(text));

  std::printf("%-18s %6s %10s %10s %6s %8s %8s %6s\n", "shape", "KiB", "ours MB/s",
              "nlohm MB/s", "ratio", "doc B/B", "peak B/B", "RSS+");
  bool ok = true;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& text = texts[i];
    const Memory& m = memory[i];
    auto doc = json::parse(text);
    if (!doc || !m.ok) {
      std::printf("%-18s does not parse\n", shapes[i].name);
      ok = false;
      continue;
    }
    if (nlohmann::json::parse(json::write(*doc)) != nlohmann::json::parse(text)) {
      std::printf("%-18s reads differently from nlohmann-json\n", shapes[i].name);
      ok = false;
    }
    doc.reset();

    std::size_t sink = 0;
    const auto [ours, theirs] = best_seconds(
        [&] {
          auto v = json::parse(text);
          sink += json::write(*v).size();
        },
        [&] {
          auto j = nlohmann::json::parse(text);
          sink += j.dump().size();
        });
    const double size = static_cast<double>(text.size());
    std::printf("%-18s %6.0f %10.1f %10.1f %6.2f %8.2f %8.2f %6.1f\n", shapes[i].name,
                size / 1024, size / ours / 1e6, size / theirs / 1e6, theirs / ours, m.doc,
                m.peak, m.rss);
    if (sink == 0) ok = false;
  }
  std::printf("* shapes chosen for the most memory per input byte\n");
  return ok ? 0 : 1;
}
