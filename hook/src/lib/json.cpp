// The document model, the strict reader and the compact writer.
//
// Everything that walks a document does so with an explicit stack: the reader bounds the
// depth of what it builds, but documents built by hand may be arbitrarily deep, and the
// hook must not be crashable by input.
#include "json.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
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

bool is_container(const Value& v) { return v.is_array() || v.is_object(); }

}  // namespace

Value::Value() noexcept : type_(Type::null), p_{.i = 0} {}
Value::Value(std::nullptr_t) noexcept : Value() {}
Value::Value(bool b) noexcept : type_(Type::boolean), p_{.b = b} {}
Value::Value(std::int64_t i) noexcept : type_(Type::int64), p_{.i = i} {}
Value::Value(std::uint64_t u) noexcept : type_(Type::uint64), p_{.u = u} {}
Value::Value(double d) noexcept : type_(Type::dbl), p_{.d = d} {}
Value::Value(std::string s) : type_(Type::string), p_{.s = new std::string(std::move(s))} {}
Value::Value(std::string_view s) : type_(Type::string), p_{.s = new std::string(s)} {}
Value::Value(const char* s) : Value(std::string_view(s)) {}
Value::Value(Array a) : type_(Type::array), p_{.a = new Array(std::move(a))} {}
Value::Value(Object o) : type_(Type::object), p_{.o = new Object(std::move(o))} {}
Value Value::object() { return Value(Object{}); }
Value Value::array() { return Value(Array{}); }

Value::Value(Value&& other) noexcept : type_(other.type_), p_(other.p_) {
  other.type_ = Type::null;
  other.p_.u = 0;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // Take the other's contents first: it may live inside this value.
    Value taken(std::move(other));
    destroy();
    type_ = taken.type_;
    p_ = taken.p_;
    taken.type_ = Type::null;
  }
  return *this;
}

// Copies containers level by level from a work list of (source, destination) pairs.
Value::Value(const Value& other) : Value() {
  std::vector<std::pair<const Value*, Value*>> work{{&other, this}};
  while (!work.empty()) {
    auto [src, dst] = work.back();
    work.pop_back();
    switch (src->type_) {
      case Type::string:
        *dst = Value(*src->p_.s);
        break;
      case Type::array: {
        Array a(src->p_.a->size());
        *dst = Value(std::move(a));
        for (std::size_t i = 0; i < src->p_.a->size(); ++i)
          work.emplace_back(&(*src->p_.a)[i], &(*dst->p_.a)[i]);
        break;
      }
      case Type::object: {
        Object o;
        o.reserve(src->p_.o->size());
        for (const Member& m : *src->p_.o) o.push_back(Member{m.key, Value()});
        *dst = Value(std::move(o));
        for (std::size_t i = 0; i < src->p_.o->size(); ++i)
          work.emplace_back(&(*src->p_.o)[i].value, &(*dst->p_.o)[i].value);
        break;
      }
      default:
        dst->type_ = src->type_;
        dst->p_ = src->p_;
    }
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

Value::~Value() { destroy(); }

// Containers nested in the one being freed are moved to a work list first, so freeing a
// document never recurses deeper than one level, however deep the document.
void Value::destroy() noexcept {
  if (type_ == Type::string) {
    delete p_.s;
  } else if (type_ == Type::array || type_ == Type::object) {
    std::vector<Value> pending;
    auto detach_children = [&pending](Value& v) {
      if (v.type_ == Type::array) {
        for (Value& c : *v.p_.a)
          if (is_container(c)) pending.push_back(std::move(c));
      } else {
        for (Member& m : *v.p_.o)
          if (is_container(m.value)) pending.push_back(std::move(m.value));
      }
    };
    detach_children(*this);
    if (type_ == Type::array) delete p_.a; else delete p_.o;
    while (!pending.empty()) {
      Value v = std::move(pending.back());
      pending.pop_back();
      detach_children(v);
    }  // each v is freed here with no containers left inside it
  }
  type_ = Type::null;
  p_.u = 0;
}

Type Value::type() const noexcept { return type_; }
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
  return *p_.s;
}
std::string& Value::as_string() {
  if (type_ != Type::string) wrong_type();
  return *p_.s;
}
const Array& Value::as_array() const {
  if (type_ != Type::array) wrong_type();
  return *p_.a;
}
Array& Value::as_array() {
  if (type_ != Type::array) wrong_type();
  return *p_.a;
}
const Object& Value::as_object() const {
  if (type_ != Type::object) wrong_type();
  return *p_.o;
}
Object& Value::as_object() {
  if (type_ != Type::object) wrong_type();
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
  auto it = lower_bound_key(*p_.o, key);
  return it != p_.o->end() && it->key == key ? &it->value : nullptr;
}

Value* Value::find(std::string_view key) {
  return const_cast<Value*>(std::as_const(*this).find(key));
}

void Value::set(std::string key, Value value) {
  if (type_ != Type::object) wrong_type();
  auto it = p_.o->begin() + (lower_bound_key(*p_.o, key) - p_.o->cbegin());
  if (it != p_.o->end() && it->key == key)
    it->value = std::move(value);
  else
    p_.o->insert(it, Member{std::move(key), std::move(value)});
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
      case Type::string: if (*x->p_.s != *y->p_.s) return false; break;
      case Type::array:
        if (x->p_.a->size() != y->p_.a->size()) return false;
        for (std::size_t i = 0; i < x->p_.a->size(); ++i)
          work.emplace_back(&(*x->p_.a)[i], &(*y->p_.a)[i]);
        break;
      case Type::object:
        if (x->p_.o->size() != y->p_.o->size()) return false;
        for (std::size_t i = 0; i < x->p_.o->size(); ++i) {
          if ((*x->p_.o)[i].key != (*y->p_.o)[i].key) return false;
          work.emplace_back(&(*x->p_.o)[i].value, &(*y->p_.o)[i].value);
        }
        break;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Reader

namespace {

// Byte classes for the string scanner: 0 plain ASCII, 1 quotation mark or backslash,
// 2 control byte (never allowed raw), 3 start of a multi-byte sequence.
struct StringClasses {
  unsigned char c[256];
  constexpr StringClasses() : c() {
    for (int i = 0; i < 0x20; ++i) c[i] = 2;
    c[static_cast<unsigned char>('"')] = 1;
    c[static_cast<unsigned char>('\\')] = 1;
    for (int i = 0x80; i < 0x100; ++i) c[i] = 3;
  }
};
constexpr StringClasses string_class;

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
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

class Reader {
 public:
  Reader(std::string_view text, Order order)
      : p_(text.data()), end_(text.data() + text.size()), order_(order) {}

  std::optional<Value> run();

 private:
  struct Frame {
    bool object;
    std::size_t start;  // first of this container's entries in values_ or members_
  };

  void skip_ws() {
    while (p_ < end_ && is_ws(*p_)) ++p_;
  }
  bool string(std::string& out);
  bool number(Value& out);
  bool literal(const char* word, std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }
  bool key();
  void deliver(Value v);
  Value close_array();
  Value close_object();

  const char* p_;
  const char* end_;
  Order order_;
  std::vector<Frame> frames_;
  // Entries of every open container, innermost last; a container takes its own off the
  // end when it closes, into storage of exactly its size.
  std::vector<Value> values_;
  std::vector<Member> members_;
  std::string scratch_;
  Value root_;
};

// Reads a string whose opening quotation mark is at p_ into `out`.
bool Reader::string(std::string& out) {
  ++p_;
  const char* run = p_;
  out.clear();
  for (;;) {
    while (p_ < end_ && string_class.c[static_cast<unsigned char>(*p_)] == 0) ++p_;
    if (p_ == end_) return false;
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      out.append(run, p_);
      ++p_;
      return true;
    }
    if (c >= 0x80) {
      auto u = reinterpret_cast<const unsigned char*>(p_);
      const std::size_t n = utf8::sequence_length(u, reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) return false;
      p_ += n;
      continue;
    }
    if (c != '\\') return false;  // a raw control byte
    out.append(run, p_);
    if (end_ - p_ < 2) return false;
    const char e = p_[1];
    p_ += 2;
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto hex4 = [this](std::uint32_t& v) {
          if (end_ - p_ < 4) return false;
          v = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = hex_value(p_[i]);
            if (h < 0) return false;
            v = v << 4 | static_cast<std::uint32_t>(h);
          }
          p_ += 4;
          return true;
        };
        std::uint32_t cp;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t low;
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
          p_ += 2;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        return false;
    }
    run = p_;
  }
}

// Reads a number in the strict grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool Reader::number(Value& out) {
  const char* start = p_;
  const bool negative = *p_ == '-';
  if (negative) ++p_;
  if (p_ == end_ || !is_digit(*p_)) return false;
  // Significant digits gathered for the fast paths; `digits` counts them all, even past
  // what `mantissa` can hold.
  std::uint64_t mantissa = 0;
  int digits = 0;
  bool overflow = false;
  auto take = [&](char c) {
    const unsigned d = static_cast<unsigned>(c - '0');
    if (digits == 0 && d == 0) return;  // leading zeros are not significant
    ++digits;
    if (mantissa > (UINT64_MAX - d) / 10) overflow = true;
    else mantissa = mantissa * 10 + d;
  };
  if (*p_ == '0') {
    ++p_;
  } else {
    while (p_ < end_ && is_digit(*p_)) take(*p_++);
  }
  bool is_integer = true;
  long long exponent = 0;  // the power of ten that scales `mantissa`
  if (p_ < end_ && *p_ == '.') {
    is_integer = false;
    ++p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    while (p_ < end_ && is_digit(*p_)) {
      take(*p_++);
      if (!overflow) --exponent;
    }
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    is_integer = false;
    ++p_;
    bool exp_negative = false;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) exp_negative = *p_++ == '-';
    if (p_ == end_ || !is_digit(*p_)) return false;
    long long e = 0;
    while (p_ < end_ && is_digit(*p_)) {
      if (e < 100000000) e = e * 10 + (*p_ - '0');
      ++p_;
    }
    exponent += exp_negative ? -e : e;
  }

  if (is_integer && !overflow) {
    if (!negative) {
      if (mantissa <= static_cast<std::uint64_t>(INT64_MAX))
        out = Value(static_cast<std::int64_t>(mantissa));
      else
        out = Value(mantissa);
      return true;
    }
    if (mantissa <= static_cast<std::uint64_t>(INT64_MAX)) {
      out = Value(-static_cast<std::int64_t>(mantissa));
      return true;
    }
    if (mantissa == static_cast<std::uint64_t>(INT64_MAX) + 1) {
      out = Value(INT64_MIN);
      return true;
    }
  }

  double d;
  if (!overflow && mantissa < (std::uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
    d = static_cast<double>(mantissa);
    d = exponent < 0 ? d / exact_powers[-exponent] : d * exact_powers[exponent];
    if (negative) d = -d;
  } else {
    const std::size_t len = static_cast<std::size_t>(p_ - start);
    if (len > INT_MAX) return false;
    int used = 0;
    d = text_to_double().StringToDouble(start, static_cast<int>(len), &used);
    if (static_cast<std::size_t>(used) != len) return false;
  }
  // Too large for a double; underflow to zero or a subnormal is fine.
  if (!std::isfinite(d)) return false;
  out = Value(d);
  return true;
}

// Reads a member's key at p_ (after white space) and the colon after it, and opens the
// member whose value comes next.
bool Reader::key() {
  if (p_ == end_ || *p_ != '"' || !string(scratch_)) return false;
  skip_ws();
  if (p_ == end_ || *p_ != ':') return false;
  ++p_;
  members_.push_back(Member{scratch_, Value()});
  return true;
}

void Reader::deliver(Value v) {
  if (frames_.empty())
    root_ = std::move(v);
  else if (frames_.back().object)
    members_.back().value = std::move(v);
  else
    values_.push_back(std::move(v));
}

Value Reader::close_array() {
  const std::size_t start = frames_.back().start;
  frames_.pop_back();
  Array a(std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(start)),
          std::make_move_iterator(values_.end()));
  values_.resize(start);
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
    o.assign(std::make_move_iterator(m), std::make_move_iterator(m + n));
  } else {
    std::vector<std::uint32_t> at(n);
    for (std::size_t i = 0; i < n; ++i) at[i] = static_cast<std::uint32_t>(i);
    std::sort(at.begin(), at.end(), [m](std::uint32_t x, std::uint32_t y) {
      const int c = m[x].key.compare(m[y].key);
      return c < 0 || (c == 0 && x < y);
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (i + 1 == n || m[at[i]].key != m[at[i + 1]].key) ++kept;
    o.reserve(kept);
    for (std::size_t i = 0; i < n; ++i)
      if (i + 1 == n || m[at[i]].key != m[at[i + 1]].key) o.push_back(std::move(m[at[i]]));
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
    if (c == '[' || c == '{') {
      if (frames_.size() == static_cast<std::size_t>(max_depth)) return std::nullopt;
      ++p_;
      const bool object = c == '{';
      frames_.push_back(Frame{object, object ? members_.size() : values_.size()});
      skip_ws();
      if (p_ < end_ && *p_ == (object ? '}' : ']')) {
        ++p_;
        frames_.pop_back();
        deliver(object ? Value::object() : Value::array());
      } else {
        if (object && !key()) return std::nullopt;
        continue;
      }
    } else if (c == '"') {
      if (!string(scratch_)) return std::nullopt;
      deliver(Value(scratch_));
    } else if (c == '-' || is_digit(c)) {
      Value v;
      if (!number(v)) return std::nullopt;
      deliver(std::move(v));
    } else if (literal("true", 4)) {
      deliver(Value(true));
    } else if (literal("false", 5)) {
      deliver(Value(false));
    } else if (literal("null", 4)) {
      deliver(Value());
    } else {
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

std::optional<Value> parse(std::string_view text, Order order) {
  return Reader(text, order).run();
}

// ---------------------------------------------------------------------------------------
// Writer

namespace {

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

void write_uint(std::string& out, std::uint64_t u) {
  char buf[20];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  out.append(p, buf + sizeof buf);
}

void write_scalar(std::string& out, const Value& v) {
  switch (v.type()) {
    case Type::null: out += "null"; break;
    case Type::boolean: out += v.as_bool() ? "true" : "false"; break;
    case Type::int64: {
      const std::int64_t i = v.as_int64();
      if (i < 0) {
        out += '-';
        write_uint(out, ~static_cast<std::uint64_t>(i) + 1);
      } else {
        write_uint(out, static_cast<std::uint64_t>(i));
      }
      break;
    }
    case Type::uint64: write_uint(out, v.as_uint64()); break;
    case Type::dbl: write_double(out, v.as_double()); break;
    case Type::string: write_string(out, v.as_string()); break;
    default: break;
  }
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (!needs_escape.e[c]) {
      ++p;
      continue;
    }
    out.append(run, p);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(u, sizeof u);
      }
    }
    run = ++p;
  }
  out.append(run, p);
  out += '"';
}

// Non-finite doubles cannot be read back, and only arise in documents built by hand:
// they are written as null so the output stays a valid document.
void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // `digits` are the shortest that read back as d; the value is 0.digits * 10^point.
  char digits[double_conversion::DoubleToStringConverter::kBase10MaximalLength + 1];
  bool negative = false;
  int length = 0, point = 0;
  double_conversion::DoubleToStringConverter::DoubleToAscii(
      d, double_conversion::DoubleToStringConverter::SHORTEST, 0, digits, sizeof digits,
      &negative, &length, &point);
  if (negative) out += '-';
  const int exponent = point - 1;  // of the first digit
  if (exponent >= -5 && exponent < 16) {
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out.append(digits, static_cast<std::size_t>(length));
    } else if (point < length) {
      out.append(digits, static_cast<std::size_t>(point));
      out += '.';
      out.append(digits + point, static_cast<std::size_t>(length - point));
    } else {
      out.append(digits, static_cast<std::size_t>(length));
      out.append(static_cast<std::size_t>(point - length), '0');
      out += ".0";
    }
    return;
  }
  out += digits[0];
  if (length > 1) {
    out += '.';
    out.append(digits + 1, static_cast<std::size_t>(length - 1));
  }
  out += exponent < 0 ? "e-" : "e+";
  write_uint(out, static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent));
}

void write(std::string& out, const Value& v) {
  // Each frame is an open container and the index of its next entry.
  struct Frame {
    const Value* v;
    std::size_t next;
  };
  std::vector<Frame> open;
  const Value* cur = &v;
  for (;;) {
    if (cur->is_array()) {
      out += '[';
      open.push_back(Frame{cur, 0});
    } else if (cur->is_object()) {
      out += '{';
      open.push_back(Frame{cur, 0});
    } else {
      write_scalar(out, *cur);
    }
    cur = nullptr;
    while (!open.empty() && cur == nullptr) {
      Frame& f = open.back();
      if (f.v->is_array()) {
        const Array& a = f.v->as_array();
        if (f.next == a.size()) {
          out += ']';
          open.pop_back();
          continue;
        }
        if (f.next != 0) out += ',';
        cur = &a[f.next++];
      } else {
        const Object& o = f.v->as_object();
        if (f.next == o.size()) {
          out += '}';
          open.pop_back();
          continue;
        }
        if (f.next != 0) out += ',';
        const Member& m = o[f.next++];
        write_string(out, m.key);
        out += ':';
        cur = &m.value;
      }
    }
    if (cur == nullptr) return;
  }
}

std::string write(const Value& v) {
  std::string out;
  write(out, v);
  return out;
}

}  // namespace json
