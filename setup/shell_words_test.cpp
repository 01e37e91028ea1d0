#include "shell_words.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "registration.h"

namespace ambrell {
namespace {

using Words = std::optional<std::vector<std::string>>;

// Each command as /bin/sh would split it, with HOME=/home/u.
TEST(ShellWords, RemovesQuotingAsTheShellDoes) {
  struct Case {
    const char* command;
    Words words;
  };
  const std::vector<Case> cases = {
      {"'/opt/h' permission", Words{{"/opt/h", "permission"}}},
      {"/opt/h permission", Words{{"/opt/h", "permission"}}},
      {"  /opt/h\tevent  ", Words{{"/opt/h", "event"}}},
      {R"("/opt/h" event)", Words{{"/opt/h", "event"}}},
      {R"(/op"t/"h event)", Words{{"/opt/h", "event"}}},
      {R"(/a\ b/h event)", Words{{"/a b/h", "event"}}},
      {R"('/tmp/it'\''s/h' codex-permission)", Words{{"/tmp/it's/h", "codex-permission"}}},
      {R"("/a \"b\" \$x \\ \c/h")", Words{{R"(/a "b" $x \ \c/h)"}}},
      {"'$HOME/h' event", Words{{"$HOME/h", "event"}}},  // nothing expands in single quotes
      {"~/.ambrell/bin/h event", Words{{"/home/u/.ambrell/bin/h", "event"}}},
      {"~ event", Words{{"/home/u", "event"}}},
      {"'~'/h event", Words{{"~/h", "event"}}},
      {"/x~/h", Words{{"/x~/h"}}},  // a tilde inside a word is itself
      {"$HOME/.ambrell/bin/h event", Words{{"/home/u/.ambrell/bin/h", "event"}}},
      {"${HOME}/h event", Words{{"/home/u/h", "event"}}},
      {R"("$HOME/h" event)", Words{{"/home/u/h", "event"}}},
      {"$HOMES/h", std::nullopt},  // another parameter
      {"$USER/h", std::nullopt},
      {"$(pwd)/h", std::nullopt},
      {"`pwd`/h", std::nullopt},
      {R"("`pwd`/h")", std::nullopt},
      {"~root/h", std::nullopt},
      {"$'x'/h", std::nullopt},  // bash's own quoting, which sh does not share
      {"/a$/h", Words{{"/a$/h"}}},
      {"/opt/h event; rm -rf /", Words{{"/opt/h", "event"}}},
      {"/opt/h event|tee", Words{{"/opt/h", "event"}}},
      {"/opt/h event # note", Words{{"/opt/h", "event"}}},
      {"/opt/h e#vent", Words{{"/opt/h", "e#vent"}}},
      {"/opt/h \\\nevent", Words{{"/opt/h", "event"}}},
      {"'' event", Words{{"", "event"}}},
      {"", Words{std::vector<std::string>{}}},
      {"'/opt/h event", std::nullopt},
      {R"("/opt/h event)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(shell_words(c.command, "/home/u"), c.words) << c.command;
}

TEST(ShellWords, HomeThatCannotBeKnownOrWouldSplit) {
  EXPECT_EQ(shell_words("~/h event", nullptr), std::nullopt);
  EXPECT_EQ(shell_words("$HOME/h", nullptr), std::nullopt);
  EXPECT_EQ(shell_words("'/opt/h' event", nullptr), (Words{{"/opt/h", "event"}}));
  // Unquoted, a value with a blank becomes two words; quoted, it stays one.
  EXPECT_EQ(shell_words("$HOME/h", "/Users/a b"), std::nullopt);
  EXPECT_EQ(shell_words(R"("$HOME/h")", "/Users/a b"), (Words{{"/Users/a b/h"}}));
  EXPECT_EQ(shell_words("~/h", "/Users/a b"), (Words{{"/Users/a b/h"}}));  // no splitting after ~
}

// What this program writes reads back as the path, and is the hook's own text for Codex.
TEST(QuotedCommand, IsTheHooksQuotingAndReadsBack) {
  for (const std::string path : {"/opt/tools/ambrell-hook", "/tmp/it's/h", "/a b/$x\\\"/h", "/\xC3\xA9/h"}) {
    EXPECT_EQ(quoted_command(path, "codex-permission"), codex_command(path)) << path;
    const auto words = shell_words(*quoted_command(path, "event"), "/home/u");
    EXPECT_EQ(words, (Words{{path, "event"}})) << path;
  }
  EXPECT_EQ(quoted_command("/tmp/\xFF/h", "event"), std::nullopt);
  EXPECT_EQ(shell_quoted("/tmp/it's"), R"('/tmp/it'\''s')");
}

// A fix names a path the shell way when it can, and as it is when it is not UTF-8.
TEST(QuotedOrAsIs, QuotesTextAndLeavesOtherBytes) {
  EXPECT_EQ(quoted_or_as_is("/tmp/it's"), R"('/tmp/it'\''s')");
  EXPECT_EQ(quoted_or_as_is("/tmp/\xFF/h"), "/tmp/\xFF/h");
}

}  // namespace
}  // namespace ambrell
