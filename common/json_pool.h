// Where values keep what they point to, inside the JSON module (callers include json.h).
//
// The string, array and object headers that values point to come from pools of blocks of
// their size: a document holds one header per string and container, and the general heap
// made them half the cost of reading and freeing one, and a third more memory. Each
// thread keeps its own list of free blocks; a block freed on another thread joins that
// thread's list. Blocks are carved from 64 KiB slabs that are kept for the life of the
// process, linked from one list so leak checkers see them reachable: the pools hold on to
// their high-water mark. A slab's blocks are handed out one by one as they are first
// needed, so the pages of a slab that no value has reached yet cost no resident memory.
// Sanitizer builds use the heap for each header and buffer instead, so that every one is
// checked.
//
// Taking and giving back a block is a few instructions, inline here: the reader makes a
// value for every string it reads.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include "json.h"

namespace json::detail {

#ifdef AMBRELL_JSON_PLAIN_HEAP
inline constexpr bool pooled = false;
#else
inline constexpr bool pooled = true;
#endif

/// A new slab of `bytes` from operator new, never freed. Its first 8 bytes link it into
/// the list of all slabs and must stay untouched.
void* new_slab(std::size_t bytes);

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
  static_assert(Size % 8 == 0 && Size >= sizeof(void*) && Size >= sizeof(Free));
  static constexpr std::size_t count = (64 << 10) / Size;

  static void refill() {
    // The slab's first block holds its link; the others are handed out in order.
    auto* blocks = static_cast<Block*>(new_slab(count * sizeof(Block)));
    next_ = blocks + 1;
    end_ = blocks + count;
  }

  static inline thread_local Free* free_ = nullptr;
  static inline thread_local Block* next_ = nullptr;  // the current slab's blocks not yet handed out
  static inline thread_local Block* end_ = nullptr;
};

template <class T>
using PoolFor = Pool<(sizeof(T) + 7) / 8 * 8>;

/// A new T (a value's string, array or object header) from its pool.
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

/// Destroys what make() made (or nothing, for a null pointer) and gives its block back.
template <class T>
void drop(T* p) noexcept {
  if constexpr (!pooled) {
    delete p;
  } else if (p) {
    p->~T();
    PoolFor<T>::give(p);
  }
}

/// The module's own access to what values hold, inline where the public functions are
/// calls into json_value.cpp: the reader makes a value for every string and container it
/// reads, and the writer looks into every array and object.
struct Access {
  // String, array and object values; empty ones hold no storage.
  template <class S>
  static Value string(S&& s) {
    return Value(Type::string,
                 Value::Payload{.s = s.empty() ? nullptr : make<std::string>(std::forward<S>(s))});
  }
  static Value array(Array&& a) {
    return Value(Type::array, Value::Payload{.a = a.empty() ? nullptr : make<Array>(std::move(a))});
  }
  static Value object(Object&& o) {
    return Value(Type::object,
                 Value::Payload{.o = o.empty() ? nullptr : make<Object>(std::move(o))});
  }
  /// The entries of an array or object value, or null when it has none.
  static const Array* entries(const Value& v) { return v.p_.a; }
  static const Object* members(const Value& v) { return v.p_.o; }
};

}  // namespace json::detail
