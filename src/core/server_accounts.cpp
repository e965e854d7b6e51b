// The operator's side of Server: copies of the accounts, edits of them and
// of the settings, each checked against the account as the operator saw it.
#include "core/engine.h"
#include "core/server.h"

namespace rk::core {
namespace {

// Pairs the stamp and the account kept at the same position in the store's two parallel sequences;
// `index` must be valid for both, and the callers here take it from the store in the same
// io-thread run.
AccountView view_of(const accounts::AccountStore& store, std::size_t index) {
    return {store.stamps()[index], store.accounts()[index]};
}

// Refused rather than cut: the text stored would not be the one typed.
std::string too_long_message(const std::string& what) {
    // Builds the refusal text for a name or password longer than accounts::kFieldTextMax bytes,
    // with `what` naming which one, e.g. "name" gives "that name is longer than the ... bytes an
    // account file keeps; nothing was changed".
    return "that " + what + " is longer than the " + std::to_string(accounts::kFieldTextMax) +
           " bytes an account file keeps; nothing was changed";
}

// Gives each refusal the fixed message the operator sees. The statuses that fall through (done,
// folder_taken, failed, not_saved) get an empty message here, because their results either need
// none or are built elsewhere with their own text, as folder_in_the_way, failed and edit_account
// do. The trailing return also covers a value the switch does not name.
EditResult refused(EditStatus status) {
    switch (status) {
        case EditStatus::stale:
            return {
                status, "the account was changed or deleted meanwhile; nothing was done", {}, {}};
        case EditStatus::invalid_name:
            return {status, "that name cannot be an account's folder", {}, {}};
        case EditStatus::name_taken:
            return {status, "another account has that name", {}, {}};
        case EditStatus::name_too_long:
            return {status, too_long_message("name"), {}, {}};
        case EditStatus::password_too_long:
            return {status, too_long_message("password"), {}, {}};
        case EditStatus::done:
        case EditStatus::folder_taken:
        case EditStatus::failed:
        case EditStatus::not_saved:
            break;
    }
    return {status, {}, {}, {}};
}

// The result of an edit of the account at `index`.
EditResult outcome(const accounts::AccountStore& store, accounts::EditOutcome edit,
                   std::optional<std::size_t> index) {
    // Maps the store's outcome onto the operator's status. Only done carries a view, and only when
    // an index is known; not_found is reported as stale, since the account the operator saw is
    // gone, and a value the switch does not name is treated the same way.
    switch (edit) {
        case accounts::EditOutcome::done:
            return {EditStatus::done,
                    {},
                    index ? std::optional(view_of(store, *index)) : std::nullopt,
                    {}};
        case accounts::EditOutcome::not_found:
            return refused(EditStatus::stale);
        case accounts::EditOutcome::invalid_name:
            return refused(EditStatus::invalid_name);
        case accounts::EditOutcome::name_taken:
            return refused(EditStatus::name_taken);
        case accounts::EditOutcome::name_too_long:
            return refused(EditStatus::name_too_long);
        case accounts::EditOutcome::password_too_long:
            return refused(EditStatus::password_too_long);
    }
    return refused(EditStatus::stale);
}

// The result of appending an account.
EditResult appended(const accounts::AccountStore& store, accounts::EditOutcome added) {
    // On success the new account is taken to be the last one, so the view is of `size() - 1`; this
    // relies on add appending. A refusal passes no index, so no view is attached.
    const bool done = added == accounts::EditOutcome::done;
    return outcome(store, added, done ? std::optional(store.accounts().size() - 1) : std::nullopt);
}

// A failure whose text the caller writes; it carries no account view and no folder outcome.
EditResult failed(std::string why) { return {EditStatus::failed, std::move(why), {}, {}}; }

// The prefix the rename and delete paths share when the save behind their future fails.
std::string not_written(const accounts::SaveResult& written) {
    return "the account file could not be saved: " + written.status.to_string();
}

// The refusal used both when adding and when renaming onto a name whose folder is already in the
// home; `entry` is the name as the home lists it, and it is what the operator sees in the message.
EditResult folder_in_the_way(const std::string& entry) {
    return {EditStatus::folder_taken,
            "the home already holds " + entry + ", which may be someone's saves; nothing was done",
            {},
            {}};
}

// Why an account of `name` may not be added although no account has the
// name; nullopt when it may.
std::optional<EditResult> home_refusal(platform::Env& env, const std::string& home,
                                       std::string_view name) {
    // An error while looking is a failure rather than a pass, so a home that cannot be read never
    // lets an account be added over folders nobody saw. A found entry refuses with that entry's
    // name.
    const accounts::HomeEntry found = accounts::find_home_entry(env, home, name);
    if (found.error) {
        return failed("cannot tell whether the home holds a folder of that name: " +
                      found.error.message());
    }
    if (found.entry) return folder_in_the_way(found.entry->name);
    return std::nullopt;
}

EditResult add_in_home(accounts::AccountStore& store, platform::Env& env, const std::string& home,
                       std::string_view name, std::string_view password, ExistingFolder existing) {
    // The account's own checks first: an account's name is reported as
    // taken by it, not by its folder.
    if (const auto allowed = store.can_add(name); allowed != accounts::EditOutcome::done) {
        return appended(store, allowed);
    }
    // Adopt skips the home check, so a folder of that name already in the home goes to the new
    // account.
    if (existing == ExistingFolder::refuse) {
        if (auto refusal = home_refusal(env, home, name)) return *refusal;
    }
    // add's own outcome is reported as it is, so a refusal from add still reaches the operator.
    return appended(store, store.add(name, password));
}

// Finds an account by the id in its stamp rather than by position. The rename's save callback uses
// it after undo_rename, where the index found earlier is not relied on.
std::optional<AccountView> view_of_id(const accounts::AccountStore& store, std::uint64_t id) {
    for (std::size_t i = 0; i < store.stamps().size(); ++i) {
        if (store.stamps()[i].id == id) return view_of(store, i);
    }
    return std::nullopt;
}

}  // namespace

// Builds the whole list, revision included, in one run on the io thread, so the views and the
// revision describe the same state of the store.
AccountList Server::account_list() {
    return run_on_io([this] {
        AccountList list{accounts_->revision(), {}};
        list.accounts.reserve(accounts_->accounts().size());
        for (std::size_t i = 0; i < accounts_->accounts().size(); ++i) {
            list.accounts.push_back(view_of(*accounts_, i));
        }
        return list;
    });
}

// Looks the name up with the store's locate. The view's stamp is what later edits take as `ref`.
std::optional<AccountView> Server::find_account(std::string_view name) {
    return run_on_io([&]() -> std::optional<AccountView> {
        const auto index = accounts_->locate(name);
        if (!index) return std::nullopt;
        return view_of(*accounts_, *index);
    });
}

// The engine keeps the listener; the returned id is what remove_accounts_listener takes.
std::uint64_t Server::add_accounts_listener(std::function<void()> listener) {
    return run_on_io([&] { return engine_->add_accounts_listener(std::move(listener)); });
}

void Server::remove_accounts_listener(std::uint64_t id) {
    run_on_io([&] { engine_->remove_accounts_listener(id); });
}

// The shared frame of the edits that take a Save. With a `ref`, the account must still match the
// stamp the operator saw, or nothing runs and stale is returned; without one, as for adds, `edit`
// gets no index. A save is asked for only when the edit applied, the caller wants it now and the
// store reports a change, so an edit that changes nothing writes nothing.
EditResult Server::edit_account(
    const std::optional<accounts::AccountStamp>& ref, Save save,
    const std::function<EditResult(accounts::AccountStore&, std::optional<std::size_t>)>& edit) {
    std::future<accounts::SaveResult> saved;
    EditResult result = run_on_io([&] {
        std::optional<std::size_t> index;
        if (ref) {
            index = accounts_->find_unchanged(*ref);
            if (!index) return refused(EditStatus::stale);
        }
        EditResult edited = edit(*accounts_, index);
        if (edited.applied() && save == Save::now && accounts_->modified()) saved = request_save();
        return edited;
    });
    // The save is waited for after run_on_io has returned, off the io thread. A failed save leaves
    // the edit in the store and its view in the result, but turns the status into not_saved with
    // the save's reason.
    if (saved.valid()) {
        if (const auto written = saved.get(); !written.ok()) {
            result.status = EditStatus::not_saved;
            result.message = "the account file could not be saved: " + written.status.to_string();
        }
    }
    return result;
}

// `existing` decides whether a folder of that name already in the home refuses the add or is taken
// over.
EditResult Server::add_account(std::string_view name, std::string_view password, Save save,
                               ExistingFolder existing) {
    return edit_account(std::nullopt, save, [&](accounts::AccountStore& store, auto) {
        return add_in_home(store, env_, options_.home, name, password, existing);
    });
}

// Picks a fresh name from `prefix` with the store's new_user_name. Its predicate here answers true
// for a candidate when the home holds an entry of that name or cannot be looked at. The name is
// then added with an empty password and with existing folders refused.
EditResult Server::add_numbered_account(std::string_view prefix, Save save) {
    return edit_account(std::nullopt, save, [&](accounts::AccountStore& store, auto) {
        // A number whose folder is there belongs to saves of an account
        // that went; a look that fails leaves the number to add's refusal.
        const std::string name = store.new_user_name(prefix, [this](const std::string& candidate) {
            const accounts::HomeEntry found =
                accounts::find_home_entry(env_, options_.home, candidate);
            return found.entry || found.error;
        });
        return add_in_home(store, env_, options_.home, name, "", ExistingFolder::refuse);
    });
}

// Works in a fixed order: check the stamp and the store's rules, check the home, close the user's
// sessions, move the folder, rename in the store, then save. A refusal before the sessions are
// closed leaves everything as it was. This edit always saves, and when the save fails the callback
// tries to undo both the rename and the move.
EditResult Server::rename_account(const accounts::AccountStamp& ref, std::string_view new_name) {
    std::future<accounts::SaveResult> saved;
    // Set on the io thread before `saved` is ready.
    bool undone = false;
    std::optional<AccountView> after_undo;
    EditResult result = run_on_io([&] {
        const auto index = accounts_->find_unchanged(ref);
        if (!index) return refused(EditStatus::stale);
        if (const auto allowed = accounts_->can_rename(*index, new_name);
            allowed != accounts::EditOutcome::done) {
            return outcome(*accounts_, allowed, index);
        }
        const std::string old_name = accounts_->accounts()[*index].name;
        // can_rename refused anything longer than a name is stored in.
        const std::string stored(new_name);
        // The names are compared byte for byte, so a change of letter case alone still goes
        // through the folder plan. An identical name returns done with nothing moved or saved.
        if (stored == old_name) return outcome(*accounts_, accounts::EditOutcome::done, index);
        // A folder another account's name also finds stays with that one.
        const bool shared = accounts_->name_taken_by_other(old_name, index);
        const accounts::FolderMove move = accounts::plan_folder_move(
            env_, options_.home, shared ? std::nullopt : std::optional<std::string_view>(old_name),
            stored);
        // taken and unknown both stop before anything has changed: no session is closed and the
        // store is untouched.
        if (move.plan == accounts::FolderMove::Plan::taken)
            return folder_in_the_way(move.in_the_way);
        if (move.plan == accounts::FolderMove::Plan::unknown) {
            return failed("the home could not be looked at: " + move.error.message() +
                          "; nothing was changed");
        }
        // Before the move: a write after it would make the old folder again.
        engine_->close_sessions_of(old_name, "account " + old_name + " renamed");
        // Only a move plan touches the disk; any other plan that gets this far renames in the
        // store alone. A failed move returns before the store changes, but the sessions closed
        // above stay closed.
        if (move.plan == accounts::FolderMove::Plan::move) {
            if (const std::error_code ec = env_.rename(move.from, move.to)) {
                return failed("its storage folder could not be moved (" + ec.message() +
                              "); nothing was changed");
            }
        }
        accounts_->rename(*index, stored);
        // The stamp is read after the rename, so the undo in the callback is matched against the
        // account as renamed.
        const accounts::AccountStamp renamed = accounts_->stamps()[*index];
        // The callback runs before the future is ready, so `undone` and `after_undo`, captured by
        // reference, are set by the time get() returns below. It publishes the changes whatever
        // undo_rename returned.
        saved = request_save([this, renamed, old_name, stored, &undone,
                              &after_undo](const accounts::SaveResult& written) {
            if (written.ok()) return;
            undone = undo_rename(renamed, old_name, stored);
            if (undone) after_undo = view_of_id(*accounts_, renamed.id);
            publish_account_changes();
        });
        return outcome(*accounts_, accounts::EditOutcome::done, index);
    });
    // No future means an early return: refused, unchanged, or failed before the store was changed.
    if (!saved.valid()) return result;
    if (const auto written = saved.get(); !written.ok()) {
        // Undone means the store and the folder carry the old name again, so the edit is reported
        // as failed, with the restored view rather than the renamed one.
        if (undone) {
            result =
                failed(not_written(written) + "; the account keeps its old name and its folder");
            result.account = after_undo;
        } else {
            // An account took the old name meanwhile: the folder stays with
            // the renamed one, and the next save writes both.
            result.status = EditStatus::not_saved;
            result.message = not_written(written);
        }
    }
    return result;
}

// Hands the store a step that puts the folder back. The step returns true when the folder is where
// the old name finds it, and the store's undo_rename decides what follows from false.
bool Server::undo_rename(const accounts::AccountStamp& renamed, const std::string& old_name,
                         const std::string& new_name) {
    return accounts_->undo_rename(renamed, old_name, [&] {
        // The old folder was another account's as well and never moved.
        if (accounts_->name_taken_by_other(old_name, std::nullopt)) return true;
        const accounts::FolderMove back =
            accounts::plan_folder_move(env_, options_.home, new_name, old_name);
        // A folder in the way of the old name, or a home that cannot be looked at, leaves the
        // folder under the new name and answers false.
        if (back.plan == accounts::FolderMove::Plan::taken ||
            back.plan == accounts::FolderMove::Plan::unknown) {
            return false;
        }
        // Sessions under the new name are closed before the move back, as they were before the
        // rename's move.
        engine_->close_sessions_of(new_name, "account " + new_name + " renamed back");
        // A plan of none needs no move; otherwise an empty error code from env_.rename means the
        // move worked.
        return back.plan == accounts::FolderMove::Plan::none || !env_.rename(back.from, back.to);
    });
}

// `ref` is not optional here, so edit_account either finds an index or returns stale before `edit`
// runs; the dereference of `index` relies on that.
EditResult Server::set_account_password(const accounts::AccountStamp& ref,
                                        std::string_view password, Save save) {
    return edit_account(ref, save,
                        [&](accounts::AccountStore& store, std::optional<std::size_t> index) {
                            return outcome(store, store.set_password(*index, password), index);
                        });
}

EditResult Server::set_account_forbidden(const accounts::AccountStamp& ref, bool forbidden,
                                         Save save) {
    return edit_account(ref, save,
                        [&](accounts::AccountStore& store, std::optional<std::size_t> index) {
                            return outcome(store, store.set_forbidden(*index, forbidden), index);
                        });
}

// Removes the account from the store at once and closes its sessions, then saves. The folder is
// dealt with only after the file is written; on a failed save the callback tries put_back, and the
// disk is left as it was either way.
EditResult Server::delete_account(const accounts::AccountStamp& ref) {
    std::future<accounts::SaveResult> saved;
    std::optional<accounts::RemovedAccount> removed;
    // Set on the io thread before `saved` is ready.
    bool put_back = false;
    bool shared = false;
    const EditResult result = run_on_io([&] {
        const auto index = accounts_->find_unchanged(ref);
        if (!index) return refused(EditStatus::stale);
        removed = accounts_->remove(*index);
        const std::string& name = removed->account.name;
        // A deleted user must not write on, nor into a folder about to go.
        engine_->close_sessions_of(name, "account " + name + " deleted");
        // The callback runs on the io thread before the future is ready. `removed` is a local of
        // this call, captured by reference, and it lives on because get() below waits for the
        // callback.
        saved =
            request_save([this, &removed, &put_back, &shared](const accounts::SaveResult& written) {
                if (written.ok()) {
                    // Accounts read from older files may share a name in another
                    // letter case, and a logon of either finds the same folder.
                    shared = accounts_->name_taken_by_other(removed->account.name, std::nullopt);
                    return;
                }
                put_back = accounts_->put_back(*removed);
                publish_account_changes();
            });
        return EditResult{};
    });
    // An invalid future means the stamp no longer matched and nothing was removed.
    if (!saved.valid()) return result;
    if (const auto written = saved.get(); !written.ok()) {
        if (put_back) {
            return failed(not_written(written) +
                          "; the account was kept, and its storage folder left alone");
        }
        // An account took the name meanwhile: the deletion stands unsaved,
        // and the folder waits for the operator.
        return {EditStatus::not_saved,
                not_written(written) + "; its storage folder was left alone",
                {},
                accounts::FolderOutcome::absent};
    }
    // The file no longer names the account: its saves may go. On this
    // thread, not the io thread, for as long as the folder takes.
    EditResult done = result;
    // While another account's name still finds the folder, it is kept and reported as shared
    // instead of removed.
    done.folder = shared
                      ? accounts::FolderOutcome::shared
                      : accounts::remove_storage_folder(env_, options_.home, removed->account.name);
    return done;
}

accounts::Settings Server::settings() {
    return run_on_io([this] { return accounts_->settings(); });
}

// Applies only the fields the change sets, all in one io-thread run, and saves only when asked and
// the store reports a change. Without a save, a default SaveResult is returned.
accounts::SaveResult Server::change_settings(const SettingsChange& change, Save save) {
    std::future<accounts::SaveResult> saved;
    run_on_io([&] {
        if (change.bandwidth) accounts_->set_bandwidth(*change.bandwidth);
        if (change.allow_new_users) accounts_->set_allow_new_users(*change.allow_new_users);
        if (change.serve_client_ini) accounts_->set_serve_client_ini(*change.serve_client_ini);
        if (change.system_password) accounts_->set_system_password(*change.system_password);
        if (save == Save::now && accounts_->modified()) saved = request_save();
    });
    return saved.valid() ? saved.get() : accounts::SaveResult{};
}

// An empty change alters nothing, so this writes the file only when earlier edits left the store
// modified.
accounts::SaveResult Server::save_accounts() { return change_settings({}, Save::now); }

std::vector<accounts::CaseTwin> Server::case_twins() {
    return run_on_io([this] { return accounts_->case_twins(); });
}

bool Server::unsaved_changes() {
    return run_on_io([this] { return accounts_->modified(); });
}

// While this is true, every session ignores the packets it receives.
bool Server::convert_pending() {
    return run_on_io([this] { return accounts_->convert_pending(); });
}

}  // namespace rk::core
