// rkserver: serves game saves to networked clients.
#include <spdlog/spdlog.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string_view>
#include <vector>

#include "core/server.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "platform/home_files.h"
#include "platform/host_path.h"
#include "platform/process.h"
#include "shell/control.h"
#include "shell/exit_codes.h"
#include "shell/gui.h"
#include "shell/headless.h"
#include "shell/logging.h"
#include "shell/new_password.h"
#include "shell/version.h"

namespace {

using namespace rk;

// The home comes from --home, else from RKSERVER_HOME when it is set and not empty, else from the
// executable's folder. Trailing slashes are dropped, so "/srv/rk/" and "/srv/rk" give the same
// home, and the same lock and socket paths are joined onto it.
std::string choose_home(platform::Env& env, const std::string& option) {
    std::string home = option;
    if (home.empty()) home = env.get_env("RKSERVER_HOME").value_or("");
    if (home.empty()) home = platform::executable_folder();
    return platform::without_trailing_slashes(std::move(home));
}

// Whether `word` is an option of the program or of ctl that takes a value,
// which may be "--" itself.
bool takes_value(const CLI::App& app, const CLI::App& ctl, const std::string& word) {
    // A lone "-" or any word not starting with '-' is never an option. The main command is asked
    // first, then ctl, and the first that knows the word decides. A flag such as --headless
    // expects no items, so a "--" after it still ends the options, while after --password-file the
    // "--" is that option's value.
    if (word.size() < 2 || word[0] != '-') return false;
    for (const CLI::App* scope : {&app, &ctl}) {
        const CLI::Option* option = scope->get_option_no_throw(word);
        if (option != nullptr) return option->get_items_expected_max() > 0;
    }
    return false;
}

// The words after the "--" that ends the options: operands of ctl however
// they begin. CLI11 hands a "--" that follows the first word of ctl back to
// the main command, which reads what comes after it as options again
// (`ctl user forbid -- -h` would show help), so they are taken off the
// command line before it parses.
std::vector<std::string> take_operands(const CLI::App& app, const CLI::App& ctl, int& argc,
                                       char** argv) {
    // Only the first "--" that is not an option's value counts; any later "--" is kept as an
    // operand. For `rkserver ctl user forbid -- -h`, "--" sits at 4 and "forbid" takes no value,
    // so the operands are {"-h"}. argc becomes 4, so CLI11 never sees the "--" or anything after
    // it.
    for (int at = 1; at < argc; ++at) {
        if (std::string_view(argv[at]) != "--" || takes_value(app, ctl, argv[at - 1])) continue;
        std::vector<std::string> operands(argv + at + 1, argv + argc);
        argc = at;
        return operands;
    }
    return {};
}

// The --timeout of ctl: seconds, fractions allowed, from a millisecond to an hour.
std::string check_timeout(const std::string& text) {
    // The whole text must parse as a number, so "5s" and "" are refused. "nan" fails both
    // comparisons and "inf" exceeds 3600, so both are refused too. An empty string tells CLI11's
    // check that the value is accepted.
    double seconds = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    const bool number = ec == std::errc() && end == text.data() + text.size();
    if (number && seconds >= 0.001 && seconds <= 3600) return {};
    return "the timeout is a number of seconds from 0.001 to 3600, not " + text;
}

// Checks the words, adds the password, and sends the command to a running server. When none
// answers, it runs the command in-process on the home's files and saves them afterwards.
int run_ctl_command(platform::Env& env, const std::string& home, std::vector<std::string> words,
                    const std::string& password_file, bool adopt_folder, double timeout_seconds) {
    if (words.empty()) {
        std::fprintf(stderr, "rkserver: ctl needs a command\n%s", shell::ctl_usage().c_str());
        return shell::kExitUsage;
    }
    // The flag's own word, given as an operand after `--`, is no command.
    if (words.front() == shell::kAdoptFolderWord) {
        std::fprintf(stderr, "rkserver: unknown command: %s\n", words.front().c_str());
        return shell::kExitUsage;
    }
    if (std::any_of(words.begin(), words.end(), [](const auto& w) { return w.empty(); })) {
        std::fprintf(stderr, "rkserver: ctl takes no empty arguments\n");
        return shell::kExitUsage;
    }
    // The password is asked for before the adopt word goes in front. Both ctl_needs_password and
    // the first-word check above therefore see only the operator's own words, and the password
    // stays the last word.
    if (shell::ctl_needs_password(words)) {
        const auto read = shell::read_new_password(env, password_file, platform::read_secret);
        if (!read.password) {
            std::fprintf(stderr, "rkserver: %s\n", read.refusal.c_str());
            return shell::kExitUsage;
        }
        words.push_back(*read.password);
    }
    if (adopt_folder) words.insert(words.begin(), std::string(shell::kAdoptFolderWord));
    // Rounds to the nearest millisecond; for example 2.5 becomes 2500 ms and 0.001 becomes 1 ms.
    const auto timeout = std::chrono::round<std::chrono::milliseconds>(
        std::chrono::duration<double>(timeout_seconds));
    auto result = shell::ask_running_server(home, words, timeout);
    // The lock is held by `lock` until this block ends, covering open, the command and shut_down.
    // If the lock cannot be taken, another process holds the home, and the command is not run.
    if (!result) {
        // No server answers: change the files directly, holding the lock so
        // that no server starts meanwhile.
        std::error_code ec;
        const auto lock = env.lock(platform::join_path(home, platform::kInstanceLockName), ec);
        if (!lock) {
            std::fprintf(stderr,
                         "rkserver: a server runs on %s but its control socket does not answer\n",
                         home.c_str());
            return shell::kExitFailed;
        }
        core::ServerOptions options;
        options.home = home;
        core::Server server(options);
        const auto report = server.open();
        // A report message is only printed; the command still runs on whatever open produced.
        if (!report.message.empty()) std::fprintf(stderr, "rkserver: %s\n", report.message.c_str());
        result = shell::run_ctl(server, words);
        const auto saved = server.shut_down();
        // A failed save replaces only a successful result, so a command that already failed keeps
        // its own status and output.
        if (!saved.ok() && result->status == shell::kExitOk) {
            result = shell::CtlResult{shell::kExitFailed,
                                      "could not save: " + saved.status.to_string() + "\n"};
        }
    }
    // The output goes to stdout on success and to stderr otherwise; the status becomes the
    // process's exit status.
    std::fputs(result->output.c_str(), result->status == shell::kExitOk ? stdout : stderr);
    return result->status;
}

}  // namespace

int main(int argc, char** argv) {
    platform::Env& env = platform::Env::host();

    CLI::App app{"rkserver: keeps game saves for a group of users and serves them to clients"};
    std::string home_option;
    std::optional<std::uint16_t> port;
    bool headless = false;
    std::string log_level = "info";
    app.add_option("--home", home_option, "folder holding the accounts and the users' saves");
    app.add_option("--port", port, "listen on this port for this run (0 = any free port)");
    app.add_flag("--headless", headless, "run without windows even when a display is there");
    app.add_option("--log-level", log_level, "trace, debug, info, warn, error or off")
        ->check([](const std::string& level) {
            return shell::valid_log_level(level) ? std::string() : "unknown log level " + level;
        });
    app.set_version_flag("--version", std::string("rkserver ") + shell::kVersionText);
    std::vector<std::string> ctl_words;
    std::string password_file;
    double ctl_timeout = 5;
    auto* ctl =
        app.add_subcommand("ctl", "change a server's accounts and settings without windows");
    ctl->add_option("command", ctl_words, "the command and its arguments");
    ctl->add_option("--password-file", password_file, "read the password from this file");
    bool adopt_folder = false;
    ctl->add_flag(std::string(shell::kAdoptFolderWord), adopt_folder,
                  "user add: give the new account the saves of a folder of its name");
    ctl->add_option("--timeout", ctl_timeout,
                    "seconds to wait for a running server's answer (default 5)")
        ->check(check_timeout);
    ctl->footer(shell::ctl_usage());
    // The operands must be taken before parsing, since parse reads argv only up to the shortened
    // argc.
    const std::vector<std::string> operands = take_operands(app, *ctl, argc, argv);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        // app.exit prints the help or version text and returns the exit status CLI11 gives for it.
        return app.exit(e);  // --help and --version, on stdout
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "rkserver: %s\n", e.what());
        return shell::kExitUsage;
    }
    // Words after "--" belong only to ctl; without ctl they would be silently dropped.
    if (!operands.empty() && !ctl->parsed()) {
        std::fprintf(stderr, "rkserver: only ctl takes words after --\n");
        return shell::kExitUsage;
    }
    // Operands follow the words CLI11 collected before the "--", so `ctl user -- -x` gives
    // {"user", "-x"}.
    ctl_words.insert(ctl_words.end(), operands.begin(), operands.end());

    shell::set_up_logging(log_level, env.get_env("JOURNAL_STREAM").has_value());

    const std::string home = choose_home(env, home_option);
    // ctl returns here, before make_folders and the instance lock. It neither creates the home nor
    // holds the lock while a running server is being asked.
    if (ctl->parsed()) {
        return run_ctl_command(env, home, ctl_words, password_file, adopt_folder, ctl_timeout);
    }
    // make_folders yields a value that tests true when the folders cannot be made.
    if (platform::make_folders(env, home)) {
        spdlog::error("cannot use {} as the home folder", home);
        return shell::kExitFailed;
    }
    std::error_code ec;
    // `lock` lives until main returns, so the home stays held for as long as the server runs, with
    // or without windows.
    const auto lock = env.lock(platform::join_path(home, platform::kInstanceLockName), ec);
    if (!lock) {
        spdlog::error("already running: another rkserver uses {} ({})", home, ec.message());
        return shell::kExitAlreadyRunning;
    }
    spdlog::info("starting {} with home {}", shell::kVersionText, home);
    // Before the server starts its threads, so that only this one takes the
    // stop signals.
    platform::StopSignals signals;

    core::Server server({.home = home, .port = port});
    if (shell::windows_possible(headless)) return shell::run_gui(server, home, signals, argc, argv);
    return shell::run_headless(server, home, signals);
}
