// Holds clients to the limits the operator set (core/client_limits.h): caps
// on open connections, a rate for account creations, and a growing delay
// for logons from an address that keeps giving wrong passwords. Refusals are
// logged at most once a minute per address, with a count. Times are the
// server clock's milliseconds. Used from the io thread only.
#pragma once

#include <asio/ip/address.hpp>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/client_limits.h"

namespace rk::core {

// Events of one kind, told at most once a minute per client address: the
// first at once, those that follow within the minute as one line with their
// count once the minute is over.
class SummaryLog {
public:
    static constexpr std::uint64_t kPeriodMs = 60000;
    // At most this many distinct names are kept for a line.
    static constexpr std::size_t kNamesKept = 8;

    struct Line {
        asio::ip::address peer;
        std::uint64_t count = 0;
        std::vector<std::string> names;  // distinct, in the order they came
        bool more_names = false;         // others came beyond kNamesKept
        std::string reason;              // the latest event's
    };

    // Counts one event of `peer`, with the name it concerns (if any); the
    // line to log now when the address had none within the last minute.
    std::optional<Line> add(const asio::ip::address& peer, std::uint64_t now, std::string_view name,
                            std::string_view reason);
    // The lines due at `now`: those counting events whose minute is over.
    // Addresses whose minute passed without events are forgotten.
    std::vector<Line> due(std::uint64_t now);

private:
    struct Pending {
        std::uint64_t told_at = 0;
        Line line;
    };
    std::map<asio::ip::address, Pending> pending_;
};

class ClientGuard {
public:
    static constexpr std::uint64_t kCreationWindowMs = 3600000;
    static constexpr std::uint64_t kFailureWindowMs = 600000;
    static constexpr std::uint64_t kFirstDelayMs = 1000;
    static constexpr std::uint64_t kLongestDelayMs = 60000;

    const ClientLimits& limits() const { return limits_; }
    void set_limits(const ClientLimits& limits) { limits_ = limits; }

    // Whether a connection from `peer` may stay open; when it may, it counts
    // until connection_closed. One that may not is logged here.
    bool admit_connection(const asio::ip::address& peer, std::uint64_t now);
    void connection_closed(const asio::ip::address& peer);

    // Counts an account creation by `peer` at `now` before it is made, so
    // that creations under way count too; false, with nothing counted and
    // the refusal logged, when the hour's limits are reached. A creation
    // that did not happen after all is given back by cancel_creation, with
    // the same time.
    bool reserve_creation(const asio::ip::address& peer, std::uint64_t now);
    void cancel_creation(const asio::ip::address& peer, std::uint64_t reserved_at);

    // When the answer to a logon from `peer` that came at `now` may go out:
    // at once while the address has few failures; past them each answer
    // waits the delay after the address's answer before, so that guesses
    // on many connections at once come no faster than on one.
    std::uint64_t logon_answer_time(const asio::ip::address& peer, std::uint64_t now);
    // Counts and logs a logon of `name` refused for its credentials.
    void logon_failed(const asio::ip::address& peer, std::string_view name, std::uint64_t now);

    // Logs the summaries that are due and forgets events older than every
    // window. Run about once a second.
    void tick(std::uint64_t now);

private:
    using Times = std::deque<std::uint64_t>;
    struct Failures {
        Times times;
        std::uint64_t last_answer = 0;  // the latest answer time given out
    };

    ClientLimits limits_;
    std::size_t connections_ = 0;
    std::map<asio::ip::address, std::size_t> connections_by_peer_;
    Times creations_;
    std::map<asio::ip::address, Times> creations_by_peer_;
    std::map<asio::ip::address, Failures> failures_by_peer_;
    SummaryLog refused_connections_;
    SummaryLog refused_creations_;
    SummaryLog failed_logons_;
};

// The address the limits count `peer` under: the same whether it came as
// IPv4 or as IPv4 mapped into IPv6, and for IPv6 its /64 network, which one
// host usually holds whole.
asio::ip::address canonical_peer(const asio::ip::address& peer);

}  // namespace rk::core
