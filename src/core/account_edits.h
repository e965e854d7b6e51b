// What the operator's edits of the accounts and settings take and give
// back: copies of the accounts, each with the stamp an edit names it by,
// and results as values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "accounts/account_store.h"
#include "accounts/storage_folder.h"

namespace rk::core {

// One account as the operator saw it. An edit names it by `ref`, and is
// refused when the account changed or went since.
struct AccountView {
    accounts::AccountStamp ref;
    accounts::Account account;
};

struct AccountList {
    std::uint64_t version = 0;  // the accounts' revision these copies show
    std::vector<AccountView> accounts;
};

// Whether an edit is written at once or left for a later save.
enum class Save {
    now,    // the call returns once the account file is written, with the result
    later,  // the change stays unsaved until save_accounts() or the exit
};

enum class EditStatus {
    done,
    stale,              // the account changed or went since it was seen: nothing was done
    invalid_name,       // the name as stored could not be a user's folder
    name_taken,         // another account has that name, ASCII letter case ignored
    name_too_long,      // more than the 15 bytes a name is stored in: nothing was done
    password_too_long,  // more than the 15 bytes a password is stored in: nothing was done
    // The home holds an entry of that name, in some letter case, that is no
    // folder of this account's: a folder without an account holds someone's
    // saves. Nothing was done.
    folder_taken,
    failed,     // the disk refused (a look, a move, the save); nothing was changed
    not_saved,  // done, but the account file could not be written
};

// What a new account does about an entry of its name already in the home.
enum class ExistingFolder {
    refuse,  // it is not added
    adopt,   // the operator's choice: the new account gets that folder's saves
};

struct EditResult {
    EditStatus status = EditStatus::done;
    std::string message;                 // what went wrong, for the operator; empty when done
    std::optional<AccountView> account;  // as it is now; none once deleted, or when stale
    // What a deletion did to the account's storage folder.
    accounts::FolderOutcome folder = accounts::FolderOutcome::absent;

    // The change is in force (written or not).
    bool applied() const { return status == EditStatus::done || status == EditStatus::not_saved; }
};

// The settings an operator changes; those left empty stay as they are.
struct SettingsChange {
    std::optional<std::uint16_t> bandwidth = std::nullopt;  // kByte/s, 0 = no limit
    std::optional<bool> allow_new_users = std::nullopt;
    std::optional<bool> serve_client_ini = std::nullopt;
    std::optional<std::string> system_password = std::nullopt;  // stored cut to 15 bytes
};

}  // namespace rk::core
