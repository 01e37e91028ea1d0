// Core Foundation, as far as the macOS platform layers use it. Transcribed from Apple's
// public documentation (see ../README.md); not Apple's header.
#pragma once

#include <MacTypes.h>
#include <os/availability.h>
#include <stdbool.h>
#include <stdint.h>
#include <sys/types.h>

#if defined(__cplusplus)
#define CF_EXTERN_C_BEGIN extern "C" {
#define CF_EXTERN_C_END }
#define CF_EXPORT extern "C"
#else
#define CF_EXTERN_C_BEGIN
#define CF_EXTERN_C_END
#define CF_EXPORT extern
#endif

#define CF_INLINE static inline __attribute__((always_inline))

#define CF_ASSUME_NONNULL_BEGIN _Pragma("clang assume_nonnull begin")
#define CF_ASSUME_NONNULL_END _Pragma("clang assume_nonnull end")

// The functions between these follow the Create and Copy rules, which ARC then applies
// when their results are bridged.
#define CF_IMPLICIT_BRIDGING_ENABLED _Pragma("clang arc_cf_code_audited begin")
#define CF_IMPLICIT_BRIDGING_DISABLED _Pragma("clang arc_cf_code_audited end")

#define CF_RETURNS_RETAINED __attribute__((cf_returns_retained))
#define CF_RETURNS_NOT_RETAINED __attribute__((cf_returns_not_retained))
#define CF_BRIDGED_TYPE(T) __attribute__((objc_bridge(T)))

// An enumeration with a fixed underlying type. In C++ the name is the enumeration itself;
// in C it names the underlying integer type, which the enumerators convert to.
#if defined(__cplusplus)
#define CF_ENUM(_type, _name) enum _name : _type _name; enum _name : _type
#else
#define CF_ENUM(_type, _name) _type _name; enum
#endif

CF_EXTERN_C_BEGIN

// Base types.
typedef const void* CFTypeRef;
typedef unsigned long CFTypeID;
typedef signed long CFIndex;

typedef struct {
  CFIndex location;
  CFIndex length;
} CFRange;

CF_INLINE CFRange CFRangeMake(CFIndex loc, CFIndex len) {
  CFRange range;
  range.location = loc;
  range.length = len;
  return range;
}

typedef const struct CF_BRIDGED_TYPE(id) __CFAllocator* CFAllocatorRef;
CF_EXPORT const CFAllocatorRef kCFAllocatorDefault;

// Polymorphic functions. `cf` must not be NULL for any of them.
CF_EXPORT CFTypeRef CFRetain(CFTypeRef cf);
CF_EXPORT void CFRelease(CFTypeRef cf);
CF_EXPORT Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
CF_EXPORT CFTypeID CFGetTypeID(CFTypeRef cf);

// Strings.
typedef const struct CF_BRIDGED_TYPE(NSString) __CFString* CFStringRef;
typedef UInt32 CFStringEncoding;
typedef CF_ENUM(CFStringEncoding, CFStringBuiltInEncodings){
    kCFStringEncodingUTF8 = 0x08000100,
};

CF_IMPLICIT_BRIDGING_ENABLED
CF_EXPORT CFTypeID CFStringGetTypeID(void);
CF_EXPORT CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                                CFStringEncoding encoding) CF_RETURNS_RETAINED;
CF_EXPORT CFIndex CFStringGetLength(CFStringRef theString);
CF_EXPORT CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding,
                                   UInt8 lossByte, Boolean isExternalRepresentation,
                                   UInt8* buffer, CFIndex maxBufLen, CFIndex* usedBufLen);
CF_IMPLICIT_BRIDGING_DISABLED

// A constant string, built by the compiler.
#define CFSTR(cStr) ((CFStringRef)__builtin___CFStringMakeConstantString("" cStr ""))

// Booleans.
typedef const struct CF_BRIDGED_TYPE(NSNumber) __CFBoolean* CFBooleanRef;
CF_EXPORT const CFBooleanRef kCFBooleanTrue;
CF_EXPORT CFTypeID CFBooleanGetTypeID(void);
CF_EXPORT Boolean CFBooleanGetValue(CFBooleanRef boolean);

// Arrays.
typedef const struct CF_BRIDGED_TYPE(NSArray) __CFArray* CFArrayRef;
CF_EXPORT CFTypeID CFArrayGetTypeID(void);
CF_EXPORT CFIndex CFArrayGetCount(CFArrayRef theArray);
CF_EXPORT const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);

CF_EXTERN_C_END
