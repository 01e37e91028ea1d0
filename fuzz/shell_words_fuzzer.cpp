// Reading a hook command's words on any bytes: it never crashes; a command this program
// writes for any UTF-8 path reads back as exactly that path and the mode word; and a
// command that reads at all reads the same again with its words quoted that way.
#include <string>
#include <vector>

#include "check.h"
#include "shell_words.h"
#include "utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz::text_of(data, size));
  const auto words = ambrell::shell_words(text, "/home/u");

  if (utf8::valid(text)) {
    const auto command = ambrell::quoted_command(text, "event");
    FUZZ_CHECK(command);
    const auto back = ambrell::shell_words(*command, "/home/u");
    FUZZ_CHECK(back && *back == (std::vector<std::string>{text, "event"}));
  }
  if (words && !words->empty()) {
    bool all_text = true;
    std::string requoted;
    for (const std::string& w : *words) {
      const auto q = ambrell::shell_quoted(w);
      if (!q) all_text = false;
      else requoted += (requoted.empty() ? "" : " ") + *q;
    }
    if (all_text) FUZZ_CHECK(ambrell::shell_words(requoted, "/home/u") == words);
  }
  return 0;
}
