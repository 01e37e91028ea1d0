// AppKit, as far as the voice remote uses it: the running-application record.
// Transcribed from Apple's public documentation (see ../README.md); not Apple's header.
#pragma once

#import <Foundation/Foundation.h>

NS_ASSUME_NONNULL_BEGIN

API_AVAILABLE(macos(10.6))
@interface NSRunningApplication : NSObject
// An empty array when no application has the identifier.
+ (NSArray<NSRunningApplication*>*)runningApplicationsWithBundleIdentifier:
    (NSString*)bundleIdentifier;
@property(readonly) pid_t processIdentifier;
@property(readonly, getter=isTerminated) BOOL terminated;
@end

NS_ASSUME_NONNULL_END
