// The server as the shell, the command line and the tests see it: start and
// stop the service, read live state, edit the accounts and settings, run
// the maintenance jobs and the exit sequence. Owns the io thread that runs
// every connection.
// Safe for concurrent use: every call may come from any thread but the io
// thread itself.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "accounts/account_store.h"
#include "core/account_edits.h"
#include "core/client_limits.h"
#include "maintenance/conversion.h"
#include "maintenance/purge.h"
#include "platform/env.h"
#include "platform/input.h"
#include "support/tick_source.h"

namespace rk::core {

class Engine;

struct ServerOptions {
    std::string home;
    // Replaces the stored port for this run only; 0 picks any free port.
    std::optional<std::uint16_t> port;
    std::string address = "0.0.0.0";
    platform::Env* env = nullptr;  // the host's when null
    // A steady timer on the io thread when null. Tests pass a
    // support::ManualTickSource that outlives the server and move it on
    // through advance_clock().
    support::TickSource* ticks = nullptr;
    // The display named by $DISPLAY when empty.
    platform::InputOpener open_input = nullptr;
    // The folder of settings.conf; the user's configuration folder
    // ($XDG_CONFIG_HOME/rkserver) when empty.
    std::string settings_folder = {};
};

struct Snapshot {
    std::size_t connections = 0;
    bool transmitting = false;
    bool listening = false;
    std::uint16_t port = 0;
    // Changes with every change of the accounts.
    std::uint64_t accounts_version = 0;
    // What the operator should see to: why client account creation was
    // turned off at start (AccountStore::new_users_hold); empty when nothing.
    std::string warning;
};

class Server {
public:
    explicit Server(ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Loads the accounts and settings and starts the clock. The report says
    // what the account file held (a damaged one is set aside, not fatal).
    accounts::LoadReport open();

    // Listens on the stored port (or the override). On failure the service
    // stays stopped and the error says why.
    std::error_code start_service();
    void stop_service();

    // The exit sequence: every connection closed, then the listener, then
    // the account file saved if anything changed. Returns the save's result.
    accounts::SaveResult shut_down();

    Snapshot snapshot() const;
    std::optional<asio::ip::tcp::endpoint> endpoint();

    // Copies of the accounts as they are now.
    AccountList account_list();
    // The account an operator means by `name`: exactly that name, else the
    // first of that name ignoring ASCII letter case.
    std::optional<AccountView> find_account(std::string_view name);
    // `listener` runs on the io thread after the accounts changed, whoever
    // changed them (an operator, a client creating its account); it must
    // not wait for the server. The id is for removing it; once the removal
    // returns, it is not called any more.
    std::uint64_t add_accounts_listener(std::function<void()> listener);
    void remove_accounts_listener(std::uint64_t id);

    // Account edits. A name or password longer than 15 bytes is refused;
    // names must be valid folder names, unique with ASCII letter case
    // ignored. An entry of the home of that name in any letter case is
    // refused as folder_taken unless `existing` says the new account adopts it.
    EditResult add_account(std::string_view name, std::string_view password, Save save,
                           ExistingFolder existing = ExistingFolder::refuse);
    // Adds prefix+"1", +"2" ..., whichever no account and no entry of the
    // home has yet, with no password.
    EditResult add_numbered_account(std::string_view prefix, Save save);
    // The storage folder moves with the account: home/<old> becomes
    // home/<new>, and sessions logged on under the old name are closed. An
    // entry of the new name in the home (any letter case, the account's own
    // folder aside) refuses it as folder_taken, a move that fails as failed,
    // the account unchanged. Written at once: a file naming the account by
    // its old name would leave its saves under a name no account has. When
    // that write fails, the folder moves back and the old name returns
    // (failed); where an account took the old name meanwhile, the rename
    // stays in force unsaved (not_saved).
    EditResult rename_account(const accounts::AccountStamp& ref, std::string_view new_name);
    EditResult set_account_password(const accounts::AccountStamp& ref, std::string_view password,
                                    Save save);
    EditResult set_account_forbidden(const accounts::AccountStamp& ref, bool forbidden, Save save);
    // Takes the account out, closes its sessions and writes the account file
    // at once; only once the file no longer names the account is its storage
    // folder deleted (`folder` says what became of it). When the write fails
    // the account is put back as it was and the folder is left alone
    // (failed), so that no account is ever half deleted.
    EditResult delete_account(const accounts::AccountStamp& ref);

    // Accounts that share a storage folder with an earlier one, whose names
    // differ only in letter case: the later ones cannot log on until one of
    // each pair is renamed or deleted.
    std::vector<accounts::CaseTwin> case_twins();

    accounts::Settings settings();
    accounts::SaveResult change_settings(const SettingsChange& change, Save save);
    // The limits on what clients may ask, as they are in force.
    ClientLimits client_limits();
    // Puts `value` in force for `setting` at once and writes it into
    // settings.conf; why it could not be written, empty when it was.
    std::string set_client_limit(const LimitSetting& setting, std::uint32_t value);
    // Writes the account file when anything changed since it was last written.
    accounts::SaveResult save_accounts();
    bool unsaved_changes();
    // Old saves await conversion; clients get no answer until it is done.
    bool convert_pending();

    // For tests only: runs `task` with the account store on the io thread
    // and waits for its result.
    template <class Task>
    auto run_on_io_thread_for_test(Task task) {
        return run_on_io([&] { return task(*accounts_); });
    }

    // Maintenance jobs. Each runs on the calling thread (never the io
    // thread) while the service goes on, and reports its progress in
    // status(). Only one runs at a time: a second call while one runs
    // waits for it.
    maintenance::PurgeResult purge(int days);
    // Unpacks the old version's containers; when all went well the accounts
    // are saved, the legacy user file retired and client requests served
    // again.
    struct ConversionOutcome {
        maintenance::ConversionResult result;
        maintenance::FinishResult finish;  // empty unless the result was complete
    };
    ConversionOutcome convert();
    // The last progress a job reported; a searching step with no text
    // before any job ran.
    maintenance::Progress status() const;
    // Asks a running purge or conversion to stop at its next item (the
    // disk is left so that a later run carries on); for the exit.
    void stop_jobs() { jobs_stopping_ = true; }

    // A ManualTickSource in the options only: moves the clock on by `ms`,
    // running each tick on the io thread as its own event.
    void advance_clock(std::uint64_t ms);

    // The language chosen outside the program ("LangIndex"), if any.
    std::optional<std::int64_t> lang_index() const { return lang_index_; }

private:
    void post(std::function<void()> task);
    platform::RegistryStore registry() const;

    // Runs `task` on the io thread and waits for its result; whoever listens
    // hears of the account changes it made before the caller hears back.
    template <class Task>
    auto run_on_io(Task task) -> decltype(task()) {
        using Result = decltype(task());
        struct Publisher {
            Server& server;
            ~Publisher() { server.publish_account_changes(); }
        };
        std::packaged_task<Result()> job([this, &task]() -> Result {
            const Publisher publisher{*this};
            return task();
        });
        auto result = job.get_future();
        post(std::function<void()>([&job] { job(); }));
        return result.get();
    }
    void publish_account_changes();
    // For a rename whose save failed: the folder back to the old name, then
    // the name (AccountStore::undo_rename). io thread only.
    bool undo_rename(const accounts::AccountStamp& renamed, const std::string& old_name,
                     const std::string& new_name);
    // An account edit on the io thread: `edit` gets the store and the
    // index of the account `ref` names (none without a `ref`) and says how
    // it went; an account that changed or went is refused before `edit`
    // runs. With Save::now the result waits for the write.
    EditResult edit_account(
        const std::optional<accounts::AccountStamp>& ref, Save save,
        const std::function<EditResult(accounts::AccountStore&, std::optional<std::size_t>)>& edit);
    // Asks for a write of the account file; `also` runs on the io thread
    // with the result before the future gets it. io thread only.
    std::future<accounts::SaveResult> request_save(
        std::function<void(const accounts::SaveResult&)> also = {});

    ServerOptions options_;
    platform::Env& env_;
    asio::io_context io_;
    std::unique_ptr<support::TickSource> steady_ticks_;  // when the options name none
    support::TickSource* ticks_;
    std::unique_ptr<accounts::AccountStore> accounts_;
    std::unique_ptr<Engine> engine_;
    std::thread thread_;
    std::optional<std::int64_t> lang_index_;
    // The store's new_users_hold as last published, for snapshot().
    mutable std::mutex warning_mutex_;
    std::string warning_;

    maintenance::JobControl job_control();
    std::mutex job_mutex_;  // one maintenance job at a time
    std::atomic<bool> jobs_stopping_{false};
    mutable std::mutex status_mutex_;
    maintenance::Progress status_;
};

}  // namespace rk::core
