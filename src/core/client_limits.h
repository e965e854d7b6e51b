// What clients may ask of the server before it holds back: connections,
// account creations and wrong passwords, per client address and in total.
// The operator keeps them in settings.conf (kept beside the few values read
// from outside the home folder) and changes them with `rkserver ctl set`;
// a running server applies a change at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/registry_store.h"

namespace rk::core {

// 0 means no limit, for each.
struct ClientLimits {
    // Open connections from one address, and from all of them.
    std::uint32_t connections_per_address = 64;
    std::uint32_t connections = 10000;
    // Accounts clients may create within an hour, from one address and from
    // all of them.
    std::uint32_t new_users_per_address = 5;
    std::uint32_t new_users = 60;
    // Wrong passwords from one address within 10 minutes after which each
    // further logon is answered only after a delay: 1 s, doubling with each
    // further failure, at most 60 s.
    std::uint32_t logon_failures_per_address = 5;
    // Wrong passwords after which a connection is closed.
    std::uint32_t logon_failures_per_connection = 10;

    bool operator==(const ClientLimits&) const = default;
};

// One limit as the operator names it: `name` for `ctl set`, `stored_name`
// in settings.conf.
struct LimitSetting {
    std::string_view name;
    std::string_view stored_name;
    std::uint32_t ClientLimits::*field;
    std::string_view meaning;
};

// Every limit, in the order the help lists them.
std::span<const LimitSetting> limit_settings();
const LimitSetting* find_limit_setting(std::string_view name);
// The largest value a limit takes.
inline constexpr std::uint32_t kLimitMax = 1000000;

// The limits settings.conf holds, the defaults for the rest. A value that is
// not an integer from 0 to kLimitMax is told in `message` and left at its
// default.
ClientLimits read_client_limits(const platform::RegistryStore& store, std::string& message);
// Writes one limit into settings.conf, keeping every other value; why it
// could not, empty when it did. A file with lines that cannot be read is
// left alone: writing it would drop them.
std::string store_client_limit(platform::RegistryStore& store, const LimitSetting& setting,
                               std::uint32_t value);

}  // namespace rk::core
