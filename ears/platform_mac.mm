// The listener's platform on macOS: AVFoundation for the microphone, Speech for the
// recogniser, Foundation and libdispatch for the main run loop. Built with ARC. Each
// function is the one call it wraps; the decisions are all in ears.cpp.
#include "platform.h"

#import <AVFoundation/AVFoundation.h>
#import <Foundation/Foundation.h>
#import <Speech/Speech.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace platform {

// The platform's objects, held strongly (ARC) for as long as the listener holds these.
class Engine {
 public:
  AVAudioEngine* engine;
};
class Format {
 public:
  AVAudioFormat* format;
};
class Buffer {
 public:
  AVAudioPCMBuffer* buffer;
};
class Recognizer {
 public:
  SFSpeechRecognizer* recognizer;
};
class Request {
 public:
  SFSpeechAudioBufferRecognitionRequest* request;
};
class Task {
 public:
  SFSpeechRecognitionTask* task;
};

// CLOCK_MONOTONIC goes on while the Mac sleeps, so a pause in a sleep counts as silence.
Time now() { return Time(static_cast<std::int64_t>(clock_gettime_nsec_np(CLOCK_MONOTONIC))); }

int parentProcess() { return static_cast<int>(getppid()); }

void print(std::string_view line) {
  std::string out(line);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void quit() { std::exit(0); }

int microphoneStatus() {
  return static_cast<int>([AVCaptureDevice authorizationStatusForMediaType:AVMediaTypeAudio]);
}

void requestMicrophone(std::function<void(bool)> answer) {
  [AVCaptureDevice requestAccessForMediaType:AVMediaTypeAudio
                           completionHandler:^(BOOL granted) {
                             answer(granted != NO);
                           }];
}

void requestSpeech(std::function<void(int)> answer) {
  [SFSpeechRecognizer requestAuthorization:^(SFSpeechRecognizerAuthorizationStatus status) {
    answer(static_cast<int>(status));
  }];
}

static NSTimeInterval seconds(Time t) { return std::chrono::duration<double>(t).count(); }

void every(Time interval, std::function<void()> fire) {
  // Scheduled on the current run loop: every caller is on the main thread.
  [NSTimer scheduledTimerWithTimeInterval:seconds(interval)
                                  repeats:YES
                                    block:^(NSTimer* timer) {
                                      (void)timer;
                                      fire();
                                    }];
}

void async(std::function<void()> job) {
  dispatch_async(dispatch_get_main_queue(), ^{
    job();
  });
}

void asyncAfter(Time delay, std::function<void()> job) {
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<std::int64_t>(delay.count())),
                 dispatch_get_main_queue(), ^{
                   job();
                 });
}

void runMain() { [[NSRunLoop mainRunLoop] run]; }

std::shared_ptr<Engine> newEngine() {
  return std::make_shared<Engine>(Engine{[[AVAudioEngine alloc] init]});
}

std::shared_ptr<Format> inputFormat(Engine& e) {
  return std::make_shared<Format>(Format{[e.engine.inputNode outputFormatForBus:0]});
}

double sampleRate(const Format& f) { return f.format.sampleRate; }

void installTap(Engine& e, std::uint32_t frames, const Format& f,
                std::function<void(Buffer&)> tap) {
  [e.engine.inputNode installTapOnBus:0
                           bufferSize:frames
                               format:f.format
                                block:^(AVAudioPCMBuffer* buffer, AVAudioTime* when) {
                                  (void)when;  // captured buffers are used in order only
                                  Buffer b{buffer};
                                  tap(b);
                                }];
}

void prepare(Engine& e) { [e.engine prepare]; }

bool startEngine(Engine& e) {
  NSError* error = nil;
  return [e.engine startAndReturnError:&error] != NO;
}

void stopEngine(Engine& e) { [e.engine stop]; }

std::shared_ptr<Recognizer> newRecognizer(std::string_view locale) {
  NSString* identifier = [[NSString alloc] initWithBytes:locale.data()
                                                  length:locale.size()
                                                encoding:NSUTF8StringEncoding];
  SFSpeechRecognizer* r =
      [[SFSpeechRecognizer alloc] initWithLocale:[NSLocale localeWithLocaleIdentifier:identifier]];
  if (r == nil) return nullptr;
  return std::make_shared<Recognizer>(Recognizer{r});
}

bool available(Recognizer& r) { return [r.recognizer isAvailable] != NO; }

bool supportsOnDevice(Recognizer& r) { return r.recognizer.supportsOnDeviceRecognition != NO; }

std::shared_ptr<Request> newRequest() {
  return std::make_shared<Request>(Request{[[SFSpeechAudioBufferRecognitionRequest alloc] init]});
}

void reportPartialResults(Request& r) { r.request.shouldReportPartialResults = YES; }

void requireOnDevice(Request& r) { r.request.requiresOnDeviceRecognition = YES; }

void setContextualStrings(Request& r, const std::vector<std::string>& phrases) {
  NSMutableArray<NSString*>* strings = [NSMutableArray arrayWithCapacity:phrases.size()];
  for (const auto& p : phrases) {
    NSString* s = [[NSString alloc] initWithBytes:p.data()
                                           length:p.size()
                                         encoding:NSUTF8StringEncoding];
    if (s != nil) [strings addObject:s];
  }
  r.request.contextualStrings = strings;
}

void append(Request& r, Buffer& b) { [r.request appendAudioPCMBuffer:b.buffer]; }

void endAudio(Request& r) { [r.request endAudio]; }

std::shared_ptr<Task> recognize(Recognizer& r, Request& q, ResultHandler handler) {
  SFSpeechRecognitionTask* t = [r.recognizer
      recognitionTaskWithRequest:q.request
                   resultHandler:^(SFSpeechRecognitionResult* _Nullable result,
                                   NSError* _Nullable error) {
                     std::optional<Result> answer;
                     if (result != nil) {
                       const char* text = result.bestTranscription.formattedString.UTF8String;
                       answer = Result{text != nullptr ? text : "", [result isFinal] != NO};
                     }
                     handler(std::move(answer), error != nil);
                   }];
  return std::make_shared<Task>(Task{t});
}

void cancel(Task& t) { [t.task cancel]; }

}  // namespace platform
