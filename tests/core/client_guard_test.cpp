// The limits on clients, driven with explicit server-clock times.
#include "core/client_guard.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/log_capture.h"

namespace rk::core {
namespace {

// Exercises ClientGuard's four limits (delays after failed logons, hourly account-creation
// reservations, open-connection caps and the once-a-minute refusal log) and the SummaryLog behind
// that log. Every call takes the server-clock time in milliseconds, so each test sets its times by
// hand and needs no waiting. The logging tests call tick() to let summary lines fall due.
const auto kAlice = asio::ip::make_address("10.0.0.1");
const auto kBob = asio::ip::make_address("10.0.0.2");
constexpr std::uint64_t kMinute = 60000;

// How long a logon from `peer` that came at `now` waits for its answer.
std::uint64_t delay_of(ClientGuard& guard, const asio::ip::address& peer, std::uint64_t now) {
    // logon_answer_time returns an absolute server-clock time, so subtracting `now` gives the
    // wait; 0 means the answer may go at once.
    return guard.logon_answer_time(peer, now) - now;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // Searching again from at + 1 also counts overlapping matches; a missing part gives 0.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(ClientGuardTest, LogonDelayDoublesFromOneSecondToAMinutePastTheLimit) {
    struct Case {
        int failures;
        std::uint64_t delay_ms;
    };
    // The delay is 1000 * 2^(failures - 5) from the fifth failure on, capped at 60000: 7 gives
    // 4000, 10 gives 32000, and 11 would give 64000, so it is cut to 60000.
    const Case cases[] = {{0, 0},      {4, 0},      {5, 1000},   {6, 2000},  {7, 4000},
                          {10, 32000}, {11, 60000}, {12, 60000}, {40, 60000}};
    for (const Case& c : cases) {
        ClientGuard guard;
        // The failures come at 1000..1000+failures-1, all inside the failure window at 2000.
        for (int i = 0; i < c.failures; ++i) guard.logon_failed(kAlice, "alice", 1000 + i);
        EXPECT_EQ(delay_of(guard, kAlice, 2000), c.delay_ms) << c.failures << " failures";
        EXPECT_EQ(delay_of(guard, kBob, 2000), 0u) << "another address is not held back";
    }
}

TEST(ClientGuardTest, LogonFailuresCountForTenMinutesAndNoLimitMeansNoDelay) {
    ClientGuard guard;
    // Six failures in all: five at 1000 and one at 300000, so a delay of 2000 at 300000.
    for (int i = 0; i < 5; ++i) guard.logon_failed(kAlice, "alice", 1000);
    guard.logon_failed(kAlice, "alice", 300000);
    EXPECT_EQ(delay_of(guard, kAlice, 300000), 2000u);
    // The first five are older than ten minutes by then.
    EXPECT_EQ(delay_of(guard, kAlice, 1000 + ClientGuard::kFailureWindowMs), 0u);

    // A limit of 0 turns the delay off, and set_limits applies to a guard that already holds
    // failures.
    ClientLimits none;
    none.logon_failures_per_address = 0;
    guard.set_limits(none);
    for (int i = 0; i < 20; ++i) guard.logon_failed(kBob, "bob", 1000);
    EXPECT_EQ(delay_of(guard, kBob, 1000), 0u);
}

TEST(ClientGuardTest, AddressesCountByHostIPv4MappedOrNotAndIPv6ByItsSlash64) {
    struct Case {
        const char* failing;
        const char* asking;
        std::uint64_t delay_ms;
    };
    // An IPv4-mapped IPv6 address counts as its IPv4 host in both directions, IPv6 addresses
    // sharing their first 64 bits count as one, and distinct IPv4 hosts stay apart.
    const Case cases[] = {
        {"::ffff:10.0.0.1", "10.0.0.1", 1000},
        {"10.0.0.1", "::ffff:10.0.0.1", 1000},
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", 1000},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", 0},
        {"10.0.0.1", "10.0.0.2", 0},
    };
    for (const Case& c : cases) {
        ClientGuard guard;
        for (int i = 0; i < 5; ++i) guard.logon_failed(asio::ip::make_address(c.failing), "a", 1);
        EXPECT_EQ(delay_of(guard, asio::ip::make_address(c.asking), 1), c.delay_ms)
            << c.failing << " then " << c.asking;
    }
}

TEST(ClientGuardTest, LogonsOnManyConnectionsAtOnceAreAnsweredOneDelayApart) {
    ClientGuard guard;
    for (int i = 0; i < 5; ++i) guard.logon_failed(kAlice, "alice", 1000);
    // Three connections ask in the same millisecond: one answer a second.
    EXPECT_EQ(guard.logon_answer_time(kAlice, 2000), 3000u);
    EXPECT_EQ(guard.logon_answer_time(kAlice, 2000), 4000u);
    EXPECT_EQ(guard.logon_answer_time(kAlice, 2000), 5000u);
    EXPECT_EQ(guard.logon_answer_time(kBob, 2000), 2000u);
    // Once those are out, the next waits its own delay from when it came.
    EXPECT_EQ(guard.logon_answer_time(kAlice, 9000), 10000u);
}

TEST(ClientGuardTest, CreationsAreLimitedPerAddressAndInTotalForAnHour) {
    ClientGuard guard;
    ClientLimits limits;
    limits.new_users_per_address = 2;
    limits.new_users = 3;
    guard.set_limits(limits);
    // Creations that did not happen after all use nothing up.
    for (int i = 0; i < 10; ++i) {
        // A cancelled reservation frees its place, so ten reserve-and-cancel pairs still leave
        // both limits untouched.
        ASSERT_TRUE(guard.reserve_creation(kAlice, i));
        guard.cancel_creation(kAlice, i);
    }
    EXPECT_TRUE(guard.reserve_creation(kAlice, 0));
    EXPECT_TRUE(guard.reserve_creation(kAlice, 10)) << "one under way counts";
    EXPECT_FALSE(guard.reserve_creation(kAlice, 20)) << "over the address's limit";
    // Bob is under his own limit, but this makes three reservations in all.
    EXPECT_TRUE(guard.reserve_creation(kBob, 30));
    EXPECT_FALSE(guard.reserve_creation(kBob, 40)) << "over the total";
    EXPECT_FALSE(guard.reserve_creation(asio::ip::make_address("10.0.0.3"), 50));
    // Refusals are not counted: an hour after the first creation one more fits.
    EXPECT_TRUE(guard.reserve_creation(kAlice, ClientGuard::kCreationWindowMs));
    // At window + 1 the reservation from time 10 still counts, so Alice would hold 2 and the total
    // would be 3 again.
    EXPECT_FALSE(guard.reserve_creation(kAlice, ClientGuard::kCreationWindowMs + 1));

    // Zero for both limits means no limit at all.
    limits.new_users_per_address = 0;
    limits.new_users = 0;
    guard.set_limits(limits);
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(guard.reserve_creation(kAlice, 5000));
}

TEST(ClientGuardTest, ConnectionCapsCountOpenConnectionsOnly) {
    ClientGuard guard;
    ClientLimits limits;
    limits.connections_per_address = 2;
    limits.connections = 3;
    guard.set_limits(limits);
    EXPECT_TRUE(guard.admit_connection(kAlice, 0));
    EXPECT_TRUE(guard.admit_connection(kAlice, 0));
    EXPECT_FALSE(guard.admit_connection(kAlice, 0));
    EXPECT_TRUE(guard.admit_connection(kBob, 0));
    EXPECT_FALSE(guard.admit_connection(kBob, 0)) << "the total is reached";
    guard.connection_closed(kAlice);
    // Closing one of Alice's connections frees a place in the total of 3, which Bob takes; Alice
    // is then refused by the total, not by her own cap.
    EXPECT_TRUE(guard.admit_connection(kBob, 0));
    EXPECT_FALSE(guard.admit_connection(kAlice, 0));
    guard.connection_closed(kBob);
    EXPECT_TRUE(guard.admit_connection(kAlice, 0));
}

TEST(ClientGuardTest, RefusalsAreLoggedOncePerAddressPerMinuteWithACount) {
    testing::LogCapture log;
    ClientGuard guard;
    for (int i = 0; i < 30; ++i) {
        // Even i gives "ALICE\n", so the first failure at 1000 carries the name with a newline.
        guard.logon_failed(kAlice, i % 2 ? "alice" : "ALICE\n", 1000 + i);
    }
    guard.logon_failed(kBob, "bob", 1000);
    // The first failure from each address is logged at once; the rest wait for the minute to end.
    guard.tick(1000 + kMinute - 20);  // the minute is not over yet
    std::string text = log.text();
    EXPECT_EQ(count_of(text, "logon-failed"), 2u) << text;
    EXPECT_NE(text.find("logon-failed peer=10.0.0.1 count=1 users=\"ALICE\\n\""), std::string::npos)
        << "the first is told at once, the name made printable: " << text;

    guard.tick(1000 + kMinute);
    text = log.text();
    // Alice's 29 later failures become one summary line naming both spellings; Bob had only his
    // first, so he gets no second line.
    EXPECT_EQ(count_of(text, "logon-failed"), 3u) << "bob's minute passed without more";
    EXPECT_NE(text.find("logon-failed peer=10.0.0.1 count=29 users=\"alice\",\"ALICE\\n\""),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("pw"), std::string::npos) << "no password is logged";

    // A quiet minute later the address starts afresh, and is told at once.
    guard.tick(1000 + 2 * kMinute);
    guard.tick(1000 + 3 * kMinute);
    guard.logon_failed(kAlice, "alice", 1000 + 3 * kMinute + 5);
    EXPECT_EQ(count_of(log.text(), "logon-failed"), 4u);
}

TEST(ClientGuardTest, SummaryKeepsAFewDistinctNames) {
    SummaryLog summary;
    // add returns true when the entry should be logged now; later adds within the minute return
    // false and only count.
    ASSERT_TRUE(summary.add(kAlice, 0, "first", "why"));
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(summary.add(kAlice, 10, "name" + std::to_string(i % 10), "why"));
    }
    const auto lines = summary.due(kMinute);
    ASSERT_EQ(lines.size(), 1u);
    // The count covers the 20 held-back adds, not the first one; their ten distinct names exceed
    // what is kept, so more_names is set.
    EXPECT_EQ(lines[0].count, 20u);
    EXPECT_EQ(lines[0].names.size(), SummaryLog::kNamesKept);
    EXPECT_TRUE(lines[0].more_names);
}

TEST(ClientGuardTest, RefusedConnectionsAndCreationsAreLoggedWithTheirReason) {
    testing::LogCapture log;
    ClientGuard guard;
    ClientLimits limits;
    limits.connections_per_address = 1;
    limits.new_users_per_address = 1;
    guard.set_limits(limits);
    ASSERT_TRUE(guard.admit_connection(kAlice, 0));
    ASSERT_TRUE(guard.reserve_creation(kAlice, 0));
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(guard.admit_connection(kAlice, 0));
        EXPECT_FALSE(guard.reserve_creation(kAlice, 0));
    }
    guard.tick(kMinute);
    const std::string text = log.text();
    EXPECT_NE(text.find("connection-refused peer=10.0.0.1 count=1 reason="), std::string::npos)
        << text;
    // Of five refusals of each kind, the first is logged at once with its reason and the other
    // four are summed at the tick.
    EXPECT_NE(text.find("connection-refused peer=10.0.0.1 count=4"), std::string::npos) << text;
    EXPECT_NE(text.find("account-creation-refused peer=10.0.0.1 count=4"), std::string::npos)
        << text;
}

}  // namespace
}  // namespace rk::core
