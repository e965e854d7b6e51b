#include "core/client_guard.h"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace rk::core {
namespace {

// Whether a limit of `limit` events is reached by `count` of them.
bool reached(std::size_t count, std::uint32_t limit) { return limit != 0 && count >= limit; }

void drop_before(std::deque<std::uint64_t>& times, std::uint64_t now, std::uint64_t window) {
    while (!times.empty() && times.front() + window <= now) times.pop_front();
}

template <class Map, class Quiet>
void forget_quiet(Map& by_peer, const Quiet& quiet) {
    for (auto it = by_peer.begin(); it != by_peer.end();) {
        it = quiet(it->second) ? by_peer.erase(it) : std::next(it);
    }
}

std::string names_of(const SummaryLog::Line& line) {
    std::string text;
    for (const auto& name : line.names) {
        if (!text.empty()) text += ',';
        text += fmt::format("{:?}", name);
    }
    if (line.more_names) text += ",...";
    return text;
}

void log_refused(std::string_view event, const SummaryLog::Line& line) {
    spdlog::warn("{} peer={} count={} reason={:?}", event, line.peer.to_string(), line.count,
                 line.reason);
}

void log_failed_logons(const SummaryLog::Line& line) {
    spdlog::warn("logon-failed peer={} count={} users={}", line.peer.to_string(), line.count,
                 names_of(line));
}

}  // namespace

asio::ip::address canonical_peer(const asio::ip::address& peer) {
    if (!peer.is_v6()) return peer;
    const asio::ip::address_v6 v6 = peer.to_v6();
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6);
    asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes);
}

std::optional<SummaryLog::Line> SummaryLog::add(const asio::ip::address& peer, std::uint64_t now,
                                                std::string_view name, std::string_view reason) {
    auto [it, fresh] = pending_.try_emplace(peer, Pending{now, Line{peer, 0, {}, false, {}}});
    Pending& pending = it->second;
    // Nothing was told of this address within the last minute.
    const bool quiet = fresh || (pending.line.count == 0 && pending.told_at + kPeriodMs <= now);
    Line& line = pending.line;
    ++line.count;
    line.reason = reason;
    if (!name.empty() &&
        std::find(line.names.begin(), line.names.end(), name) == line.names.end()) {
        if (line.names.size() < kNamesKept) {
            line.names.emplace_back(name);
        } else {
            line.more_names = true;
        }
    }
    if (!quiet) return std::nullopt;
    pending.told_at = now;
    Line told = std::move(line);
    line = Line{peer, 0, {}, false, {}};
    return told;
}

std::vector<SummaryLog::Line> SummaryLog::due(std::uint64_t now) {
    std::vector<Line> lines;
    for (auto it = pending_.begin(); it != pending_.end();) {
        Pending& pending = it->second;
        if (pending.told_at + kPeriodMs > now) {
            ++it;
        } else if (pending.line.count == 0) {
            it = pending_.erase(it);
        } else {
            lines.push_back(std::move(pending.line));
            pending.line = Line{it->first, 0, {}, false, {}};
            pending.told_at = now;
            ++it;
        }
    }
    return lines;
}

bool ClientGuard::admit_connection(const asio::ip::address& peer, std::uint64_t now) {
    const asio::ip::address key = canonical_peer(peer);
    std::string_view refusal;
    if (reached(connections_, limits_.connections)) {
        refusal = "the server holds as many connections as it takes";
    } else if (reached(connections_by_peer_[key], limits_.connections_per_address)) {
        refusal = "this address holds as many connections as one may";
    }
    if (refusal.empty()) {
        ++connections_;
        ++connections_by_peer_[key];
        return true;
    }
    if (connections_by_peer_[key] == 0) connections_by_peer_.erase(key);
    if (const auto line = refused_connections_.add(key, now, {}, refusal)) {
        log_refused("connection-refused", *line);
    }
    return false;
}

void ClientGuard::connection_closed(const asio::ip::address& peer) {
    const auto it = connections_by_peer_.find(canonical_peer(peer));
    if (it == connections_by_peer_.end()) return;
    --connections_;
    if (--it->second == 0) connections_by_peer_.erase(it);
}

bool ClientGuard::reserve_creation(const asio::ip::address& peer, std::uint64_t now) {
    const asio::ip::address key = canonical_peer(peer);
    drop_before(creations_, now, kCreationWindowMs);
    Times& mine = creations_by_peer_[key];
    drop_before(mine, now, kCreationWindowMs);
    std::string_view refusal;
    if (reached(creations_.size(), limits_.new_users)) {
        refusal = "clients created as many accounts this hour as the server takes";
    } else if (reached(mine.size(), limits_.new_users_per_address)) {
        refusal = "this address created as many accounts this hour as one may";
    }
    if (refusal.empty()) {
        creations_.push_back(now);
        mine.push_back(now);
        return true;
    }
    if (mine.empty()) creations_by_peer_.erase(key);
    if (const auto line = refused_creations_.add(key, now, {}, refusal)) {
        log_refused("account-creation-refused", *line);
    }
    return false;
}

void ClientGuard::cancel_creation(const asio::ip::address& peer, std::uint64_t reserved_at) {
    const auto give_back = [reserved_at](Times& times) {
        const auto it = std::find(times.begin(), times.end(), reserved_at);
        if (it != times.end()) times.erase(it);
    };
    give_back(creations_);
    const auto mine = creations_by_peer_.find(canonical_peer(peer));
    if (mine == creations_by_peer_.end()) return;
    give_back(mine->second);
    if (mine->second.empty()) creations_by_peer_.erase(mine);
}

std::uint64_t ClientGuard::logon_answer_time(const asio::ip::address& peer, std::uint64_t now) {
    const std::uint32_t allowed = limits_.logon_failures_per_address;
    if (allowed == 0) return now;
    const auto it = failures_by_peer_.find(canonical_peer(peer));
    if (it == failures_by_peer_.end()) return now;
    Failures& mine = it->second;
    drop_before(mine.times, now, kFailureWindowMs);
    const std::size_t failures = mine.times.size();
    if (failures < allowed) return now;
    // 1 s for the first logon past the limit, doubling up to the longest.
    std::uint64_t delay = kFirstDelayMs;
    for (std::size_t beyond = failures - allowed; beyond > 0 && delay < kLongestDelayMs; --beyond) {
        delay *= 2;
    }
    mine.last_answer = std::max(now, mine.last_answer) + std::min(delay, kLongestDelayMs);
    return mine.last_answer;
}

void ClientGuard::logon_failed(const asio::ip::address& peer, std::string_view name,
                               std::uint64_t now) {
    const asio::ip::address key = canonical_peer(peer);
    Times& times = failures_by_peer_[key].times;
    times.push_back(now);
    // Failures beyond those that make the longest delay change nothing.
    const std::size_t kept = std::size_t(limits_.logon_failures_per_address) + 8;
    while (times.size() > kept) times.pop_front();
    if (const auto line = failed_logons_.add(key, now, name, "wrong name or password")) {
        log_failed_logons(*line);
    }
}

void ClientGuard::tick(std::uint64_t now) {
    for (const auto& line : refused_connections_.due(now)) log_refused("connection-refused", line);
    for (const auto& line : refused_creations_.due(now)) {
        log_refused("account-creation-refused", line);
    }
    for (const auto& line : failed_logons_.due(now)) log_failed_logons(line);
    if (now % SummaryLog::kPeriodMs == 0) {
        forget_quiet(creations_by_peer_, [now](Times& times) {
            drop_before(times, now, kCreationWindowMs);
            return times.empty();
        });
        forget_quiet(failures_by_peer_, [now](Failures& failures) {
            drop_before(failures.times, now, kFailureWindowMs);
            return failures.times.empty() && failures.last_answer <= now;
        });
    }
}

}  // namespace rk::core
