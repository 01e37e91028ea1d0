// AVFoundation, as far as the listener uses it: the microphone permission, and AVFAudio.
// Transcribed from Apple's public documentation (see ../README.md); not Apple's header.
#pragma once

#import <AVFAudio/AVFAudio.h>
#import <Foundation/Foundation.h>

NS_ASSUME_NONNULL_BEGIN

typedef NSString* AVMediaType NS_TYPED_ENUM;
FOUNDATION_EXPORT AVMediaType const AVMediaTypeAudio API_AVAILABLE(macos(10.7));

typedef NS_ENUM(NSInteger, AVAuthorizationStatus){
    AVAuthorizationStatusNotDetermined = 0,
    AVAuthorizationStatusRestricted = 1,
    AVAuthorizationStatusDenied = 2,
    AVAuthorizationStatusAuthorized = 3,
} API_AVAILABLE(macos(10.14));

API_AVAILABLE(macos(10.7))
@interface AVCaptureDevice : NSObject
+ (AVAuthorizationStatus)authorizationStatusForMediaType:(AVMediaType)mediaType
    API_AVAILABLE(macos(10.14));
// The handler runs on a queue of the system's choosing.
+ (void)requestAccessForMediaType:(AVMediaType)mediaType
                completionHandler:(void (^)(BOOL granted))handler API_AVAILABLE(macos(10.14));
@end

NS_ASSUME_NONNULL_END
