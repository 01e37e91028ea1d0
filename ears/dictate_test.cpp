// Mode "dictate" from the outside: when the utterance is over and what "said:" then says.
// Ticks come every 0.2 s from 0.0; every limit is exceeded only strictly.
#include "blackbox.h"

namespace {

using blackbox::Lines;
using blackbox::run;

struct Case {
  const char* name;
  std::string task;     // the first task's script
  const char* said;     // the "said:" line with its time
  const char* endAudio; // when the audio was first ended; "" when it never was
};

std::string talkingFor30s() {
  std::string answers;
  for (int k = 1; k <= 31; ++k) {
    answers += std::string(k > 1 ? "," : "") + R"({"at": )" + std::to_string(k) +
               R"(, "text": "part )" + std::to_string(k) + "\"}";
  }
  return R"({"answers": [)" + answers + "]}";
}

TEST(Dictate, WhenTheUtteranceIsOver) {
  const Case cases[] = {
      // Last change at 0.5: 1.7 s of quiet at 2.2 is not yet more than 1.7.
      {"quiet after speech", R"({"answers": [{"at": 0.3, "text": "hello"},
                                               {"at": 0.5, "text": "hello world"}]})",
       "3.9 said:hello world", "2.4"},
      {"nobody speaks", "{}", "8.7 said:", "7.2"},
      {"speech that goes back to empty is none", R"({"answers": [{"at": 0.5, "text": "uh"},
                                                              {"at": 1.0, "text": ""}]})",
       "8.7 said:", "7.2"},
      {"the speaker never pauses", talkingFor30s(), "31.7 said:part 31", "30.2"},
      {"a final result answers the end of audio",
       R"({"answers": [{"at": 0.5, "text": "hello"}],
           "afterEnd": [{"at": 0.3, "text": "Hello.", "final": true}]})",
       "2.7 said:Hello.", "2.4"},
      {"an error answers the end of audio",
       R"({"answers": [{"at": 0.5, "text": "hi"}], "afterEnd": [{"at": 0.4, "error": true}]})",
       "2.8 said:hi", "2.4"},
      {"a partial answer to the end of audio waits for the grace",
       R"({"answers": [{"at": 0.5, "text": "hi"}], "afterEnd": [{"at": 0.4, "text": "hi there"}]})",
       "3.9 said:hi there", "2.4"},
      {"the recogniser's own final result",
       R"({"answers": [{"at": 0.5, "text": "hello"}, {"at": 1.0, "text": "hello there", "final": true}]})",
       "1.0 said:hello there", ""},
      {"an error before any speech", R"({"answers": [{"at": 2.0, "error": true}]})", "2.0 said:", ""},
      {"an error that comes with a result is ignored",
       R"({"answers": [{"at": 0.5, "text": "hi", "error": true}]})", "3.9 said:hi", "2.4"},
      {"a line feed becomes a space", R"({"answers": [{"at": 0.5, "text": "two\nlines"}]})",
       "3.9 said:two lines", "2.4"},
  };
  for (const auto& c : cases) {
    const auto r = run(R"({"recognizer": {}, "tasks": [)" + c.task + "]}");
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.told(), (Lines{"0.0 ready", c.said})) << c.name;
    const auto ended = r.only("endAudio");
    const std::string first = ended.empty() ? "" : ended[0].substr(0, ended[0].find(' '));
    EXPECT_EQ(first, c.endAudio) << c.name;
    EXPECT_EQ(r.only("task"), Lines{"0.0 task 1 for request 1: partial"}) << c.name;
    EXPECT_EQ(r.only("cancel"), Lines{}) << c.name;
    EXPECT_EQ(r.trace.back(), std::string(c.said).substr(0, std::string(c.said).find(' ')) +
                                  " exit")
        << c.name;
  }
}

// The decision is not remembered: each tick ends the audio again and schedules another
// deferred finish, until the first of them ends the run. The audio feeds the request all
// the while (buffers of 1024 frames at 44100 Hz).
TEST(Dictate, EndsTheAudioEveryTickUntilTheFinish) {
  const auto r = run(R"({"recognizer": {}, "sampleRate": 44100})");
  Lines after;
  bool started = false;
  for (const auto& l : r.trace) {
    if (started) after.push_back(l);
    started = started || l == "0.0 timer every 0.2";
  }
  Lines expected;
  for (const char* at : {"7.2 endAudio request 1 (310 buffers)", "7.4 endAudio request 1 (318 buffers)",
                         "7.6 endAudio request 1 (327 buffers)", "7.8 endAudio request 1 (335 buffers)",
                         "8.0 endAudio request 1 (344 buffers)", "8.2 endAudio request 1 (353 buffers)",
                         "8.4 endAudio request 1 (361 buffers)", "8.6 endAudio request 1 (370 buffers)"}) {
    expected.push_back(at);
    expected.push_back(std::string(at).substr(0, 3) + " after 1.5");
  }
  for (const char* l : {"8.7 engine stop", R"(8.7 print "said:")", "8.7 exit"}) expected.push_back(l);
  EXPECT_EQ(after, expected);
}

}  // namespace
