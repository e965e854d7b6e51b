#include "core/client_limits.h"

#include <array>
#include <variant>

namespace rk::core {
namespace {

constexpr std::array kSettings = {
    LimitSetting{"connections-per-address", "ConnectionsPerAddress",
                 &ClientLimits::connections_per_address, "open connections from one address"},
    LimitSetting{"connections", "Connections", &ClientLimits::connections,
                 "open connections in all"},
    LimitSetting{"new-users-per-address", "NewUsersPerAddress",
                 &ClientLimits::new_users_per_address,
                 "accounts clients of one address may create an hour"},
    LimitSetting{"new-users", "NewUsers", &ClientLimits::new_users,
                 "accounts clients may create an hour in all"},
    LimitSetting{"logon-failures-per-address", "LogonFailuresPerAddress",
                 &ClientLimits::logon_failures_per_address,
                 "wrong passwords from one address in 10 minutes before logons are delayed"},
    LimitSetting{"logon-failures-per-connection", "LogonFailuresPerConnection",
                 &ClientLimits::logon_failures_per_connection,
                 "wrong passwords after which a connection is closed"},
};

}  // namespace

std::span<const LimitSetting> limit_settings() { return kSettings; }

const LimitSetting* find_limit_setting(std::string_view name) {
    for (const auto& setting : kSettings) {
        if (setting.name == name) return &setting;
    }
    return nullptr;
}

ClientLimits read_client_limits(const platform::RegistryStore& store, std::string& message) {
    ClientLimits limits;
    for (const auto& setting : kSettings) {
        const auto value = store.value(setting.stored_name);
        if (!value) continue;
        const auto* number = std::get_if<std::int64_t>(&*value);
        if (number != nullptr && *number >= 0 && *number <= kLimitMax) {
            limits.*setting.field = std::uint32_t(*number);
            continue;
        }
        if (!message.empty()) message += "; ";
        message += std::string(setting.stored_name) + " must be an integer from 0 to " +
                   std::to_string(kLimitMax) + "; the default " +
                   std::to_string(limits.*setting.field) + " is used";
    }
    return limits;
}

std::string store_client_limit(platform::RegistryStore& store, const LimitSetting& setting,
                               std::uint32_t value) {
    if (store.path().empty()) return "there is no configuration folder to keep settings.conf in";
    // Values written meanwhile by hand or by another command stay.
    if (auto problems = store.load(); !problems.empty()) {
        return store.path() + " was left as it is: " + problems;
    }
    store.write(setting.stored_name, std::int64_t(value));
    if (const auto ec = store.save())
        return store.path() + " could not be written: " + ec.message();
    return {};
}

}  // namespace rk::core
