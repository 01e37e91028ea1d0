// Core Graphics, as far as the macOS platform layers use it: geometry and keyboard
// events. Transcribed from Apple's public documentation (see ../README.md); not Apple's
// header.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

CF_EXTERN_C_BEGIN

// Geometry (64-bit).
typedef double CGFloat;

struct CGPoint {
  CGFloat x;
  CGFloat y;
};
typedef struct CGPoint CGPoint;

struct CGSize {
  CGFloat width;
  CGFloat height;
};
typedef struct CGSize CGSize;

// Events.
typedef struct CF_BRIDGED_TYPE(id) __CGEvent* CGEventRef;
typedef struct CF_BRIDGED_TYPE(id) __CGEventSource* CGEventSourceRef;
typedef uint16_t CGKeyCode;
// A set of modifier flags (an options type with 64-bit storage); no flag is named here.
typedef uint64_t CGEventFlags;

CF_IMPLICIT_BRIDGING_ENABLED
CF_ASSUME_NONNULL_BEGIN

CF_EXPORT CGEventRef _Nullable CGEventCreateKeyboardEvent(CGEventSourceRef _Nullable source,
                                                          CGKeyCode virtualKey, bool keyDown)
    CF_RETURNS_RETAINED API_AVAILABLE(macos(10.4));
CF_EXPORT void CGEventSetFlags(CGEventRef _Nullable event, CGEventFlags flags)
    API_AVAILABLE(macos(10.4));
CF_EXPORT void CGEventPostToPid(pid_t pid, CGEventRef _Nullable event) API_AVAILABLE(macos(10.11));

CF_ASSUME_NONNULL_END
CF_IMPLICIT_BRIDGING_DISABLED

CF_EXTERN_C_END
