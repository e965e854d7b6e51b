// An account's storage folder: the entry of the home folder named after the
// account, found as a logon finds it (the exact name, else the first entry,
// in byte order, equal to it ignoring ASCII letter case). What the home holds
// under a name decides whether a new account may take that name, where a
// renamed account's saves go and what a deletion removes.
// Blocks on the disk; safe on any thread (it keeps no state).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/env.h"

namespace rk::accounts {

// What the home holds under a name an account would be stored by.
struct HomeEntry {
    // Nullopt: nothing of that name, in any letter case (or it could not be
    // told, see `error`).
    std::optional<platform::DirEntry> entry;
    // The home could not be looked at: whether the name is free is unknown.
    std::error_code error;
};

// The entry of `home` that the account name `name`, as it will be stored
// (its first 15 bytes), would find. A folder without an account holds
// someone's saves: an account given that name would be given them too.
HomeEntry find_home_entry(platform::Env& env, const std::string& home, std::string_view name);

// What a rename of an account does to the home.
struct FolderMove {
    enum class Plan {
        none,    // no folder to move (none, not a folder, or not the account's alone)
        move,    // `from` is to be renamed to `to`
        taken,   // the home holds `in_the_way` under the new name: refused
        unknown  // the home could not be looked at (`error`): refused
    };
    Plan plan = Plan::none;
    std::string from;  // host paths, for move
    std::string to;
    std::string in_the_way;  // the entry's name, for taken
    std::error_code error;   // for unknown
};

// How the storage folder of `old_name` follows its account to `new_name`
// (both as stored). Nothing is touched. The folder goes to the exact new
// spelling, so that a rename in another letter case moves it too. An entry
// of the new name in any letter case other than that folder itself refuses
// the rename. Without an old name (the folder is not the account's alone, or
// there is none) only the new name is checked. A file or link under the old
// name is no storage folder and is left where it is.
FolderMove plan_folder_move(platform::Env& env, const std::string& home,
                            std::optional<std::string_view> old_name, std::string_view new_name);

// What became of the storage folder of a removed account.
enum class FolderOutcome {
    deleted,       // the folder and everything in it are gone
    absent,        // there was none
    shared,        // another account's name folds to the same folder: kept for it
    refused,       // the name could reach beyond one folder of the home folder
    not_a_folder,  // a file or a link has that name: left alone
    incomplete,    // some items could not be deleted; they and their folders stay
    unreachable,   // the home folder could not be looked at; nothing was touched
};

// What became of the folder, in a few words for the operator.
std::string_view describe(FolderOutcome outcome);

// Deletes the storage folder of `name` (found as a logon finds it) with
// everything in it, without following links. Whether another account still
// uses it is the caller's to judge first. Blocks for as long as the folder
// takes.
FolderOutcome remove_storage_folder(platform::Env& env, const std::string& home,
                                    std::string_view name);

}  // namespace rk::accounts
