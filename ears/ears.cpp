#include "ears.h"

#include <csignal>
#include <cstdio>

#include "unicode.h"

namespace ears {

using namespace std::chrono_literals;
using platform::Time;

namespace {

// Whole nanoseconds on both platforms: 35 ticks of 0.2 s are exactly 7.0 s, so the strict
// comparisons in `tick` decide the same way every time.
constexpr Time tickInterval = 200ms;
constexpr std::uint32_t tapFrames = 1024;
constexpr Time dictateQuiet = 1700ms;
constexpr Time dictateNoSpeech = 7000ms;
constexpr Time dictateCap = 30000ms;
constexpr Time grace = 1500ms;
constexpr Time listenQuiet = 1000ms;
constexpr Time listenRestart = 50000ms;
constexpr Time parentWatch = 2000ms;

constexpr int authorised = 3;  // the same value for both permissions
constexpr int notDetermined = 0;

void stop(const std::string& line) {
  tell(line);
  platform::quit();
}

// Both permission answers come on a thread of the platform's choosing; from there the
// listener is reached only through the main queue.
void begin(std::weak_ptr<Ears> ears) {
  platform::requestSpeech([ears](int status) {
    if (status != authorised) return stop("error:speech-privacy");
    platform::async([ears] {
      if (auto self = ears.lock()) self->start();
    });
  });
}

void permit(std::weak_ptr<Ears> ears) {
  const int status = platform::microphoneStatus();
  if (status == authorised) return begin(ears);
  if (status != notDetermined) return stop("error:mic-off");
  platform::requestMicrophone([ears](bool granted) {
    if (!granted) return stop("error:mic-off");
    begin(ears);
  });
}

}  // namespace

Setup configure(std::vector<std::string> arguments) {
  Setup s;
  s.arguments = std::move(arguments);
  s.mode = s.arguments.empty() ? "dictate" : s.arguments[0];
  for (const auto& a : s.arguments) s.offline = s.offline || a == "--offline";
  if (s.mode == "listen" && s.arguments.size() >= 2) {
    const std::string& list = s.arguments[1];
    std::size_t from = 0;
    for (;;) {
      const std::size_t bar = list.find('|', from);
      const std::size_t to = bar == std::string::npos ? list.size() : bar;
      if (to > from) s.phrases.push_back(list.substr(from, to - from));
      if (bar == std::string::npos) break;
      from = bar + 1;
    }
  }
  return s;
}

void tell(const std::string& line) {
  std::string out = line;
  for (auto& c : out) if (c == '\n') c = ' ';
  platform::print(out);
}

Ears::Ears(const Setup& setup)
    : setup(setup),
      engine(platform::newEngine()),
      recognizer(platform::newRecognizer("en-US")),
      changed(platform::now()),
      began(changed) {}

void Ears::start() {
  if (!recognizer || !platform::available(*recognizer)) {
    return stop("error:The Mac has no English speech recognition just now.");
  }
  const auto format = platform::inputFormat(*engine);
  if (!(platform::sampleRate(*format) > 0)) return stop("error:mic-off");
  const std::weak_ptr<Ears> weak = weak_from_this();
  platform::installTap(*engine, tapFrames, *format, [weak](platform::Buffer& buffer) {
    if (auto self = weak.lock()) self->feed(buffer);
  });
  platform::prepare(*engine);
  if (!platform::startEngine(*engine)) return stop("error:mic-off");
  fresh();
  tell("ready");
  platform::every(tickInterval, [weak] {
    if (auto self = weak.lock()) self->tick();
  });
}

void Ears::fresh() {
  if (task) platform::cancel(*task);
  auto next = platform::newRequest();
  platform::reportPartialResults(*next);
  if (recognizer && platform::supportsOnDevice(*recognizer) &&
      (setup.mode == "listen" || setup.offline)) {
    platform::requireOnDevice(*next);
  }
  if (!setup.phrases.empty()) platform::setContextualStrings(*next, setup.phrases);
  {
    const std::lock_guard hold(feeding);
    request = std::move(next);
  }
  text.clear();
  spoke = false;
  began = changed = platform::now();
  if (!recognizer) {
    task.reset();
    return;
  }
  const std::weak_ptr<Ears> weak = weak_from_this();
  const std::uint64_t mine = ++cycle;
  task = platform::recognize(*recognizer, *request,
                             [weak, mine](std::optional<platform::Result> result, bool error) {
    // Off the main thread: the body runs on the main queue, where every other reader and
    // writer of the listener's state runs, in the order the answers came. An answer of a
    // cycle that has been replaced meanwhile (sent before the cancel, handed over after
    // it) belongs to an utterance already reported or dropped: it must not become the
    // new cycle's text, or the utterance would be reported twice.
    platform::async([weak, mine, result = std::move(result), error] {
      if (auto self = weak.lock(); self && self->cycle == mine) self->heard(result, error);
    });
  });
}

void Ears::heard(const std::optional<platform::Result>& result, bool error) {
  const bool dictating = setup.mode == "dictate";
  if (result) {
    if (!unicode::canonically_equal(result->text, text)) {
      text = result->text;
      changed = platform::now();
      spoke = !text.empty();
    }
    if (result->final && dictating && !done) finish();
    return;  // an error that comes with a result changes nothing
  }
  if (error && dictating && !done) finish();
}

void Ears::tick() {
  const Time now = platform::now();
  const Time quiet = now - changed, elapsed = now - began;
  if (setup.mode == "dictate") {
    const bool over = spoke ? (quiet > dictateQuiet || elapsed > dictateCap)
                            : elapsed > dictateNoSpeech;
    if (!over) return;
    // Not remembered: every later tick ends the audio again and schedules another
    // deferred finish; `done` lets only the first finish through.
    if (request) platform::endAudio(*request);
    const std::weak_ptr<Ears> weak = weak_from_this();
    platform::asyncAfter(grace, [weak] {
      if (auto self = weak.lock()) self->finish();
    });
    return;
  }
  if (spoke && quiet > listenQuiet) {
    tell("heard:" + text);
    fresh();
  } else if (elapsed > listenRestart) {
    fresh();
  }
}

void Ears::finish() {
  if (done) return;
  done = true;
  // The tap stays, the request gets no end of audio and the task is not cancelled: the
  // process is about to end.
  platform::stopEngine(*engine);
  stop("said:" + text);
}

void Ears::feed(platform::Buffer& buffer) {
  const std::lock_guard hold(feeding);
  if (request) platform::append(*request, buffer);
}

int run(int argc, char** argv) {
  // Each line must reach the reader the moment it is printed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A reader that has gone must not end the process by a signal: the failed write is
  // ignored and the exit status stays 0.
  std::signal(SIGPIPE, SIG_IGN);
  // Locals of this frame, never destroyed while the process lives: an exit from another
  // thread runs static destructors, and these must not be among them.
  const Setup setup = configure(std::vector<std::string>(argv + (argc > 0), argv + argc));
  const int parent = platform::parentProcess();
  platform::every(parentWatch, [parent] {
    if (platform::parentProcess() != parent) platform::quit();
  });
  const auto ears = std::make_shared<Ears>(setup);
  permit(ears);
  platform::runMain();
  return 0;
}

}  // namespace ears
