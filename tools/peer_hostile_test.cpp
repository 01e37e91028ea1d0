/*
 * Puts every form of every misbehaviour, with each decision, through a real loopback exchange and
 * compares what the hook's send returns with the plan's own claim to be authentic. A server thread
 * reads and verifies the request, builds the plan and writes its bytes, while the calling thread
 * acts as the client. The other tests call the plan builders directly, with no socket, to check
 * names, sizes and repeatable random choices.
 */
#include "peer_hostile.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <set>
#include <thread>

#include "bridge.h"
#include "exchange.h"
#include "peer_io.h"

namespace ambrell::peer {
namespace {

constexpr Decision decisions[] = {Decision::allow, Decision::deny, Decision::none};

// One exchange through the hook's own `send` against a listener that answers with the
// plan's bytes and then closes: what the hook makes of each form, with no timing involved.
struct Outcome {
  std::optional<Decision> got;
  Plan plan;
};

Outcome exchange(Misbehaviour m, int variant, Decision d) {
  std::uint16_t port = 0;
  std::string err;
  const Fd listener = listen_loopback(port, err);
  EXPECT_GE(listener.get(), 0) << err;
  const Bridge bridge{port, "s3cret"};
  Outcome out;
  std::thread server([&] {
    const Stopper never;
    if (wait_for(listener.get(), POLLIN, 10'000, never) != Wait::ready) return;
    Fd conn = accept_from(listener.get());
    std::string line;
    if (read_line(conn.get(), 1 << 20, 10'000, never, line) != ReadEnd::line) return;
    const auto request = parse_request(line);
    if (!request || !verifies(bridge.secret, *request)) return;
    // The seed depends on form and decision alone, so a failing case gets the same random stream
    // on the next run.
    std::mt19937_64 rng(static_cast<std::uint64_t>(variant) * 31 + static_cast<int>(d));
    out.plan = build_plan(m, variant, d, bridge.secret, *request, rng);
    // Must come before conn goes out of scope at the end of the lambda, because that close is what
    // sends the reset.
    if (m == Misbehaviour::reset) linger_zero(conn.get());
    write_all(conn.get(), out.plan.bytes, 10'000, never);
  });
  out.got = send(bridge, Kind::permission, "{\"session_id\":\"s\"}", 5);
  // The server thread writes out.plan, so out may be returned only after the join.
  server.join();
  return out;
}

TEST(HostilePlan, TheHookTakesExactlyTheAuthenticForms) {
  for (int i = 0; i < misbehaviour_count; ++i) {
    const auto m = static_cast<Misbehaviour>(i);
    for (int v = 0; v < variant_count(m); ++v) {
      for (Decision d : decisions) {
        const Outcome o = exchange(m, v, d);
        const std::string what = std::string(name(m)) + "/" + o.plan.variant + "/" +
                                 std::string(word(d));
        if (o.plan.authentic) {
          EXPECT_EQ(o.got, d) << what;
          EXPECT_EQ(o.plan.decision, d) << what;
        } else {
          // An answer can be well formed and still not count: a wrong tag must give no decision,
          // just like silence.
          EXPECT_FALSE(o.got) << what;
        }
      }
    }
  }
}

TEST(HostilePlan, FormsAreNamedAndShaped) {
  const Inbound request{std::string(32, 'a'), Kind::event, "{}", std::string(64, 'b')};
  std::mt19937_64 rng(1);
  std::set<std::string_view> names;
  for (int i = 0; i < misbehaviour_count; ++i) {
    const auto m = static_cast<Misbehaviour>(i);
    names.insert(name(m));
    std::set<std::string> variants;
    for (int v = 0; v < variant_count(m); ++v)
      variants.insert(build_plan(m, v, Decision::allow, "k", request, rng).variant);
    // The set drops duplicates, so the sizes agree only if no two forms share a name.
    EXPECT_EQ(variants.size(), static_cast<std::size_t>(variant_count(m))) << name(m);
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(misbehaviour_count));
  // The oversized forms miss the cut-off by exactly one byte.
  for (int v = 0; v < variant_count(Misbehaviour::oversized); ++v)
    EXPECT_EQ(build_plan(Misbehaviour::oversized, v, Decision::deny, "k", request, rng).bytes.size(),
              response_cutoff + 1);
}

TEST(HostilePlan, RandomChoiceIsReproducibleAndCoversEveryMisbehaviour) {
  const Inbound request{std::string(32, 'a'), Kind::event, "{}", std::string(64, 'b')};
  // Two generators with one seed must stay in step through all 200 plans, which also fails if a
  // plan draws on anything besides its generator.
  std::mt19937_64 a(42), b(42);
  std::set<Misbehaviour> seen;
  for (int i = 0; i < 200; ++i) {
    const Plan pa = random_plan("k", request, a), pb = random_plan("k", request, b);
    EXPECT_EQ(pa.what, pb.what);
    EXPECT_EQ(pa.variant, pb.variant);
    EXPECT_EQ(pa.bytes, pb.bytes);
    seen.insert(pa.what);
  }
  // With ten equally likely choices, one given misbehaviour stays unseen with probability 0.9^200,
  // under one in a billion.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(misbehaviour_count));
}

}  // namespace
}  // namespace ambrell::peer
