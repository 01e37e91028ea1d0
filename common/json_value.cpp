// Values and their storage: making, copying, freeing and comparing values, their members,
// and the slabs and element buffers behind the pools of json_pool.h.
//
// Everything that walks a document does so with an explicit stack: the reader bounds the
// depth of what it builds, but documents built by hand may be arbitrarily deep, and the
// hook must not be crashable by input.
#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <utility>

#include "json.h"
#include "json_pool.h"

namespace json {

// ---------------------------------------------------------------------------------------
// Storage. Here with the values, so that freeing a document gives its buffers back to the
// pools without a call for each.

namespace detail {

namespace {

struct Slab {
  Slab* next;
};
std::atomic<Slab*> slabs{nullptr};

}  // namespace

void* new_slab(std::size_t bytes) {
  void* p = ::operator new(bytes);
  auto* slab = new (p) Slab{slabs.load(std::memory_order_relaxed)};
  while (!slabs.compare_exchange_weak(slab->next, slab, std::memory_order_relaxed)) {
  }
  return p;
}

// Rounded up to a multiple of 16 bytes, so that four pools serve every small buffer.
void* take_buffer(std::size_t bytes) {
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

void give_buffer(void* p, std::size_t bytes) noexcept {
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

}  // namespace detail

// ---------------------------------------------------------------------------------------
// Values

Value::Value(std::string s) : Value(detail::Access::string(std::move(s))) {}
Value::Value(std::string_view s) : Value(detail::Access::string(s)) {}
Value::Value(const char* s) : Value(std::string_view(s)) {}
Value::Value(Array a) : Value(detail::Access::array(std::move(a))) {}
Value::Value(Object o) : Value(detail::Access::object(std::move(o))) {}

namespace detail {

void wrong_type() { throw std::logic_error("json: value of another type"); }

const std::string& no_string() noexcept {
  static const std::string none;
  return none;
}
const Array& no_array() noexcept {
  static const Array none;
  return none;
}
const Object& no_object() noexcept {
  static const Object none;
  return none;
}

}  // namespace detail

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
    detail::drop(p_.s);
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
    if (type_ == Type::array) detail::drop(p_.a); else detail::drop(p_.o);
    while (!pending.empty()) {
      Value v = std::move(pending.back());
      pending.pop_back();
      detach_children(v);
    }  // each v is freed here with no containers left inside it
  }
  type_ = Type::null;
}

std::string& Value::as_string() {
  if (type_ != Type::string) detail::wrong_type();
  if (!p_.s) p_.s = detail::make<std::string>();
  return *p_.s;
}
Array& Value::as_array() {
  if (type_ != Type::array) detail::wrong_type();
  if (!p_.a) p_.a = detail::make<Array>();
  return *p_.a;
}
Object& Value::as_object() {
  if (type_ != Type::object) detail::wrong_type();
  if (!p_.o) p_.o = detail::make<Object>();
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

}  // namespace json
