// The built ambrell-peer as a black box: started with a temporary HOME, spoken to with
// the hook's own exchange, stopped with SIGTERM.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "bridge.h"
#include "exchange.h"
#include "json.h"
#include "message.h"
#include "peer_io.h"

extern char** environ;

namespace ambrell::peer {
namespace {

namespace fs = std::filesystem;

// Bounds every read from the peer, so a broken peer fails the test instead of hanging it.
constexpr int guard_ms = 20'000;

class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "peer-test-XXXXXX").string();
    if (!::mkdtemp(t.data())) std::abort();
    path_ = t;
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Lines from a pipe, one at a time.
class LineReader {
 public:
  explicit LineReader(Fd fd) : fd_(std::move(fd)) {}
  std::optional<std::string> next() {
    for (;;) {
      if (const auto lf = buf_.find('\n'); lf != std::string::npos) {
        std::string line = buf_.substr(0, lf);
        buf_.erase(0, lf + 1);
        return line;
      }
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, guard_ms) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(fd_.get(), chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  Fd fd_;
  std::string buf_;
};

class Peer {
 public:
  explicit Peer(std::vector<std::string> args) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    args.insert(args.begin(), AMBRELL_PEER);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, AMBRELL_PEER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    stdout_.emplace(Fd(out[0]));
    stderr_.emplace(Fd(err[0]));
    if (rc != 0) pid_ = -1;
  }
  ~Peer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  /// The port from the readiness line, or 0 when it does not come.
  std::uint16_t ready() {
    const auto line = stderr_->next();
    constexpr std::string_view prefix = "ambrell-peer: listening on 127.0.0.1:";
    if (!line || line->rfind(prefix, 0) != 0) return 0;
    return static_cast<std::uint16_t>(std::stoi(line->substr(prefix.size())));
  }
  /// The next log line, parsed.
  json::Value logged() {
    const auto line = stdout_->next();
    if (!line) return {};
    return json::parse(*line).value_or(json::Value());
  }
  /// SIGTERM, then the exit status (-1 when it did not exit normally).
  int stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  std::optional<LineReader> stdout_, stderr_;
};

std::string field(const json::Value& v, std::string_view key) {
  const json::Value* f = v.find(key);
  if (!f) return "<missing>";
  return f->is_string() ? f->as_string() : json::write(*f);
}

std::string body_for(std::string_view session) {
  return "{\"hook_event_name\":\"PermissionRequest\",\"session_id\":\"" + std::string(session) +
         "\",\"tool_input\":{\"command\":\"ls\"},\"tool_name\":\"Bash\"}";
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFu;
}

TEST(PeerProcess, PublishesItsBridgeAndAnswersByPolicy) {
  struct Case {
    const char* policy;
    std::optional<Decision> expected;
    int wait;
  } cases[] = {
      {"allow", Decision::allow, 5},
      {"deny", Decision::deny, 5},
      {"none", Decision::none, 5},
      {"silent", std::nullopt, 1},  // keeps the connection open: the wait runs out
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    TempDir home;
    Peer peer({"--home", home.path().string(), "--policy", c.policy});
    const std::uint16_t port = peer.ready();
    ASSERT_NE(port, 0);

    const fs::path dir = home.path() / "Library/Application Support/Ambrell";
    const fs::path file = dir / "bridge.json";
    for (const fs::path& d : {home.path() / "Library", dir.parent_path(), dir})
      EXPECT_EQ(mode_of(d), 0700u) << d;
    EXPECT_EQ(mode_of(file), 0600u);
    const auto bridge = read_bridge(file.string());
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->port, port);
    EXPECT_EQ(bridge->secret.size(), 64u);
    EXPECT_EQ(bridge->secret.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "the temporary file is gone";

    EXPECT_EQ(send(*bridge, Kind::permission, body_for("s1"), c.wait), c.expected);
    const json::Value line = peer.logged();
    EXPECT_EQ(field(line, "kind"), "permission");
    EXPECT_EQ(field(line, "session_id"), "s1");
    EXPECT_EQ(field(line, "hook_event_name"), "PermissionRequest");
    EXPECT_EQ(field(line, "tool_name"), "Bash");
    EXPECT_EQ(field(line, "verified"), "true");
    EXPECT_EQ(field(line, "answer"), c.expected ? std::string(word(*c.expected)) : "null");

    EXPECT_EQ(peer.stop(), 0);
    EXPECT_FALSE(fs::exists(file));
  }
}

TEST(PeerProcess, PutsTheBridgeFileWhereItIsTold) {
  TempDir home;
  const fs::path own = home.path() / "elsewhere/deeper/b.json";
  struct Case {
    std::vector<std::string> args;
    fs::path file;
  } cases[] = {
      {{"--dot"}, home.path() / ".ambrell/bridge.json"},
      {{}, home.path() / "Library/Application Support/Ambrell/bridge.json"},
      {{"--bridge-file", own.string()}, own},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.file);
    c.args.insert(c.args.begin(), {"--home", home.path().string()});
    Peer peer(c.args);
    const std::uint16_t port = peer.ready();
    ASSERT_NE(port, 0);
    EXPECT_EQ(mode_of(c.file.parent_path()), 0700u);
    const auto bridge = read_bridge(c.file.string());
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->port, port);
    EXPECT_EQ(peer.stop(), 0);
    EXPECT_FALSE(fs::exists(c.file));
  }
}

// Writes one raw line to the peer and gives back all it answers before it closes.
std::string raw_exchange(std::uint16_t port, const std::string& line) {
  Fd s(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "<refused>";
  if (::write(s.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    return "<short write>";
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(s.get(), buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  return got;
}

TEST(PeerProcess, AnswersNothingToARequestThatDoesNotVerify) {
  TempDir home;
  Peer peer({"--home", home.path().string(), "--dot"});
  const std::uint16_t port = peer.ready();
  ASSERT_NE(port, 0);
  const auto bridge = read_bridge((home.path() / ".ambrell/bridge.json").string());
  ASSERT_TRUE(bridge);

  const Bridge wrong{port, "not the secret"};
  EXPECT_FALSE(send(wrong, Kind::event, body_for("s2"), 5));
  json::Value line = peer.logged();
  EXPECT_EQ(field(line, "verified"), "false");
  EXPECT_EQ(field(line, "reason"), "bad_tag");
  EXPECT_EQ(field(line, "session_id"), "s2");
  EXPECT_EQ(field(line, "answer"), "null");

  // The same authentic request twice: the second is a replay.
  const std::string request = request_line(make_request(bridge->secret, Kind::event, body_for("s3")));
  EXPECT_NE(raw_exchange(port, request), "");
  EXPECT_EQ(field(peer.logged(), "verified"), "true");
  EXPECT_EQ(raw_exchange(port, request), "");
  line = peer.logged();
  EXPECT_EQ(field(line, "reason"), "replayed");

  EXPECT_EQ(raw_exchange(port, "{\"hello\":1}\n"), "");
  EXPECT_EQ(field(peer.logged(), "reason"), "unparsed");
  EXPECT_EQ(peer.stop(), 0);
}

TEST(PeerProcess, KeepsEachVerifiedBodyExactly) {
  TempDir home;
  const fs::path bodies = home.path() / "bodies.jsonl";
  Peer peer({"--home", home.path().string(), "--bodies", bodies.string()});
  ASSERT_NE(peer.ready(), 0);
  const auto bridge = read_bridge((home.path() / "Library/Application Support/Ambrell/bridge.json").string());
  ASSERT_TRUE(bridge);
  const std::string first = body_for("s4");
  const std::string second = "{\"prompt\":\"\\\"quoted\\\" \\\\ \\n é\",\"session_id\":\"s5\"}";
  EXPECT_EQ(send(*bridge, Kind::event, first, 5), Decision::allow);
  EXPECT_EQ(send(*bridge, Kind::event, second, 5), Decision::allow);
  EXPECT_FALSE(send(Bridge{bridge->port, "wrong"}, Kind::event, "{\"unverified\":1}", 5));
  EXPECT_EQ(peer.stop(), 0);
  std::string kept;
  FILE* f = std::fopen(bodies.c_str(), "r");
  ASSERT_TRUE(f);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) kept.append(buf, n);
  std::fclose(f);
  EXPECT_EQ(kept, first + "\n" + second + "\n");
}

// Many clients at once against the hostile peer, with its delays cut short: a decision
// comes back exactly when the peer logged an authentic answer for that very request.
TEST(PeerProcess, HostileAnswersCountOnlyWhenAuthentic) {
  TempDir home;
  Peer peer({"--home", home.path().string(), "--policy", "hostile", "--seed", "7",
             "--late-ms", "100", "--stall-ms", "100", "--drip-ms", "1"});
  ASSERT_NE(peer.ready(), 0);
  const auto bridge = read_bridge((home.path() / "Library/Application Support/Ambrell/bridge.json").string());
  ASSERT_TRUE(bridge);
  constexpr int clients = 80;
  std::vector<std::optional<Decision>> got(clients);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&, i] { got[i] = send(*bridge, Kind::permission, body_for("h" + std::to_string(i)), 3); });
  for (auto& t : threads) t.join();

  std::map<std::string, json::Value> lines;
  for (int i = 0; i < clients; ++i) {
    json::Value line = peer.logged();
    lines[field(line, "session_id")] = line;
  }
  std::set<std::string> seen;
  for (int i = 0; i < clients; ++i) {
    const auto it = lines.find("h" + std::to_string(i));
    ASSERT_NE(it, lines.end()) << i;
    const json::Value& line = it->second;
    seen.insert(field(line, "misbehaviour"));
    const std::string what = field(line, "misbehaviour") + "/" + field(line, "variant");
    if (field(line, "authentic") == "true") {
      ASSERT_TRUE(got[i]) << what;
      EXPECT_EQ(word(*got[i]), field(line, "answer")) << what;
    } else {
      EXPECT_FALSE(got[i]) << what << " " << json::write(line);
    }
  }
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_EQ(peer.stop(), 0);
}

}  // namespace
}  // namespace ambrell::peer
