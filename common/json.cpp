// The document model, the strict reader and the compact writer.
//
// Everything that walks a document does so with an explicit stack: the reader bounds the
// depth of what it builds, but documents built by hand may be arbitrarily deep, and the
// hook must not be crashable by input.
#include "json.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include <double-conversion/double-to-string.h>
#include <double-conversion/string-to-double.h>

#include "utf8.h"

namespace json {

// ---------------------------------------------------------------------------------------
// Value

namespace {

[[noreturn]] void wrong_type() { throw std::logic_error("json: value of another type"); }

// The string, array and object headers that values point to come from pools of blocks of
// their size: a document holds one header per string and container, and the general heap
// made them half the cost of reading and freeing one, and a third more memory. Each
// thread keeps its own list of free blocks; a block freed on another thread joins that
// thread's list. Blocks are carved from 64 KiB slabs that are kept for the life of the
// process, linked from `slabs` so leak checkers see them reachable: the pools hold on to
// their high-water mark. A slab's blocks are handed out one by one as they are first
// needed, so the pages of a slab that no value has reached yet cost no resident memory.
// Sanitizer builds use the heap for each header and buffer instead, so that every one is
// checked.
#ifdef AMBRELL_JSON_PLAIN_HEAP
constexpr bool pooled = false;
#else
constexpr bool pooled = true;
#endif

struct Slab {
  Slab* next;
};
std::atomic<Slab*> slabs{nullptr};

template <std::size_t Size>
class Pool {
 public:
  static void* take() {
    if (free_) {
      Free* b = free_;
      free_ = b->next;
      return b;
    }
    if (next_ == end_) refill();
    return next_++;
  }
  static void give(void* p) noexcept { free_ = new (p) Free{free_}; }

 private:
  struct Free {
    Free* next;
  };
  struct alignas(8) Block {
    unsigned char bytes[Size];
  };
  static_assert(Size % 8 == 0 && Size >= sizeof(Slab) && Size >= sizeof(Free));
  static constexpr std::size_t count = (64 << 10) / Size;

  static void refill() {
    // The slab's first block links it into `slabs`; the others are handed out in order.
    auto* blocks = static_cast<Block*>(::operator new(count * sizeof(Block)));
    auto* slab = new (&blocks[0]) Slab{slabs.load(std::memory_order_relaxed)};
    while (!slabs.compare_exchange_weak(slab->next, slab, std::memory_order_relaxed)) {
    }
    next_ = blocks + 1;
    end_ = blocks + count;
  }

  static thread_local Free* free_;
  static thread_local Block* next_;  // the current slab's blocks not yet handed out
  static thread_local Block* end_;
};
template <std::size_t Size>
thread_local typename Pool<Size>::Free* Pool<Size>::free_ = nullptr;
template <std::size_t Size>
thread_local typename Pool<Size>::Block* Pool<Size>::next_ = nullptr;
template <std::size_t Size>
thread_local typename Pool<Size>::Block* Pool<Size>::end_ = nullptr;

template <class T>
using PoolFor = Pool<(sizeof(T) + 7) / 8 * 8>;

}  // namespace

// Rounded up to a multiple of 16 bytes, so that four pools serve every small buffer.
void* detail::take_buffer(std::size_t bytes) {
  if constexpr (pooled) {
    switch ((bytes + 15) / 16) {
      case 1: return Pool<16>::take();
      case 2: return Pool<32>::take();
      case 3: return Pool<48>::take();
      case 4: return Pool<64>::take();
      default: break;
    }
  }
  return ::operator new(bytes);
}

void detail::give_buffer(void* p, std::size_t bytes) noexcept {
  if constexpr (pooled) {
    switch ((bytes + 15) / 16) {
      case 1: return Pool<16>::give(p);
      case 2: return Pool<32>::give(p);
      case 3: return Pool<48>::give(p);
      case 4: return Pool<64>::give(p);
      default: break;
    }
  }
  ::operator delete(p);
}

namespace {

template <class T, class... Args>
T* make(Args&&... args) {
  static_assert(alignof(T) <= 8);
  if constexpr (!pooled) {
    return new T(std::forward<Args>(args)...);
  } else {
    void* b = PoolFor<T>::take();
    try {
      return new (b) T(std::forward<Args>(args)...);
    } catch (...) {
      PoolFor<T>::give(b);
      throw;
    }
  }
}

template <class T>
void drop(T* p) noexcept {
  if constexpr (!pooled) {
    delete p;
  } else if (p) {
    p->~T();
    PoolFor<T>::give(p);
  }
}

}  // namespace

Value::Value(std::nullptr_t) noexcept : Value() {}
Value::Value(bool b) noexcept : type_(Type::boolean), p_{.b = b} {}
Value::Value(std::int64_t i) noexcept : type_(Type::int64), p_{.i = i} {}
Value::Value(std::uint64_t u) noexcept : type_(Type::uint64), p_{.u = u} {}
Value::Value(double d) noexcept : type_(Type::dbl), p_{.d = d} {}
Value::Value(std::string s)
    : type_(Type::string), p_{.s = s.empty() ? nullptr : make<std::string>(std::move(s))} {}
Value::Value(std::string_view s)
    : type_(Type::string), p_{.s = s.empty() ? nullptr : make<std::string>(s)} {}
Value::Value(const char* s) : Value(std::string_view(s)) {}
Value::Value(Array a)
    : type_(Type::array), p_{.a = a.empty() ? nullptr : make<Array>(std::move(a))} {}
Value::Value(Object o)
    : type_(Type::object), p_{.o = o.empty() ? nullptr : make<Object>(std::move(o))} {}

namespace {

// What an empty string, array or object without storage reads as.
const std::string& no_string() {
  static const std::string none;
  return none;
}
const Array& no_array() {
  static const Array none;
  return none;
}
const Object& no_object() {
  static const Object none;
  return none;
}

}  // namespace

// Copies containers level by level from a work list of (source, destination) pairs.
Value::Value(const Value& other) : Value() {
  std::vector<std::pair<const Value*, Value*>> work{{&other, this}};
  while (!work.empty()) {
    auto [src, dst] = work.back();
    work.pop_back();
    if (src->type_ == Type::string) {
      *dst = Value(src->as_string());
    } else if (src->type_ == Type::array) {
      const Array& from = src->as_array();
      *dst = Value(Array(from.size()));
      if (!from.empty()) {
        Array& to = *dst->p_.a;
        for (std::size_t i = 0; i < from.size(); ++i) work.emplace_back(&from[i], &to[i]);
      }
    } else if (src->type_ == Type::object) {
      const Object& from = src->as_object();
      Object o;
      o.reserve(from.size());
      for (const Member& m : from) o.push_back(Member{m.key, Value()});
      *dst = Value(std::move(o));
      if (!from.empty()) {
        Object& to = *dst->p_.o;
        for (std::size_t i = 0; i < from.size(); ++i) work.emplace_back(&from[i].value, &to[i].value);
      }
    } else {
      dst->type_ = src->type_;
      dst->p_ = src->p_;
    }
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

// Containers nested in the one being freed are moved to a work list first, so freeing a
// document never recurses deeper than one level, however deep the document.
void Value::destroy() noexcept {
  if (type_ == Type::string) {
    drop(p_.s);
  } else if (type_ == Type::array || type_ == Type::object) {
    std::vector<Value> pending;
    auto detach_children = [&pending](Value& v) {
      if (v.type_ == Type::array) {
        if (v.p_.a)
          for (Value& c : *v.p_.a)
            if (c.type_ >= Type::array) pending.push_back(std::move(c));
      } else if (v.p_.o) {
        for (Member& m : *v.p_.o)
          if (m.value.type_ >= Type::array) pending.push_back(std::move(m.value));
      }
    };
    detach_children(*this);
    if (type_ == Type::array) drop(p_.a); else drop(p_.o);
    while (!pending.empty()) {
      Value v = std::move(pending.back());
      pending.pop_back();
      detach_children(v);
    }  // each v is freed here with no containers left inside it
  }
  type_ = Type::null;
}

bool Value::is_number() const noexcept {
  return type_ == Type::int64 || type_ == Type::uint64 || type_ == Type::dbl;
}

bool Value::as_bool() const {
  if (type_ != Type::boolean) wrong_type();
  return p_.b;
}
std::int64_t Value::as_int64() const {
  if (type_ != Type::int64) wrong_type();
  return p_.i;
}
std::uint64_t Value::as_uint64() const {
  if (type_ != Type::uint64) wrong_type();
  return p_.u;
}
double Value::as_double() const {
  if (type_ != Type::dbl) wrong_type();
  return p_.d;
}
const std::string& Value::as_string() const {
  if (type_ != Type::string) wrong_type();
  return p_.s ? *p_.s : no_string();
}
std::string& Value::as_string() {
  if (type_ != Type::string) wrong_type();
  if (!p_.s) p_.s = make<std::string>();
  return *p_.s;
}
const Array& Value::as_array() const {
  if (type_ != Type::array) wrong_type();
  return p_.a ? *p_.a : no_array();
}
Array& Value::as_array() {
  if (type_ != Type::array) wrong_type();
  if (!p_.a) p_.a = make<Array>();
  return *p_.a;
}
const Object& Value::as_object() const {
  if (type_ != Type::object) wrong_type();
  return p_.o ? *p_.o : no_object();
}
Object& Value::as_object() {
  if (type_ != Type::object) wrong_type();
  if (!p_.o) p_.o = make<Object>();
  return *p_.o;
}

namespace {

// std::string and std::string_view compare char by char as unsigned char, which is the
// key order of canonical objects.
Object::const_iterator lower_bound_key(const Object& o, std::string_view key) {
  return std::lower_bound(o.begin(), o.end(), key,
                          [](const Member& m, std::string_view k) { return m.key < k; });
}

}  // namespace

const Value* Value::find(std::string_view key) const {
  if (type_ != Type::object) return nullptr;
  const Object& o = as_object();
  auto it = lower_bound_key(o, key);
  return it != o.end() && it->key == key ? &it->value : nullptr;
}

Value* Value::find(std::string_view key) {
  return const_cast<Value*>(std::as_const(*this).find(key));
}

const Value* Value::find_last(std::string_view key) const {
  if (type_ != Type::object) return nullptr;
  const Object& o = as_object();
  for (auto it = o.rbegin(); it != o.rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

Value* Value::find_last(std::string_view key) {
  return const_cast<Value*>(std::as_const(*this).find_last(key));
}

void Value::set(std::string key, Value value) {
  Object& o = as_object();
  auto it = o.begin() + (lower_bound_key(o, key) - o.cbegin());
  if (it != o.end() && it->key == key)
    it->value = std::move(value);
  else
    o.insert(it, Member{std::move(key), std::move(value)});
}

bool operator==(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> work{{&a, &b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (x->type_ != y->type_) return false;
    switch (x->type_) {
      case Type::null: break;
      case Type::boolean: if (x->p_.b != y->p_.b) return false; break;
      case Type::int64: if (x->p_.i != y->p_.i) return false; break;
      case Type::uint64: if (x->p_.u != y->p_.u) return false; break;
      case Type::dbl: if (x->p_.d != y->p_.d) return false; break;
      case Type::string: if (x->as_string() != y->as_string()) return false; break;
      case Type::array: {
        const Array &xa = x->as_array(), &ya = y->as_array();
        if (xa.size() != ya.size()) return false;
        for (std::size_t i = 0; i < xa.size(); ++i) work.emplace_back(&xa[i], &ya[i]);
        break;
      }
      case Type::object: {
        const Object &xo = x->as_object(), &yo = y->as_object();
        if (xo.size() != yo.size()) return false;
        for (std::size_t i = 0; i < xo.size(); ++i) {
          if (xo[i].key != yo[i].key) return false;
          work.emplace_back(&xo[i].value, &yo[i].value);
        }
        break;
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Reader

namespace {

// Eight bytes at a time: whether any is a quotation mark, a backslash, a control byte or
// (with `high`) the start or part of a multi-byte sequence. Exact, not a hint.
constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;
inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
inline bool special8(std::uint64_t w, bool high) {
  auto zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  return (below_space | zero(w ^ (ones * '"')) | zero(w ^ (ones * '\\')) |
          (high ? w & highs : 0)) != 0;
}

// Bytes that a string may hold raw without a second look: ASCII other than the
// quotation mark, the backslash and control bytes.
struct PlainTable {
  bool plain[256];
  constexpr PlainTable() : plain() {
    for (int i = 0x20; i < 0x80; ++i) plain[i] = i != '"' && i != '\\';
  }
};
constexpr PlainTable plain_bytes;

// Moves `p` past plain bytes: eight at a time while no byte of the eight is special, then
// one at a time, which suits text where specials are dense.
inline const char* skip_plain(const char* p, const char* end) {
  while (end - p >= 8 && !special8(load8(p), true)) p += 8;
  while (p < end && plain_bytes.plain[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes `cp` (at most U+10FFFF, no surrogate) as UTF-8 at `o`; returns its length.
std::size_t encode_utf8(char* o, std::uint32_t cp) {
  if (cp < 0x80) {
    o[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    o[0] = static_cast<char>(0xC0 | (cp >> 6));
    o[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    o[0] = static_cast<char>(0xE0 | (cp >> 12));
    o[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    o[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  o[0] = static_cast<char>(0xF0 | (cp >> 18));
  o[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  o[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  o[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Copies n bytes, n at most 16, with fixed-size moves: short keys, strings and runs
// between escapes are most of what a document holds, and a call to memcpy for each costs
// more than the copy.
inline void copy_short(char* to, const char* from, std::size_t n) {
  if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// Exact powers of ten that a double holds: a mantissa below 2^53 times or divided by one
// of them is correctly rounded by a single IEEE operation.
constexpr double exact_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

const double_conversion::StringToDoubleConverter& text_to_double() {
  static const double_conversion::StringToDoubleConverter converter(
      double_conversion::StringToDoubleConverter::NO_FLAGS, 0.0, 0.0, nullptr, nullptr);
  return converter;
}

// Where a malformed UTF-8 sequence at `p` stops being the start of a well-formed one: the
// lead byte itself when no sequence starts with it, else the first byte after it out of
// range, or `end` when the text ends inside the sequence.
[[gnu::cold, gnu::noinline]] const char* utf8_stop(const char* p, const char* end) {
  const auto c = static_cast<unsigned char>(*p);
  if (c < 0xC2 || c > 0xF4) return p;
  const int length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  // The second byte's range narrows after E0, ED, F0 and F4 (no overlongs, surrogates or
  // values above U+10FFFF); the others are any continuation byte.
  const unsigned lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
  const unsigned hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
  for (int i = 1; i < length; ++i) {
    if (p + i == end) return end;
    const auto b = static_cast<unsigned char>(p[i]);
    if (i == 1 ? b < lo || b > hi : (b & 0xC0) != 0x80) return p + i;
  }
  return end;  // not reached: the sequence was malformed
}

// Whether the number text from `start` to `end` (the reader's grammar, at most INT_MAX
// bytes) is too large for a double.
[[gnu::cold, gnu::noinline]] bool too_large(const char* start, const char* end) {
  if (end - start > INT_MAX) return false;  // the converter counts in int; no input comes near
  int used = 0;
  return !std::isfinite(
      text_to_double().StringToDouble(start, static_cast<int>(end - start), &used));
}

class Reader {
 public:
  Reader(std::string_view text, Order order)
      : p_(text.data()), end_(text.data() + text.size()), order_(order) {}

  std::optional<Value> run();
  /// After run() found the text invalid: the first byte that cannot be part of a
  /// document, or the end of the text.
  const char* stop() const { return p_; }

 private:
  struct Frame {
    bool object;
    std::size_t start;  // first of this container's entries in values_ or members_
  };

  void skip_ws() {
    while (p_ < end_ && is_ws(*p_)) ++p_;
  }
  // Every failure leaves p_ at the byte where the text stopped being a valid document's
  // beginning; where that takes work, it is done out of line, once reading has failed.
  bool fail(const char* at) {
    p_ = at;
    return false;
  }
  bool string(std::string_view& out);
  bool escapes(const char* run, std::string_view& out);
  [[gnu::noinline]] bool number();
  [[gnu::cold, gnu::noinline]] const char* too_large_stop(const char* start, const char* exp_mark,
                                                          const char* exp_digits) const;
  [[gnu::cold, gnu::noinline]] const char* literal_stop() const;
  bool literal(const char* word, std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }
  bool key();
  template <class T>
  void deliver(T&& v) {
    if (frames_.empty())
      root_ = Value(std::forward<T>(v));
    else if (frames_.back().object)
      members_.back().value = Value(std::forward<T>(v));
    else
      values_.emplace_back(std::forward<T>(v));
  }
  Value close_array();
  // Numbers and closing objects stay out of line: inlined into run(), they crowd its
  // paths for the other values out of registers and make the compiler call out for each
  // move of a value.
  [[gnu::noinline]] Value close_object();

  const char* p_;
  const char* end_;
  Order order_;
  std::vector<Frame> frames_;
  // Entries of every open container, innermost last; a container takes its own off the
  // end when it closes, into storage of exactly its size.
  Array values_;  // of the same type as a container's, so the outermost can adopt them
  Object members_;
  std::string scratch_;  // a string with escapes, decoded
  Value root_;
};

// Reads a string whose opening quotation mark is at p_. `out` views the text itself when
// the string has no escapes, else the decoded copy in scratch_.
bool Reader::string(std::string_view& out) {
  ++p_;
  const char* run = p_;
  for (;;) {
    p_ = skip_plain(p_, end_);
    if (p_ == end_) return false;
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      out = std::string_view(run, static_cast<std::size_t>(p_ - run));
      ++p_;
      return true;
    }
    if (c == '\\') return escapes(run, out);
    if (c < 0x80) return false;  // a control byte
    const std::size_t n = utf8::sequence_length(reinterpret_cast<const unsigned char*>(p_),
                                                reinterpret_cast<const unsigned char*>(end_));
    if (n == 0) return fail(utf8_stop(p_, end_));
    p_ += n;
  }
}

// The rest of a string from its first backslash at p_, decoded into scratch_ together
// with the text from `run` before it.
bool Reader::escapes(const char* run, std::string_view& out) {
  // The decoded text goes to scratch_ through a cursor: scratch_ only ever grows, so a
  // document's strings reuse one buffer, and each piece costs one capacity check.
  std::size_t n = 0;
  auto room = [this, &n](std::size_t more) {
    if (scratch_.size() - n < more) scratch_.resize(std::max(scratch_.size() * 2, n + more + 64));
    return scratch_.data() + n;
  };
  auto copy_run = [&](const char* to) {
    const auto len = static_cast<std::size_t>(to - run);
    char* o = room(len);
    if (len <= 16) copy_short(o, run, len); else std::memcpy(o, run, len);
    n += len;
  };
  for (;;) {
    p_ = skip_plain(p_, end_);
    if (p_ == end_) return false;
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      copy_run(p_);
      ++p_;
      out = std::string_view(scratch_.data(), n);
      return true;
    }
    if (c >= 0x80) {
      const std::size_t len = utf8::sequence_length(reinterpret_cast<const unsigned char*>(p_),
                                                    reinterpret_cast<const unsigned char*>(end_));
      if (len == 0) return fail(utf8_stop(p_, end_));
      p_ += len;
      continue;
    }
    if (c != '\\') return false;  // a control byte
    copy_run(p_);
    if (end_ - p_ < 2) return fail(end_);
    const char e = p_[1];
    p_ += 2;
    char* o = room(4);
    switch (e) {
      case '"': *o = '"'; break;
      case '\\': *o = '\\'; break;
      case '/': *o = '/'; break;
      case 'b': *o = '\b'; break;
      case 'f': *o = '\f'; break;
      case 'n': *o = '\n'; break;
      case 'r': *o = '\r'; break;
      case 't': *o = '\t'; break;
      case 'u': {
        // Four hex digits; on failure p_ is at the first that is not one, or the end.
        auto hex4 = [this](std::uint32_t& v) {
          const char* const first = p_;
          v = 0;
          for (; p_ < end_ && p_ - first < 4; ++p_) {
            const int h = hex_value(*p_);
            if (h < 0) return false;
            v = v << 4 | static_cast<std::uint32_t>(h);
          }
          return p_ - first == 4;
        };
        // Escapes of low surrogates start dc to df: the second digit already tells.
        auto lower = [](char h) { return static_cast<char>(h | 0x20); };
        auto low_second = [&lower](char h) { return lower(h) >= 'c' && lower(h) <= 'f'; };
        const char* const digits = p_;
        std::uint32_t cp;
        if (!hex4(cp)) {
          const bool lone_low = p_ - digits >= 2 && lower(digits[0]) == 'd' && low_second(digits[1]);
          return lone_low ? fail(digits + 1) : false;
        }
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(digits + 1);  // a low surrogate alone
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (p_ == end_ || *p_ != '\\') return false;
          if (++p_ == end_ || *p_ != 'u') return false;
          const char* const low_digits = ++p_;
          std::uint32_t low;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) {
            // Only a low surrogate may follow: a first digit other than d, or a second
            // outside c to f, is wrong before the remaining digits are read.
            if (low_digits < end_ && lower(low_digits[0]) != 'd') return fail(low_digits);
            if (low_digits + 1 < end_ && !low_second(low_digits[1])) return fail(low_digits + 1);
            return false;
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        n += encode_utf8(o, cp);
        run = p_;
        continue;
      }
      default:
        return fail(p_ - 1);  // no such escape
    }
    ++n;
    run = p_;
  }
}

// Reads a number in the strict grammar -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool Reader::number() {
  const char* start = p_;
  const bool negative = *p_ == '-';
  if (negative) ++p_;
  if (p_ == end_) return false;
  // The digits accumulate in `mantissa`, exactly while there are at most 19 of them.
  std::uint64_t mantissa = 0;
  const char* first = p_;
  if (*p_ == '0') {
    ++p_;
  } else if (is_digit(*p_)) {
    do mantissa = mantissa * 10 + static_cast<unsigned>(*p_++ - '0');
    while (p_ < end_ && is_digit(*p_));
  } else {
    return false;
  }
  const std::size_t int_digits = static_cast<std::size_t>(p_ - first);
  std::size_t frac_digits = 0;
  bool is_integer = true;
  if (p_ < end_ && *p_ == '.') {
    is_integer = false;
    const char* f = ++p_;
    while (p_ < end_ && is_digit(*p_)) mantissa = mantissa * 10 + static_cast<unsigned>(*p_++ - '0');
    frac_digits = static_cast<std::size_t>(p_ - f);
    if (frac_digits == 0) return false;
  }
  long long exponent = 0;
  const char* exp_mark = nullptr;  // the sign or first digit after the e
  const char* exp_digits = nullptr;
  bool exp_negative = false;
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    is_integer = false;
    exp_mark = ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) exp_negative = *p_++ == '-';
    if (p_ == end_ || !is_digit(*p_)) {
      // After e+ only digits may come; when the digits before the e are already too
      // large, they cannot help, and the + was the first byte that could not be right.
      if (p_ != exp_mark && !exp_negative && too_large(start, exp_mark - 1)) return fail(exp_mark);
      return false;
    }
    exp_digits = p_;
    do {
      if (exponent < 1000000000) exponent = exponent * 10 + (*p_ - '0');
      ++p_;
    } while (p_ < end_ && is_digit(*p_));
    if (exp_negative) exponent = -exponent;
  }
  const bool exact = int_digits + frac_digits <= 19;

  if (is_integer) {
    if (int_digits == 20) {  // may still fit 64 bits
      mantissa = 0;
      bool fits = true;
      for (const char* d = first; d < p_ && fits; ++d) {
        const unsigned v = static_cast<unsigned>(*d - '0');
        fits = mantissa <= (UINT64_MAX - v) / 10;
        mantissa = mantissa * 10 + v;
      }
      if (fits && !negative) {
        deliver(mantissa);
        return true;
      }
    } else if (exact) {
      if (!negative) {
        if (mantissa <= static_cast<std::uint64_t>(INT64_MAX))
          deliver(static_cast<std::int64_t>(mantissa));
        else
          deliver(mantissa);
        return true;
      }
      if (mantissa <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        deliver(static_cast<std::int64_t>(0 - mantissa));
        return true;
      }
    }
  }

  double d;
  exponent -= static_cast<long long>(frac_digits);
  if (exact && mantissa < (std::uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
    d = static_cast<double>(mantissa);
    d = exponent < 0 ? d / exact_powers[-exponent] : d * exact_powers[exponent];
    if (negative) d = -d;
  } else {
    const std::size_t len = static_cast<std::size_t>(p_ - start);
    if (len > INT_MAX) return false;  // the converter counts in int; no input comes near
    int used = 0;
    d = text_to_double().StringToDouble(start, static_cast<int>(len), &used);
    if (static_cast<std::size_t>(used) != len) return false;
  }
  // Too large for a double; underflow to zero or a subnormal is fine.
  if (!std::isfinite(d))
    return fail(exp_negative ? p_ : too_large_stop(start, exp_mark, exp_digits));
  deliver(d);
  return true;
}

// Where a number from `start` to p_, too large for a double and without a negative
// exponent, stopped being the start of one that fits. Without any exponent, one that is
// negative could still follow, so that is the byte after it. The digits of an exponent
// that is not negative only ever raise the number: the stop is the digit that carries it
// out of range, found by halving; or, when the digits before the e are out of range by
// themselves, the first byte after the e, which rules out a negative exponent.
const char* Reader::too_large_stop(const char* start, const char* exp_mark,
                                   const char* exp_digits) const {
  if (!exp_mark) return p_;
  // The fewest exponent digits that make it too large; none: the digits before the e.
  std::size_t lo = 0, hi = static_cast<std::size_t>(p_ - exp_digits);
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (too_large(start, mid == 0 ? exp_mark - 1 : exp_digits + mid)) hi = mid; else lo = mid + 1;
  }
  return lo == 0 ? exp_mark : exp_digits + lo - 1;
}

// Where a word that starts at p_ and is not true, false or null parts from the one its
// first byte begins.
const char* Reader::literal_stop() const {
  const char* word = *p_ == 't' ? "true" : *p_ == 'f' ? "false" : *p_ == 'n' ? "null" : "";
  const char* q = p_;
  while (*word && q < end_ && *q == *word) ++q, ++word;
  return q;
}

// Reads a member's key at p_ (after white space) and the colon after it, and opens the
// member whose value comes next.
bool Reader::key() {
  std::string_view k;
  if (p_ == end_ || *p_ != '"' || !string(k)) return false;
  skip_ws();
  if (p_ == end_ || *p_ != ':') return false;
  ++p_;
  members_.push_back(Member{std::string(k), Value()});
  return true;
}

// True when the work space `v`, holding only the outermost container's entries, can
// become that container as it is: a copy would double the peak memory of a document that
// is one large array or object, and its spare capacity is small.
template <class Entries>
bool adopt(const Entries& v, std::size_t start, bool outermost) {
  return outermost && start == 0 && v.capacity() - v.size() <= v.size() / 4;
}

Value Reader::close_array() {
  const std::size_t start = frames_.back().start;
  frames_.pop_back();
  if (adopt(values_, start, frames_.empty())) return Value(std::move(values_));
  const auto first = values_.begin() + static_cast<std::ptrdiff_t>(start);
  Array a(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
  values_.erase(first, values_.end());
  return Value(std::move(a));
}

// Canonical objects: members sorted by key, of each run of equal keys the last written.
// Sorting positions instead of members keeps the extra memory at 4 bytes a member and
// makes the order of equal keys that of the text.
Value Reader::close_object() {
  const std::size_t start = frames_.back().start;
  frames_.pop_back();
  const std::size_t n = members_.size() - start;
  Member* m = members_.data() + start;
  Object o;
  bool sorted = true;
  for (std::size_t i = 1; i < n && sorted; ++i) sorted = m[i - 1].key < m[i].key;
  if (order_ == Order::as_written || sorted) {
    if (adopt(members_, start, frames_.empty())) return Value(std::move(members_));
    o.assign(std::make_move_iterator(m), std::make_move_iterator(m + n));
  } else {
    std::vector<std::uint32_t> at(n);
    for (std::size_t i = 0; i < n; ++i) at[i] = static_cast<std::uint32_t>(i);
    std::sort(at.begin(), at.end(), [m](std::uint32_t x, std::uint32_t y) {
      const int c = m[x].key.compare(m[y].key);
      return c < 0 || (c == 0 && x < y);
    });
    auto last_of_run = [&](std::size_t i) { return i + 1 == n || m[at[i]].key != m[at[i + 1]].key; };
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) kept += last_of_run(i);
    o.reserve(kept);
    for (std::size_t i = 0; i < n; ++i)
      if (last_of_run(i)) o.push_back(std::move(m[at[i]]));
  }
  members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(start), members_.end());
  return Value(std::move(o));
}

std::optional<Value> Reader::run() {
  // Each pass reads one value, then climbs out of every container that the text closes
  // after it.
  for (;;) {
    skip_ws();
    if (p_ == end_) return std::nullopt;
    const char c = *p_;
    if (c == '"') {
      std::string_view s;
      if (!string(s)) return std::nullopt;
      deliver(s);
    } else if (c == '-' || is_digit(c)) {
      if (!number()) return std::nullopt;
    } else if (c == '[' || c == '{') {
      if (frames_.size() == static_cast<std::size_t>(max_depth)) return std::nullopt;
      ++p_;
      const bool object = c == '{';
      skip_ws();
      if (p_ < end_ && *p_ == (object ? '}' : ']')) {
        ++p_;
        deliver(object ? Value::object() : Value::array());
      } else {
        frames_.push_back(Frame{object, object ? members_.size() : values_.size()});
        if (object && !key()) return std::nullopt;
        continue;
      }
    } else if (literal("true", 4)) {
      deliver(true);
    } else if (literal("false", 5)) {
      deliver(false);
    } else if (literal("null", 4)) {
      deliver(nullptr);
    } else {
      p_ = literal_stop();
      return std::nullopt;
    }

    // After a value: a comma opens the next entry, a closing bracket ends the container.
    for (;;) {
      skip_ws();
      if (frames_.empty()) {
        if (p_ != end_) return std::nullopt;
        return std::move(root_);
      }
      if (p_ == end_) return std::nullopt;
      const bool object = frames_.back().object;
      if (*p_ == ',') {
        ++p_;
        if (object) {
          skip_ws();
          if (!key()) return std::nullopt;
        }
        break;
      }
      if (*p_ != (object ? '}' : ']')) return std::nullopt;
      ++p_;
      deliver(object ? close_object() : close_array());
    }
  }
}

}  // namespace

std::optional<Value> parse(std::string_view text, Order order, ParseError* error) {
  Reader reader(text, order);
  std::optional<Value> v = reader.run();
  if (!v && error) {
    // Line and column only now, from the offset: reading itself never counts lines.
    ParseError e;
    e.offset = static_cast<std::size_t>(reader.stop() - text.data());
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < e.offset; ++i) {
      if (text[i] == '\n') {
        ++e.line;
        line_start = i + 1;
      }
    }
    for (std::size_t i = line_start; i < e.offset; ++i)
      e.column += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;  // not a continuation
    *error = e;
  }
  return v;
}

// ---------------------------------------------------------------------------------------
// Writer

namespace {

// Appends to a string through a buffer of its own, so that each small piece costs one
// capacity check and a fixed-size copy; full buffers go to the string in one append. The
// string then grows by its own rule, and memory it has reserved but not yet filled stays
// untouched (writing into a resized string would fill its whole capacity first).
class Sink {
 public:
  explicit Sink(std::string& out) : out_(out) {}
  ~Sink() { flush(); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  /// Space for `n` bytes, n at most `capacity`.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(buf_ + capacity - at_) < n) flush();
    return at_;
  }
  void done(std::size_t n) { at_ += n; }
  void put(char c) {
    *room(1) = c;
    ++at_;
  }
  void put(const char* s, std::size_t n) {
    if (n > capacity / 4) {
      flush();
      out_.append(s, n);
      return;
    }
    std::memcpy(room(n), s, n);
    at_ += n;
  }

  static constexpr std::size_t capacity = 4096;

 private:
  void flush() {
    out_.append(buf_, static_cast<std::size_t>(at_ - buf_));
    at_ = buf_;
  }

  std::string& out_;
  char buf_[capacity];
  char* at_ = buf_;
};

// Bytes that a string cannot hold raw: control bytes, the quotation mark, the backslash.
struct EscapeTable {
  bool e[256];
  constexpr EscapeTable() : e() {
    for (int i = 0; i < 0x20; ++i) e[i] = true;
    e[static_cast<unsigned char>('"')] = true;
    e[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr EscapeTable needs_escape;

constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

int decimal_length(std::uint64_t u) {
  int n = 1;
  for (; u >= 10000; u /= 10000) n += 4;
  return n + (u >= 10) + (u >= 100) + (u >= 1000);
}

// Writes the decimal digits of `u` ending just before `end`.
void digits_before(char* end, std::uint64_t u) {
  while (u >= 100) {
    const auto r = static_cast<std::size_t>(u % 100) * 2;
    u /= 100;
    *--end = digit_pairs[r + 1];
    *--end = digit_pairs[r];
  }
  if (u >= 10) {
    *--end = digit_pairs[u * 2 + 1];
    *--end = digit_pairs[u * 2];
  } else {
    *--end = static_cast<char>('0' + u);
  }
}

void put_uint(Sink& sink, std::uint64_t u) {
  if (u < 10) {
    sink.put(static_cast<char>('0' + u));
    return;
  }
  const int n = decimal_length(u);
  digits_before(sink.room(20) + n, u);
  sink.done(static_cast<std::size_t>(n));
}

void put_string(Sink& sink, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  const char* p = s.data();
  const char* end = p + s.size();
  if (s.size() <= 16) {
    const char* q = p;
    while (q < end && !needs_escape.e[static_cast<unsigned char>(*q)]) ++q;
    if (q == end) {
      char* o = sink.room(s.size() + 2);
      o[0] = '"';
      copy_short(o + 1, p, s.size());
      o[s.size() + 1] = '"';
      sink.done(s.size() + 2);
      return;
    }
  }
  sink.put('"');
  for (;;) {
    const char* run = p;
    while (end - p >= 8 && !special8(load8(p), false)) p += 8;
    while (p < end && !needs_escape.e[static_cast<unsigned char>(*p)]) ++p;
    sink.put(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p++);
    char* o = sink.room(6);
    o[0] = '\\';
    switch (c) {
      case '"': o[1] = '"'; break;
      case '\\': o[1] = '\\'; break;
      case '\b': o[1] = 'b'; break;
      case '\f': o[1] = 'f'; break;
      case '\n': o[1] = 'n'; break;
      case '\r': o[1] = 'r'; break;
      case '\t': o[1] = 't'; break;
      default:
        o[1] = 'u';
        o[2] = '0';
        o[3] = '0';
        o[4] = hex[c >> 4];
        o[5] = hex[c & 0xF];
        sink.done(6);
        continue;
    }
    sink.done(2);
  }
  sink.put('"');
}

// The shortest digits of `a` (finite, positive or zero) when there are at most 15, as in
// most documents; false otherwise, and the general algorithm answers. Any decimal D that
// reads back as `a` lies within half a unit in the last place of it, so for the largest k
// with a * 10^k below 2^50, the product rounds to the whole number D * 10^k (the error is
// under 0.19) as long as D has at most k decimals: with its trailing zeros removed, that
// is the shortest candidate. It is kept when it reads back as `a` (m * 10^e with one
// correctly rounded operation, as a reader computes it). Below 10^15 no other decimal of
// the same length lies that close to `a`, so the choice is the same as the general one.
bool few_digits(double a, char* digits, int& length, int& point) {
  if (a == 0) {
    digits[0] = '0';
    length = point = 1;
    return true;
  }
  std::uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  const int e2 = static_cast<int>(bits >> 52) - 1023;  // a < 2^(e2 + 1)
  if (e2 >= 49) return false;
  const int k = std::min(22, ((49 - e2) * 78913) >> 18);  // floor((49 - e2) * log10(2))
  const double t = a * exact_powers[k];
  if (!(t < 0x1p50)) return false;
  std::uint64_t m = static_cast<std::uint64_t>(t + 0.5);
  if (m == 0) return false;
  int e = -k;
  for (; m % 10 == 0; m /= 10) ++e;
  if (m >= 1000000000000000ULL) return false;
  const double back = e >= 0 ? static_cast<double>(m) * exact_powers[e]
                             : static_cast<double>(m) / exact_powers[-e];
  if (back != a) return false;
  length = decimal_length(m);
  digits_before(digits + length, m);
  point = length + e;
  return true;
}

// Non-finite doubles cannot be read back, and only arise in documents built by hand:
// they are written as null so the output stays a valid document.
void put_double(Sink& sink, double d) {
  if (!std::isfinite(d)) {
    sink.put("null", 4);
    return;
  }
  // `digits` are the shortest that read back as d; the value is 0.digits * 10^point.
  char digits[double_conversion::DoubleToStringConverter::kBase10MaximalLength + 1];
  bool negative = std::signbit(d);
  int length = 0, point = 0;
  if (!few_digits(negative ? -d : d, digits, length, point))
    double_conversion::DoubleToStringConverter::DoubleToAscii(
        d, double_conversion::DoubleToStringConverter::SHORTEST, 0, digits, sizeof digits,
        &negative, &length, &point);
  const auto n = static_cast<std::size_t>(length);
  // At most a sign, 17 digits, a point and 16 zeros, or the exponent's 5 characters.
  char* o = sink.room(40);
  char* const begin = o;
  if (negative) *o++ = '-';
  const int exponent = point - 1;  // of the first digit
  if (exponent >= -5 && exponent < 16) {
    if (point <= 0) {
      *o++ = '0';
      *o++ = '.';
      std::memset(o, '0', static_cast<std::size_t>(-point));
      o += -point;
      std::memcpy(o, digits, n);
      o += n;
    } else if (point < length) {
      std::memcpy(o, digits, static_cast<std::size_t>(point));
      o += point;
      *o++ = '.';
      std::memcpy(o, digits + point, n - static_cast<std::size_t>(point));
      o += length - point;
    } else {
      std::memcpy(o, digits, n);
      o += n;
      std::memset(o, '0', static_cast<std::size_t>(point - length));
      o += point - length;
      *o++ = '.';
      *o++ = '0';
    }
  } else {
    *o++ = digits[0];
    if (length > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, n - 1);
      o += length - 1;
    }
    *o++ = 'e';
    *o++ = exponent < 0 ? '-' : '+';
    const int e = exponent < 0 ? -exponent : exponent;
    if (e >= 100) *o++ = static_cast<char>('0' + e / 100);
    if (e >= 10) *o++ = static_cast<char>('0' + e / 10 % 10);
    *o++ = static_cast<char>('0' + e % 10);
  }
  sink.done(static_cast<std::size_t>(o - begin));
}

// Inline in both layouts' walks: it is most of what a document of small values costs.
[[gnu::always_inline]] inline void put_scalar(Sink& sink, const Value& v) {
  switch (v.type()) {
    case Type::null: sink.put("null", 4); break;
    case Type::boolean:
      if (v.as_bool()) sink.put("true", 4); else sink.put("false", 5);
      break;
    case Type::int64: {
      const std::int64_t i = v.as_int64();
      if (i < 0) sink.put('-');
      put_uint(sink, i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i));
      break;
    }
    case Type::uint64: put_uint(sink, v.as_uint64()); break;
    case Type::dbl: put_double(sink, v.as_double()); break;
    case Type::string: put_string(sink, v.as_string()); break;
    case Type::array: sink.put("[]", 2); break;  // only empty ones come here
    case Type::object: sink.put("{}", 2); break;
  }
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  Sink sink(out);
  put_string(sink, s);
}

void write_double(std::string& out, double d) {
  Sink sink(out);
  put_double(sink, d);
}

namespace {

// A line break and the indent of `depth` levels, two spaces each, in pieces the sink takes.
void put_line_break(Sink& sink, std::size_t depth) {
  sink.put('\n');
  for (std::size_t left = depth * 2; left > 0;) {
    const std::size_t n = std::min(left, Sink::capacity / 4);
    std::memset(sink.room(n), ' ', n);
    sink.done(n);
    left -= n;
  }
}

// Both layouts walk the document the same way; the indented one adds line breaks, indents
// and the space after each colon, and the compact one compiles without them.
template <bool indented>
void put_document(Sink& sink, const Value& v) {
  // The open containers: the entries still to write and how many are left.
  struct Frame {
    const Value* value;    // in an array
    const Member* member;  // in an object
    std::size_t left;
  };
  std::vector<Frame> open;
  auto put_key = [&sink](const std::string& key) {
    put_string(sink, key);
    if constexpr (indented) sink.put(": ", 2); else sink.put(':');
  };
  const Value* cur = &v;
  for (;;) {
    if (cur->is_array() && !cur->as_array().empty()) {
      const Array& a = cur->as_array();
      sink.put('[');
      open.push_back(Frame{a.data() + 1, nullptr, a.size() - 1});
      if constexpr (indented) put_line_break(sink, open.size());
      cur = a.data();
      continue;
    }
    if (cur->is_object() && !cur->as_object().empty()) {
      const Object& o = cur->as_object();
      sink.put('{');
      open.push_back(Frame{nullptr, o.data() + 1, o.size() - 1});
      if constexpr (indented) put_line_break(sink, open.size());
      put_key(o[0].key);
      cur = &o[0].value;
      continue;
    }
    put_scalar(sink, *cur);
    // Close every container that this value ended, then step to the next entry.
    for (;;) {
      if (open.empty()) return;
      Frame& f = open.back();
      if (f.left == 0) {
        const char close = f.member ? '}' : ']';
        open.pop_back();
        if constexpr (indented) put_line_break(sink, open.size());
        sink.put(close);
        continue;
      }
      --f.left;
      sink.put(',');
      if constexpr (indented) put_line_break(sink, open.size());
      if (f.member) {
        put_key(f.member->key);
        cur = &f.member->value;
        ++f.member;
      } else {
        cur = f.value++;
      }
      break;
    }
  }
}

}  // namespace

void write(std::string& out, const Value& v) {
  Sink sink(out);
  put_document<false>(sink, v);
}

void write_indented(std::string& out, const Value& v) {
  Sink sink(out);
  put_document<true>(sink, v);
}

std::string write_indented(const Value& v) {
  std::string out;
  write_indented(out, v);
  return out;
}

std::string write(const Value& v) {
  std::string out;
  write(out, v);
  return out;
}

}  // namespace json
