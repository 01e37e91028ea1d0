#include "peer_server.h"

#include <atomic>
#include <cerrno>
#include <list>
#include <memory>
#include <utility>
#include <mutex>
#include <poll.h>
#include <random>
#include <thread>
#include <unistd.h>
#include <unordered_set>

#include "json.h"
#include "peer_hostile.h"
#include "peer_wire.h"

namespace ambrell::peer {

namespace {

// A request line holds a body of at most 1 MiB of input re-written as compact JSON and
// escaped once more; this bound is far above any the hook can produce.
constexpr std::size_t request_limit = 64u << 20;
// The hook writes its request right after connecting; a client that says nothing for
// this long is dropped.
constexpr int request_wait_ms = 30'000;
// How long one write may wait for a client that does not read.
constexpr int write_wait_ms = 10'000;

// What one connection brought and what the peer did about it: the stdout line.
struct Record {
  std::optional<Inbound> request;
  bool verified = false;
  std::string_view reason;  // why not verified
  std::optional<Decision> answer;
  bool authentic = false;
  std::optional<Plan> plan;
};

json::Value body_field(const json::Value* body, std::string_view key) {
  const json::Value* v = body ? body->find(key) : nullptr;
  return v ? *v : json::Value();
}

std::string log_line(const Record& r) {
  auto line = json::Value::object();
  std::optional<json::Value> body;
  if (r.request) body = json::parse(r.request->body);
  const json::Value* b = body && body->is_object() ? &*body : nullptr;
  line.set("kind", r.request ? json::Value(word(r.request->kind)) : json::Value());
  for (const char* key : {"session_id", "hook_event_name", "tool_name"})
    line.set(key, body_field(b, key));
  line.set("verified", json::Value(r.verified));
  if (!r.verified) line.set("reason", json::Value(r.reason));
  line.set("answer", r.answer ? json::Value(word(*r.answer)) : json::Value());
  line.set("authentic", json::Value(r.authentic));
  if (r.plan) {
    line.set("misbehaviour", json::Value(name(r.plan->what)));
    line.set("variant", json::Value(r.plan->variant));
  }
  return json::write(line) + "\n";
}

class Peer {
 public:
  Peer(const Options& o, std::string_view secret, const Stopper& stop, const Fd& tty,
       std::FILE* bodies)
      : options_(o), secret_(secret), stop_(stop), tty_(tty), bodies_(bodies) {}

  void handle(Fd conn, std::uint64_t index);

 private:
  void print(const Record& r);
  void keep_body(const std::string& body);
  bool fresh(const std::string& nonce);
  Decision ask(const Inbound& request);
  void act(const Fd& conn, const Plan& plan);

  const Options& options_;
  std::string_view secret_;
  const Stopper& stop_;
  const Fd& tty_;
  std::FILE* bodies_;
  std::mutex out_mu_, nonce_mu_, ask_mu_;
  std::unordered_set<std::string> nonces_;
};

void Peer::print(const Record& r) {
  const std::string line = log_line(r);
  std::lock_guard lock(out_mu_);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void Peer::keep_body(const std::string& body) {
  if (!bodies_) return;
  std::lock_guard lock(out_mu_);
  std::fwrite(body.data(), 1, body.size(), bodies_);
  std::fputc('\n', bodies_);
  std::fflush(bodies_);
}

// A nonce seen before is a replayed request: authentic, but not new.
bool Peer::fresh(const std::string& nonce) {
  std::lock_guard lock(nonce_mu_);
  return nonces_.insert(nonce).second;
}

// One prompt at a time on the terminal; anything but a or d (or the end of input, or a
// stop) decides none.
Decision Peer::ask(const Inbound& request) {
  const auto body = json::parse(request.body);
  const json::Value* b = body && body->is_object() ? &*body : nullptr;
  auto text = [&](std::string_view key) {
    const json::Value v = body_field(b, key);
    return v.is_string() ? v.as_string() : json::write(v);
  };
  std::string input = text("tool_input");
  if (input.size() > 300) input = input.substr(0, 300) + "...";
  const std::string prompt = "ambrell-peer: session " + text("session_id") + " asks to use " +
                             text("tool_name") + ": " + input +
                             "\n  [a]llow, [d]eny or [n]one? ";
  std::lock_guard lock(ask_mu_);
  [[maybe_unused]] auto n = ::write(tty_.get(), prompt.data(), prompt.size());
  if (wait_for(tty_.get(), POLLIN, -1, stop_) != Wait::ready) return Decision::none;
  char buf[256];
  const ssize_t got = ::read(tty_.get(), buf, sizeof buf);
  if (got <= 0) return Decision::none;
  if (buf[0] == 'a' || buf[0] == 'A') return Decision::allow;
  if (buf[0] == 'd' || buf[0] == 'D') return Decision::deny;
  return Decision::none;
}

void Peer::act(const Fd& conn, const Plan& plan) {
  switch (plan.what) {
    case Misbehaviour::stall:
      drain_until_closed(conn.get(), options_.stall_ms > 0 ? options_.stall_ms : -1, stop_);
      return;
    case Misbehaviour::close:
      return;
    case Misbehaviour::reset:
      linger_zero(conn.get());
      return;
    case Misbehaviour::drip:
      for (std::size_t i = 0; i < plan.bytes.size(); ++i) {
        if (i > 0 && !pause(options_.drip_ms, stop_)) return;
        if (!write_all(conn.get(), std::string_view(plan.bytes).substr(i, 1), write_wait_ms, stop_))
          return;
      }
      return;
    case Misbehaviour::late:
      if (!pause(options_.late_ms, stop_)) return;
      break;
    default:
      break;
  }
  write_all(conn.get(), plan.bytes, write_wait_ms, stop_);
}

void Peer::handle(Fd conn, std::uint64_t index) {
  Record r;
  std::string line;
  const ReadEnd end = read_line(conn.get(), request_limit, request_wait_ms, stop_, line);
  if (end != ReadEnd::line) {
    if (line.empty() && end != ReadEnd::too_long) return;  // no request at all
    r.reason = end == ReadEnd::too_long ? "too_long" : "incomplete";
    print(r);
    return;
  }
  r.request = parse_request(line);
  if (!r.request) r.reason = "unparsed";
  else if (!verifies(secret_, *r.request)) r.reason = "bad_tag";
  else if (!fresh(r.request->nonce)) r.reason = "replayed";
  else r.verified = true;
  if (!r.verified) {
    // Nothing at all goes back to a request that does not verify.
    print(r);
    return;
  }
  keep_body(r.request->body);

  Plan plan;
  switch (options_.policy) {
    case Policy::hostile: {
      std::seed_seq seq{static_cast<std::uint32_t>(options_.seed),
                        static_cast<std::uint32_t>(options_.seed >> 32),
                        static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(index >> 32)};
      std::mt19937_64 rng(seq);
      plan = random_plan(secret_, *r.request, rng);
      r.plan = plan;
      break;
    }
    case Policy::silent:
      plan.what = Misbehaviour::stall;
      break;
    default: {
      Decision d = options_.policy == Policy::allow  ? Decision::allow
                   : options_.policy == Policy::deny ? Decision::deny
                                                     : Decision::none;
      if (options_.policy == Policy::ask && r.request->kind == Kind::permission)
        d = ask(*r.request);
      plan.decision = d;
      plan.authentic = true;
      plan.bytes = response_line(secret_, r.request->mac, d);
      break;
    }
  }
  r.answer = plan.decision;
  r.authentic = plan.authentic;
  // Logged before the answer goes out, so the line is there by the time the client has
  // its answer.
  print(r);
  act(conn, plan);
}

// Connection threads, joined as they finish and all at the end.
class Workers {
 public:
  template <class F>
  void start(F&& f) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([f = std::forward<F>(f), done]() mutable {
                          f();
                          done->store(true);
                        }),
                        done});
  }
  void reap() {
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }
  ~Workers() {
    for (auto& w : threads_) w.thread.join();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Worker> threads_;
};

}  // namespace

std::optional<Policy> policy_named(std::string_view w) {
  static constexpr std::pair<std::string_view, Policy> names[] = {
      {"allow", Policy::allow},   {"deny", Policy::deny}, {"none", Policy::none},
      {"silent", Policy::silent}, {"ask", Policy::ask},   {"hostile", Policy::hostile}};
  for (const auto& [n, p] : names)
    if (n == w) return p;
  return std::nullopt;
}

void serve(const Options& options, std::string_view secret, const Fd& listener,
           const Stopper& stop, const Fd& tty, std::FILE* bodies) {
  Peer peer(options, secret, stop, tty, bodies);
  Workers workers;  // declared after peer: joined before peer goes
  std::uint64_t index = 0;
  while (wait_for(listener.get(), POLLIN, -1, stop) == Wait::ready) {
    for (;;) {
      Fd conn = accept_from(listener.get());
      if (conn.get() < 0) {
        // Out of descriptors or similar: back off instead of spinning on the listener.
        if (errno != EAGAIN && errno != EWOULDBLOCK) pause(10, stop);
        break;
      }
      workers.start([&peer, c = std::move(conn), n = index++]() mutable {
        peer.handle(std::move(c), n);
      });
    }
    workers.reap();
  }
}

}  // namespace ambrell::peer
