/*
 * Turns the control command's words into actions on core::Server and carries them between
 * processes. run_ctl picks a command by its first word and word count, calls the Server, and
 * returns a CtlResult of exit status and output. ask_running_server sends the words to a server
 * already running in the same home over its local socket and reads the answer. ControlServer is
 * the other end of that socket: it checks the peer's user, reads one request, runs run_ctl on its
 * own thread and writes the answer back. A request is NUL-ended words closed by an empty word; an
 * answer is a status line followed by the output.
 */
#include "shell/control.h"

#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <spdlog/spdlog.h>

#include <charconv>
#include <chrono>
#include <memory>
#include <functional>
#include <sstream>

#include "platform/autostart.h"
#include "platform/env.h"
#include "platform/home_files.h"
#include "platform/host_path.h"
#include "platform/process.h"
#include "shell/exit_codes.h"

namespace rk::shell {

namespace {

using Words = std::vector<std::string>;
using asio::local::stream_protocol;

// A request is its words, each ended by NUL, then an empty word; the answer
// is the exit status on the first line and the output after it.
constexpr char kEnd = '\0';

// Usage errors append the whole usage text. Failures and results end in one newline, and done with
// nothing to say gives empty output.
CtlResult usage_error(const std::string& why) { return {kExitUsage, why + "\n" + ctl_usage()}; }
CtlResult failed(const std::string& why) { return {kExitFailed, why + "\n"}; }
CtlResult done(const std::string& what = {}) { return {kExitOk, what.empty() ? "" : what + "\n"}; }

// Only the exact lowercase words count; anything else, "On" included, gives nullopt, which callers
// turn into a usage error.
std::optional<bool> on_off(const std::string& word) {
    if (word == "on") return true;
    if (word == "off") return false;
    return std::nullopt;
}

CtlResult show_status(core::Server& server) {
    const auto s = server.snapshot();
    std::ostringstream out;
    out << "service:      " << (s.listening ? "listening on port " + std::to_string(s.port) : "stopped")
        << "\nconnections:  " << s.connections
        << "\ntransmitting: " << (s.transmitting ? "yes" : "no") << "\n";
    // The hint is printed only when the snapshot carries a warning. Each case twin adds its own
    // warning line, naming the later account as the one that cannot log on.
    if (!s.warning.empty()) {
        out << "warning:      " << s.warning
            << "\n              (set allow-new-users on|off once the accounts are seen to)\n";
    }
    for (const auto& twin : server.case_twins()) {
        out << "warning:      accounts " << twin.first << " and " << twin.later
            << " differ only in letter case and share one folder; " << twin.later
            << " cannot log on until one is renamed\n";
    }
    return {kExitOk, out.str()};
}

CtlResult list_users(core::Server& server) {
    std::ostringstream out;
    // One line per name, with "(forbidden)" after forbidden accounts; with no accounts the output
    // is empty and the status is still ok.
    for (const auto& view : server.account_list().accounts) {
        out << view.account.name << (view.account.forbidden ? "  (forbidden)" : "") << "\n";
    }
    return {kExitOk, out.str()};
}

// The outcome of an edit that was to do `what`.
CtlResult report(const core::EditResult& result, const std::string& what) {
    // done prints `what`. not_saved means the change is in force but not in the file, so it fails
    // with both, e.g. "password of bob changed, but the account file could not be saved: ...".
    // Every refusal or failure prints only the server's message.
    switch (result.status) {
        case core::EditStatus::done: return done(what);
        case core::EditStatus::not_saved: return failed(what + ", but " + result.message);
        case core::EditStatus::stale:
        case core::EditStatus::invalid_name:
        case core::EditStatus::name_taken:
        case core::EditStatus::name_too_long:
        case core::EditStatus::password_too_long:
        case core::EditStatus::folder_taken:
        case core::EditStatus::failed: break;
    }
    return failed(result.message);
}

// Edits the account `name` names and saves at once: a change made from the
// command line must not wait for a window to close.
CtlResult edit_account(core::Server& server, const std::string& name,
                       const std::function<core::EditResult(const accounts::AccountStamp&)>& edit,
                       const std::string& what) {
    // Looks the account up by name, then edits it through the stamp found; a change to the account
    // in between makes the server refuse the edit as stale.
    const auto account = server.find_account(name);
    if (!account) return failed("no such account");
    return report(edit(account->ref), what);
}

CtlResult add_user(core::Server& server, const std::string& name, const std::string& password,
                   core::ExistingFolder existing) {
    const auto added = server.add_account(name, password, core::Save::now, existing);
    // A folder in the home refuses the add with a hint to repeat it with --adopt-folder; nothing
    // is retried here.
    if (added.status == core::EditStatus::folder_taken) {
        return failed(added.message + "\ngive --adopt-folder to give them to the new account");
    }
    return report(added, "account " + name + " added");
}

CtlResult user_command(core::Server& server, const Words& w) {
    using core::Save;
    // The word counts include the command words: "user add NAME PASSWORD" is four words. The
    // password is the word that ctl_needs_password asks for when only the three-word form was
    // given.
    const std::string sub = w.size() > 1 ? w[1] : "";
    if (sub == "add" && w.size() == 4) {
        return add_user(server, w[2], w[3], core::ExistingFolder::refuse);
    }
    if (sub == "passwd" && w.size() == 4) {
        return edit_account(server, w[2], [&](const auto& ref) {
            return server.set_account_password(ref, w[3], Save::now);
        }, "password of " + w[2] + " changed");
    }
    if (sub == "rename" && w.size() == 4) {
        return edit_account(
            server, w[2], [&](const auto& ref) { return server.rename_account(ref, w[3]); },
            "account " + w[2] + " renamed to " + w[3]);
    }
    if ((sub == "forbid" || sub == "allow") && w.size() == 3) {
        return edit_account(server, w[2], [&](const auto& ref) {
            return server.set_account_forbidden(ref, sub == "forbid", Save::now);
        }, "account " + w[2] + (sub == "forbid" ? " forbidden" : " allowed"));
    }
    // A deletion that is done reports what became of the storage folder through
    // accounts::describe; any other status goes through report.
    if (sub == "del" && w.size() == 3) {
        const auto account = server.find_account(w[2]);
        if (!account) return failed("no such account");
        const auto removed = server.delete_account(account->ref);
        if (removed.status != core::EditStatus::done)
            return report(removed, "account " + w[2] + " deleted");
        return done("account " + w[2] + " deleted; " +
                    std::string(accounts::describe(removed.folder)));
    }
    return usage_error("user takes: add NAME, passwd NAME, rename OLD NEW, forbid NAME, allow NAME, del NAME");
}

CtlResult purge_command(core::Server& server, const Words& w) {
    // Only the three literal values pass, so std::stoi below cannot throw.
    if (w.size() != 2 || (w[1] != "180" && w[1] != "90" && w[1] != "30")) {
        return usage_error("purge takes the age in days: 180, 90 or 30");
    }
    const auto result = server.purge(std::stoi(w[1]));
    std::ostringstream out;
    out << result.slots_purged << " slots purged, " << result.files_deleted << " files and "
        << result.folders_removed << " folders deleted";
    if (result.slots_unreadable > 0) out << "; " << result.slots_unreadable << " slots could not be read";
    // A refused purge fails with no counts, whatever else the result holds.
    return result.refused ? failed("purge refused") : done(out.str());
}

CtlResult convert_command(core::Server& server) {
    const auto outcome = server.convert();
    std::ostringstream out;
    out << outcome.result.containers_converted << " of " << outcome.result.containers_found
        << " old save containers converted, " << outcome.result.files_written << " files written\n";
    // Each problem prints its path, the entry inside it when there is one, and its status.
    for (const auto& problem : outcome.result.problems) {
        out << problem.path << (problem.entry.empty() ? "" : " (" + problem.entry + ")") << ": "
            << problem.status.to_string() << "\n";
    }
    // An incomplete conversion fails before the finish step is looked at; the output still lists
    // what was converted.
    if (!outcome.result.complete()) {
        return {kExitFailed, out.str() + "the conversion is not complete: clients stay on hold\n"};
    }
    if (!outcome.finish.ok())
        return {kExitFailed, out.str() + outcome.finish.status.to_string() + "\n"};
    return {kExitOk, out.str()};
}

// Changes this machine's autostart entry for the running executable directly rather than through
// core::Server, so it is not part of SettingsChange.
CtlResult autostart_command(const std::string& value) {
    const auto on = on_off(value);
    if (!on) return usage_error("autostart is on or off");
    platform::Autostart autostart(platform::Env::host());
    const auto program = platform::executable_path();
    const auto ec = *on ? autostart.enable(program) : autostart.disable();
    if (ec) return failed("the autostart entry could not be changed: " + ec.message());
    return done(*on ? "rkserver starts with the desktop session" : "rkserver no longer starts by itself");
}

// A limit on clients: in force at once, and kept in settings.conf.
CtlResult set_limit(core::Server& server, const core::LimitSetting& setting,
                    const std::string& value) {
    std::uint32_t number = 0;
    // from_chars must consume every byte and accepts no sign or spaces, so "-1", "+5", " 5" and
    // "5x" are usage errors, as is any number above core::kLimitMax.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (ec != std::errc() || end != value.data() + value.size() || number > core::kLimitMax) {
        return usage_error(std::string(setting.name) + " is a number from 0 (no limit) to " +
                           std::to_string(core::kLimitMax));
    }
    // A non-empty text means the limit is already in force in the running server but could not be
    // kept; the command fails to say so.
    if (const auto problem = server.set_client_limit(setting, number); !problem.empty()) {
        return failed("the limit is in force but could not be kept: " + problem);
    }
    return done();
}

CtlResult set_setting(core::Server& server, const Words& w) {
    if (w.size() != 3) return usage_error("set takes a setting and a value");
    const std::string& name = w[1];
    const std::string& value = w[2];
    // Limit names are tried before the named settings below.
    if (const auto* limit = core::find_limit_setting(name)) return set_limit(server, *limit, value);
    core::SettingsChange change;
    if (name == "bandwidth") {
        unsigned kbps = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), kbps);
        // The same whole-word parse; the 9999 ceiling fits the uint16_t the change carries.
        if (ec != std::errc() || end != value.data() + value.size() || kbps > 9999) {
            return usage_error("bandwidth is a number of kByte/s from 0 (no limit) to 9999");
        }
        change.bandwidth = std::uint16_t(kbps);
    } else if (name == "autostart") {
        // autostart is not an account setting: it returns here without calling change_settings.
        return autostart_command(value);
    } else if (name == "allow-new-users" || name == "serve-client-ini") {
        const auto on = on_off(value);
        if (!on) return usage_error(name + " is on or off");
        (name == "allow-new-users" ? change.allow_new_users : change.serve_client_ini) = *on;
    } else {
        return usage_error("unknown setting " + name);
    }
    // Only the field set above is applied, and the save is asked for at once.
    const auto saved = server.change_settings(change, core::Save::now);
    if (!saved.ok()) {
        return failed("the setting is in force but could not be saved: " +
                      saved.status.to_string());
    }
    return done();
}

CtlResult companion_command(Companion* companion, const Words& w) {
    if (w.size() != 2) return usage_error("companion takes a process id");
    int pid = -1;
    const auto [end, error] = std::from_chars(w[1].data(), w[1].data() + w[1].size(), pid);
    // Zero passes the parse and goes to the companion, which the usage describes as forgetting it.
    // A missing companion is reported only after the word was found to be a process id.
    if (error != std::errc() || end != w[1].data() + w[1].size() || pid < 0)
        return usage_error("not a process id: " + w[1]);
    if (companion == nullptr) return failed("this server has no tray to end a companion from");
    if (!companion->announce(pid)) return failed("no process " + w[1]);
    return done();
}

}  // namespace

bool ctl_needs_password(const Words& words) {
    // True only for the three-word add and passwd forms, the ones still lacking the fourth word,
    // the password, that user_command expects.
    return words.size() == 3 && words[0] == "user" && (words[1] == "add" || words[1] == "passwd");
}

std::string ctl_usage() {
    std::string limits;
    for (const auto& setting : core::limit_settings()) {
        // The meaning starts in the column of the others, on a line of its
        // own after a long name.
        std::string line = "  set " + std::string(setting.name) + " N";
        // Each line is padded to column 33, e.g. "  set x N" is 9 characters and gets 24 spaces. A
        // line of 33 characters or more ends there, and the meaning starts on the next line after
        // 33 spaces.
        line += line.size() < 33 ? std::string(33 - line.size(), ' ') : "\n" + std::string(33, ' ');
        limits += line + std::string(setting.meaning) + "\n";
    }
    return "commands:\n"
           "  status                         listening port, connections, transmitting\n"
           "  users                          the accounts\n"
           "  user add NAME | user passwd NAME | user rename OLD NEW\n"
           "  user forbid NAME | user allow NAME | user del NAME\n"
           "  user add --adopt-folder NAME   give the new account the saves of a folder\n"
           "                                 of its name (refused without)\n"
           "  set bandwidth KBPS             0 (no limit) to 9999\n"
           "  set allow-new-users on|off     may clients create accounts\n"
           "  set serve-client-ini on|off    push rkClient.ini at logon\n"
           "  set autostart on|off           start with the desktop session\n" +
           limits +
           "                                 (0: no limit)\n"
           "  purge 180|90|30                delete slots older than that many days\n"
           "  convert                        unpack the previous version's saves\n"
           "  companion PID                  end this process when the tray's Exit is confirmed\n"
           "                                 (0 forgets it)\n"
           "options:\n"
           "  --password-file F              read the password from the first line of F;\n"
           "                                 at a terminal it is asked twice instead\n"
           "  --timeout SECONDS              give up on a running server that has not answered\n"
           "                                 within that time (default 5, fractions allowed)\n"
           "  --                             the words after it are names, even when they begin\n"
           "                                 with '-': user forbid -- -h\n";
}

CtlResult run_ctl(core::Server& server, const Words& words, Companion* companion) {
    // Dispatch is by the first word. status, users and convert must stand alone; the other
    // commands check their own word counts.
    if (words.empty()) return usage_error("no command given");
    const std::string& command = words[0];
    if (command == "status" && words.size() == 1) return show_status(server);
    if (command == "users" && words.size() == 1) return list_users(server);
    if (command == "set") return set_setting(server, words);
    if (command == "user") return user_command(server, words);
    // Here the option word leads: "--adopt-folder user add NAME PASSWORD", five words, with the
    // name and the password at positions 3 and 4.
    if (command == kAdoptFolderWord) {
        if (words.size() != 5 || words[1] != "user" || words[2] != "add") {
            return usage_error("--adopt-folder goes with user add NAME only");
        }
        return add_user(server, words[3], words[4], core::ExistingFolder::adopt);
    }
    if (command == "purge") return purge_command(server, words);
    if (command == "convert" && words.size() == 1) return convert_command(server);
    if (command == "companion") return companion_command(companion, words);
    return usage_error("unknown command: " + command);
}

std::string control_socket_path(const std::string& home) {
    return platform::join_path(home, platform::kControlSocketName);
}

namespace {

// More than any answer a server gives (the account list of a crowded home);
// an answer that fills it is no answer.
constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

// How far a request to a running server got.
enum class Reached { nothing, sent, answered };

// Milliseconds shown as seconds, e.g. 1500 gives "1.5 s".
std::string seconds_text(std::chrono::milliseconds duration) {
    std::ostringstream out;
    out << double(duration.count()) / 1000 << " s";
    return out.str();
}

// The status line and the output after it; nullopt when the bytes are not
// an answer.
std::optional<CtlResult> parse_answer(const std::string& text) {
    // The status must fill the whole first line and lie from 0 to 255. For example, "2\nusage..."
    // gives status 2 with the rest as output, while a text with no newline, a lone "\n", or
    // "300\n" is not an answer.
    const auto newline = text.find('\n');
    if (newline == std::string::npos) return std::nullopt;
    int status = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + newline, status);
    if (ec != std::errc() || end != text.data() + newline || status < 0 || status > 255)
        return std::nullopt;
    return CtlResult{status, text.substr(newline + 1)};
}

}  // namespace

std::optional<CtlResult> ask_running_server(const std::string& home, const Words& words,
                                            std::chrono::milliseconds timeout) {
    std::string request;
    // Each word ends with a NUL and one more NUL closes the request, e.g. {"user", "del", "bob"}
    // becomes "user\0del\0bob\0\0". An empty word would end the request early on the server's
    // side.
    for (const auto& w : words) request.append(w).push_back(kEnd);
    request.push_back(kEnd);

    asio::io_context io;
    stream_protocol::socket socket(io);
    // The buffer's limit caps how much of an answer is read; a read that fills it is rejected
    // below.
    asio::streambuf answer(kMaxAnswerBytes);
    Reached reached = Reached::nothing;
    std::error_code connect_error;
    // Connect, write and read are chained in one another's handlers, and run_for bounds the whole
    // exchange by `timeout`, not each step.
    socket.async_connect(
        stream_protocol::endpoint(control_socket_path(home)), [&](std::error_code ec) {
            connect_error = ec;
            if (ec) return;
            asio::async_write(socket, asio::buffer(request), [&](std::error_code ec, std::size_t) {
                if (ec) return;
                reached = Reached::sent;
                // To the end: the server closes after answering.
                asio::async_read(socket, answer, [&](std::error_code ec, std::size_t) {
                    if (!ec || ec == asio::error::eof) reached = Reached::answered;
                });
            });
        });
    io.run_for(timeout);
    // Only a connect that failed returns nullopt. A connect still pending when the time ran out
    // has no error, and it is reported below as no answer.
    if (connect_error) return std::nullopt;

    const std::string server = "the server running on " + home;
    // A full buffer is not used even when the read ended cleanly, since the answer may have been
    // cut.
    if (reached == Reached::answered && answer.size() < kMaxAnswerBytes) {
        const std::string text(asio::buffers_begin(answer.data()),
                               asio::buffers_end(answer.data()));
        if (auto result = parse_answer(text)) return result;
    }
    // run_for leaves the context stopped once every handler has finished. Not stopped means the
    // time ran out first, and a request already sent may still be carried out.
    if (!io.stopped()) {
        // Still waiting when the time was up.
        return failed(server + " gave no answer within " + seconds_text(timeout) +
                      (reached == Reached::sent ? "; it may still carry out the command" : ""));
    }
    // Everything finished, but the bytes were not an answer or the write or read failed, so the
    // command's outcome is unknown.
    return failed(server +
                  " gave no valid answer; the command may or may not have been carried out");
}

ControlServer::ControlServer(core::Server& server, std::string home, Companion* companion)
    : server_(server), path_(control_socket_path(home)), companion_(companion) {}

// The io thread is stopped and joined first, so no handler runs while the acceptor closes. The
// socket file is removed only when the acceptor was opened.
ControlServer::~ControlServer() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
    std::error_code ignored;
    if (acceptor_.is_open()) {
        acceptor_.close(ignored);
        platform::Env::host().remove_file(path_);
    }
}

bool ControlServer::start() {
    std::error_code ec;
    // A socket file left by a server that died is ours to replace: the
    // instance lock is held, so no server listens on it.
    platform::Env::host().remove_file(path_);
    // Each step runs only if the ones before it succeeded. A socket that cannot be limited to its
    // owner counts as a permission error, and nothing listens.
    acceptor_.open(stream_protocol(), ec);
    if (!ec) acceptor_.bind(stream_protocol::endpoint(path_), ec);
    if (!ec && !platform::restrict_to_owner(path_)) ec = std::make_error_code(std::errc::permission_denied);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        spdlog::error("control socket {} unavailable: {}", path_, ec.message());
        return false;
    }
    // The first accept is queued before the thread starts, so io_.run has work and does not return
    // at once.
    accept();
    thread_ = std::thread([this] { io_.run(); });
    return true;
}

void ControlServer::accept() {
    acceptor_.async_accept([this](std::error_code ec, stream_protocol::socket socket) {
        // Aborted means the acceptor was closed, so no further accept is queued.
        if (ec == asio::error::operation_aborted) return;
        if (ec) return accept_later(ec);
        if (accept_failing_) spdlog::info("control socket {} accepts commands again", path_);
        accept_failing_ = false;
        // serve only starts the read, so the next accept is queued without waiting for this
        // request.
        serve(std::make_shared<stream_protocol::socket>(std::move(socket)));
        accept();
    });
}

void ControlServer::accept_later(const std::error_code& failure) {
    // Out of descriptors and the like: the socket stays, and tries again in
    // a moment rather than at once on the same backlog. One line for the
    // whole spell, not one a retry.
    if (!accept_failing_) {
        spdlog::warn("control socket {} cannot accept commands ({}); trying again every 100 ms",
                     path_, failure.message());
    }
    accept_failing_ = true;
    // The timer's wait queues the next accept; a cancelled wait queues nothing.
    accept_pause_.expires_after(std::chrono::milliseconds(100));
    accept_pause_.async_wait([this](std::error_code ec) {
        if (!ec) accept();
    });
}

void ControlServer::serve(std::shared_ptr<stream_protocol::socket> socket) {
    // The socket file is owner-only already; the peer check holds even if
    // someone loosens its mode.
    if (platform::peer_uid(socket->native_handle()) != platform::own_uid()) {
        spdlog::warn("control socket: refused a connection from another user");
        return;
    }
    // A caller that connects and says nothing must not hold up the others,
    // nor the server's exit.
    auto deadline = std::make_shared<asio::steady_timer>(io_, std::chrono::seconds(5));
    deadline->async_wait([socket](std::error_code ec) {
        if (!ec) socket->close(ec);
    });
    // A request may hold at most 64 KiB; a longer one fails the read and gets no answer. The read
    // ends at the first two NULs in a row, which are the last word's end and the empty word.
    auto request = std::make_shared<asio::streambuf>(64 * 1024);
    asio::async_read_until(
        *socket, *request, std::string(2, kEnd),
        [this, socket, request, deadline](std::error_code ec, std::size_t) {
            // Any read error, including the one caused by the deadline's close, ends the
            // connection with no answer.
            deadline->cancel();
            if (ec) return;
            std::string text(asio::buffers_begin(request->data()), asio::buffers_end(request->data()));
            Words words;
            // Words are split at NULs, and the loop stops at the first empty word, so any bytes
            // read past the end of the request are ignored.
            for (std::size_t at = 0, end; (end = text.find(kEnd, at)) != std::string::npos && end > at;
                 at = end + 1) {
                words.push_back(text.substr(at, end - at));
            }
            // run_ctl and the write run synchronously on the control thread, so other connections
            // wait until this command returns. A write error is ignored, and the caller sees only
            // a missing answer.
            const CtlResult result = run_ctl(server_, words, companion_);
            std::error_code write_ec;
            asio::write(*socket, asio::buffer(std::to_string(result.status) + "\n" + result.output),
                        write_ec);
        });
}

}  // namespace rk::shell
