// Logon (101), logoff (102) and account creation by a client (128).
#include <spdlog/spdlog.h>

#include <functional>
#include <optional>

#include "accounts/account_file.h"
#include "accounts/storage_folder.h"
#include "core/engine.h"
#include "core/session.h"
#include "platform/stat_following.h"
#include "platform/wire_path.h"
#include "wire/client_config_push.h"
#include "wire/codes.h"
#include "wire/payload.h"

namespace rk::core {

using wire::Reply;

namespace {

// Why a client may not create an account of this name although no account
// has it, and the answer it gets; nullopt when it may. A folder left without
// an account (an older version, a hand edit, a deletion that could not
// finish) holds someone's saves, and a new account of that name, in any
// letter case, would be given them. A leading '-' would read as an option
// to every command an operator types.
struct Refusal {
    Reply reply;
    std::string why;
};
std::optional<Refusal> refused_new_name(platform::Env& env, const std::string& home,
                                        std::string_view asked) {
    // The name as it will be stored.
    const std::string name(asked.substr(0, accounts::kFieldTextMax));
    if (!accounts::valid_account_name(name)) return std::nullopt;  // the store refuses it
    if (name.front() == '-') return Refusal{Reply::name_taken, "it begins with '-'"};
    const accounts::HomeEntry found = accounts::find_home_entry(env, home, name);
    // Not knowing is a failure, as a failed save is: nothing is created.
    if (found.error) {
        return Refusal{Reply::accounts_closed,
                       "cannot tell whether " + name + " is in use: " + found.error.message()};
    }
    if (found.entry)
        return Refusal{Reply::name_taken, "the home already holds " + found.entry->name};
    return std::nullopt;
}

}  // namespace

std::optional<std::string> Session::user_folder(const std::string& name) {
    // Names in an account file written elsewhere were never checked: one
    // with a separator would share another user's folder, one naming a
    // file of the home folder would serve that file.
    if (!accounts::valid_account_name(name)) return std::nullopt;
    auto root = platform::map_wire_path(engine_.env(), engine_.home(), name);
    if (!root) return std::nullopt;
    // A folder that is not there yet comes with the first upload.
    std::error_code ec;
    const auto type = platform::stat_following(engine_.env(), *root, ec).type;
    if (ec) return std::nullopt;
    if (type == platform::EntryType::none || type == platform::EntryType::directory) return root;
    return std::nullopt;
}

asio::awaitable<void> Session::on_logon(const wire::Packet& packet) {
    // An address that keeps giving wrong passwords waits longer for each
    // answer, whichever connection asks; a right password still works.
    auto& clock = engine_.clock();
    const std::uint64_t answer_at = engine_.guard().logon_answer_time(peer_, clock.now());
    while (clock.now() < answer_at && !link_.closed()) {
        co_await clock.until(answer_at, outbound_ended_);
    }
    if (link_.closed()) co_return;
    auto refusal = wire::LogonRefusal::bad_credentials;
    // The password was right but the account may not log on (a later case
    // twin, a name that is no folder): refused, but no guess.
    bool right_password = false;
    const auto creds = wire::read_credentials(packet.payload);
    if (packet.head.arg1 != wire::kProtocolVersion) {
        co_await link_.send_reply(Reply::wrong_version, wire::kProtocolVersion);
        refusal = wire::LogonRefusal::wrong_version;
    } else if (const auto index = engine_.accounts().find_user_pass(creds.name, creds.password)) {
        // The storage folder belongs to the first account of the name in
        // any letter case; a later one would be given its saves.
        const auto owner = engine_.accounts().find_user(creds.name);
        if (engine_.accounts().accounts()[*index].forbidden) {
            refusal = wire::LogonRefusal::forbidden;
        } else if (owner != index) {
            right_password = true;
            spdlog::warn(
                "connection {}: account {:?} may not log on: {:?}, earlier in the "
                "account list, differs only in letter case and owns the storage folder; "
                "rename one of them",
                id(), creds.name, engine_.accounts().accounts()[*owner].name);
        } else if (auto root = user_folder(creds.name)) {
            logged_on_ = true;
            user_name_ = creds.name;
            user_root_ = *root;
            spdlog::info("connection {}: {} logged on", id(), creds.name);
            co_await link_.send_reply(Reply::logon_accepted,
                                      engine_.accounts().settings().bandwidth);
            auto& config = engine_.client_config();
            if (config.should_push(engine_.accounts().settings())) {
                co_await link_.send(wire::client_config_push_head(), config.payload());
            }
            co_return;
        } else {
            right_password = true;
            spdlog::error("account {:?} cannot log on: its name is no folder of the home folder",
                          creds.name);
        }
    }
    const bool guess = refusal == wire::LogonRefusal::bad_credentials && !right_password;
    if (guess) {
        // Told in the guard's summaries: a guesser must not flood the log.
        // A connection already logged on counts as well: it could try
        // other users' passwords without ever being answered no.
        engine_.guard().logon_failed(peer_, creds.name, clock.now());
        ++logon_failures_;
    }
    // A logon that fails while already logged on leaves the first in force.
    if (!logged_on_ && !link_.closed()) {
        if (!guess && !right_password) {
            spdlog::info(
                "connection {}: logon as {:?} refused ({})", id(), creds.name,
                refusal == wire::LogonRefusal::wrong_version ? "wrong version" : "forbidden");
        }
        co_await link_.send_reply(Reply::logon_refused, std::int32_t(refusal));
        if (refusal == wire::LogonRefusal::wrong_version) close("wrong protocol version");
    }
    const std::uint32_t most = engine_.guard().limits().logon_failures_per_connection;
    if (most != 0 && logon_failures_ >= most) {
        close(std::to_string(logon_failures_) + " logons refused");
    }
}

asio::awaitable<void> Session::on_logoff(const wire::Packet&) {
    logged_on_ = false;
    // Nothing could steer or stop a transfer of a user who has left.
    request_stop();
    upload_.abandon();
    spdlog::info("connection {}: {} logged off", id(), user_name_);
    co_await link_.send_reply(Reply::logged_off);
}

asio::awaitable<void> Session::on_create_account(const wire::Packet& packet) {
    const auto creds = wire::read_credentials(packet.payload);
    const std::uint64_t asked_at = engine_.clock().now();
    if (!engine_.accounts().settings().allow_new_users ||
        !engine_.guard().reserve_creation(peer_, asked_at)) {
        co_await link_.send_reply(Reply::accounts_closed);
        co_return;
    }
    // Given back below unless the account comes into being; explicitly, as
    // a frame destroyed at shutdown must not reach into the engine.
    const auto give_back = [&] { engine_.guard().cancel_creation(peer_, asked_at); };
    // The check may list the home folder: disk work, done on the pool.
    std::optional<Refusal> refused;
    const std::function<void()> check = [&] {
        refused = refused_new_name(engine_.env(), engine_.home(), creds.name);
    };
    co_await engine_.run_blocking(check);
    if (refused) {
        const auto level =
            refused->reply == Reply::name_taken ? spdlog::level::warn : spdlog::level::err;
        spdlog::log(level, "connection {}: account {:?} not created: {}", id(), creds.name,
                    refused->why);
        give_back();
        co_await link_.send_reply(refused->reply);
        co_return;
    }
    Reply reply = Reply::accounts_closed;
    // Answered once the account is on disk; the write runs on the pool.
    const auto result = co_await engine_.saver().create_client_user(creds.name, creds.password);
    switch (result.outcome) {
        case accounts::CreateOutcome::created:
            spdlog::info("connection {}: account {:?} created", id(), creds.name);
            reply = Reply::account_created;
            break;
        case accounts::CreateOutcome::name_taken:
        case accounts::CreateOutcome::invalid_name:
            reply = Reply::name_taken;
            break;
        case accounts::CreateOutcome::save_failed:
            // Not created; the client is told no, never that it worked.
            spdlog::error("connection {}: account {:?} not created: {}", id(), creds.name,
                          result.status.to_string());
            break;
    }
    if (reply != Reply::account_created) give_back();
    co_await link_.send_reply(reply);
}

}  // namespace rk::core
