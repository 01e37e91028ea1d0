// Foundation, as far as the macOS platform layers use it. Transcribed from Apple's public
// documentation (see ../README.md); not Apple's header. The root class NSObject and the
// NSObject protocol come from the Objective-C runtime's own header, which the toolchain
// ships with its C library.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#import <objc/NSObject.h>
#include <os/availability.h>

// Types and annotations.
typedef long NSInteger;
typedef unsigned long NSUInteger;

#define FOUNDATION_EXPORT CF_EXPORT
#define NS_INLINE CF_INLINE
#define NS_ASSUME_NONNULL_BEGIN _Pragma("clang assume_nonnull begin")
#define NS_ASSUME_NONNULL_END _Pragma("clang assume_nonnull end")
#define NS_RETURNS_INNER_POINTER __attribute__((objc_returns_inner_pointer))
#define NS_RETURNS_RETAINED __attribute__((ns_returns_retained))
#define NS_DESIGNATED_INITIALIZER __attribute__((objc_designated_initializer))
// String constants that Swift sees as a type of their own; no effect in Objective-C.
#define NS_TYPED_ENUM __attribute__((swift_wrapper(enum)))
#define NS_TYPED_EXTENSIBLE_ENUM __attribute__((swift_wrapper(struct)))
// An enumeration with a fixed underlying type; the name is the enumeration itself.
#define NS_ENUM(_type, _name) CF_ENUM(_type, _name)

typedef double NSTimeInterval;

NS_ASSUME_NONNULL_BEGIN

// Bridging between ARC and Core Foundation: a +1 Core Foundation reference the caller
// releases with CFRelease.
NS_INLINE CF_RETURNS_RETAINED CFTypeRef _Nullable CFBridgingRetain(id _Nullable X) {
  return (__bridge_retained CFTypeRef)X;
}

@class NSDate, NSOperationQueue;

// Strings.
typedef NSUInteger NSStringEncoding;
enum : NSStringEncoding {
  NSUTF8StringEncoding = 4,
};

@interface NSString : NSObject
- (nullable instancetype)initWithBytes:(const void*)bytes
                                length:(NSUInteger)len
                              encoding:(NSStringEncoding)encoding;
@property(nullable, readonly) const char* UTF8String NS_RETURNS_INNER_POINTER;
@end

// Collections.
@interface NSArray<__covariant ObjectType> : NSObject
@property(nullable, nonatomic, readonly) ObjectType firstObject API_AVAILABLE(macos(10.6));
@end

@interface NSMutableArray<ObjectType> : NSArray <ObjectType>
+ (instancetype)arrayWithCapacity:(NSUInteger)numItems;
- (void)addObject:(ObjectType)anObject;
@end

// Errors and exceptions.
@interface NSError : NSObject
@end

@interface NSException : NSObject
@end

// Locales.
@interface NSLocale : NSObject
+ (instancetype)localeWithLocaleIdentifier:(NSString*)ident API_AVAILABLE(macos(10.6));
@end

// Dates, threads and the run loop.
@interface NSDate : NSObject
+ (instancetype)dateWithTimeIntervalSinceNow:(NSTimeInterval)secs;
@end

@interface NSThread : NSObject
// Blocks the thread; the run loop does not run meanwhile.
+ (void)sleepUntilDate:(NSDate*)date;
@end

typedef NSString* NSRunLoopMode NS_TYPED_EXTENSIBLE_ENUM;
FOUNDATION_EXPORT NSRunLoopMode const NSDefaultRunLoopMode;

@interface NSRunLoop : NSObject
@property(class, readonly, strong) NSRunLoop* currentRunLoop;
@property(class, readonly, strong) NSRunLoop* mainRunLoop API_AVAILABLE(macos(10.5));
- (void)run;
- (BOOL)runMode:(NSRunLoopMode)mode beforeDate:(NSDate*)limitDate;
@end

@interface NSTimer : NSObject
// Scheduled on the current run loop in the default mode.
+ (NSTimer*)scheduledTimerWithTimeInterval:(NSTimeInterval)interval
                                   repeats:(BOOL)repeats
                                     block:(void (^)(NSTimer* timer))block
    API_AVAILABLE(macos(10.12));
@end

// Notifications.
typedef NSString* NSNotificationName NS_TYPED_EXTENSIBLE_ENUM;

@interface NSNotification : NSObject
@end

@interface NSNotificationCenter : NSObject
@property(class, readonly, strong) NSNotificationCenter* defaultCenter;
// With no queue the block runs on the thread that posts the notification. The centre keeps
// the block until the returned observer is removed.
- (id<NSObject>)addObserverForName:(nullable NSNotificationName)name
                            object:(nullable id)obj
                             queue:(nullable NSOperationQueue*)queue
                        usingBlock:(void (^)(NSNotification* notification))block
    API_AVAILABLE(macos(10.6));
- (void)removeObserver:(id)observer;
@end

NS_ASSUME_NONNULL_END
