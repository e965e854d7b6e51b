/*
 * Answers three questions about an account's storage folder in the home folder: what entry a name
 * finds there, how a renamed account's folder should follow it, and how a removed account's folder
 * is deleted. find_home_entry turns the name into its stored form and refuses any name that is not
 * a plain entry name before looking it up ignoring ASCII case. plan_folder_move calls
 * find_home_entry for the old name and again for the new name, and decides the plan without
 * touching the disk. remove_storage_folder hands the work to support::remove_child_folder and maps
 * that result through folder_outcome. Nothing here keeps state between calls.
 */
#include "accounts/storage_folder.h"

#include "accounts/account_file.h"
#include "accounts/account_store.h"
#include "platform/host_path.h"
#include "platform/names.h"
#include "support/folder_removal.h"

namespace rk::accounts {
namespace {

// An empty home means the current folder, so lookups and joined paths use "." instead.
std::string folder_of(const std::string& home) { return home.empty() ? std::string(".") : home; }

// Maps each support::FolderRemoval value to the FolderOutcome of the same meaning; unreachable,
// and any value outside the switch, end as FolderOutcome::unreachable.
FolderOutcome folder_outcome(support::FolderRemoval removal) {
    switch (removal) {
        case support::FolderRemoval::removed:
            return FolderOutcome::deleted;
        case support::FolderRemoval::absent:
            return FolderOutcome::absent;
        case support::FolderRemoval::refused:
            return FolderOutcome::refused;
        case support::FolderRemoval::not_a_folder:
            return FolderOutcome::not_a_folder;
        case support::FolderRemoval::incomplete:
            return FolderOutcome::incomplete;
        case support::FolderRemoval::unreachable:
            break;
    }
    return FolderOutcome::unreachable;
}

// A refused plan that carries the lookup's error, so callers can tell "cannot tell" apart from
// "taken".
FolderMove cannot_look(std::error_code error) {
    FolderMove move;
    move.plan = FolderMove::Plan::unknown;
    move.error = error;
    return move;
}

}  // namespace

HomeEntry find_home_entry(platform::Env& env, const std::string& home, std::string_view name) {
    const std::string_view stored = stored_form(name);
    // A name that could reach past one entry of the home names none of them.
    if (!support::is_plain_entry_name(stored)) return {};
    const platform::EntryLookup found =
        platform::find_entry_ignoring_case(env, folder_of(home), stored);
    // A failed stat or a failed listing both come back as an error with no entry, so the caller
    // treats the name's freedom as unknown.
    if (found.stat_error) return {std::nullopt, found.stat_error};
    // Without the listing another spelling may be there unseen.
    if (found.list_error) return {std::nullopt, found.list_error};
    return {found.entry, {}};
}

FolderMove plan_folder_move(platform::Env& env, const std::string& home,
                            std::optional<std::string_view> old_name, std::string_view new_name) {
    // Stays empty when there is no old name, when the old name is invalid, or when the entry found
    // is a file or link rather than a directory; then only the new name is checked.
    std::optional<platform::DirEntry> own;
    // A name from an old file that cannot be a folder never had one.
    if (old_name && valid_account_name(*old_name)) {
        HomeEntry found = find_home_entry(env, home, *old_name);
        if (found.error) return cannot_look(found.error);
        if (found.entry && found.entry->type == platform::EntryType::directory) {
            own = std::move(found.entry);
        }
    }
    const HomeEntry target = find_home_entry(env, home, new_name);
    if (target.error) return cannot_look(target.error);
    FolderMove move;
    // Take an account "Bob" whose folder is "bob". A rename to "BOB" finds "bob" again, which is
    // its own folder, so the rename is not refused. A rename to "Alice" while "alice" exists is
    // refused, and in_the_way is set to "alice".
    if (target.entry && (!own || target.entry->name != own->name)) {
        move.plan = FolderMove::Plan::taken;
        move.in_the_way = target.entry->name;
        return move;
    }
    const std::string_view stored = stored_form(new_name);
    // When the folder already has the exact new spelling, the plan stays none. In the "bob" to
    // "BOB" case it becomes a move from home/bob to home/BOB.
    if (own && own->name != stored) {
        move.plan = FolderMove::Plan::move;
        move.from = platform::join_path(folder_of(home), own->name);
        move.to = platform::join_path(folder_of(home), stored);
    }
    return move;
}

std::string_view describe(FolderOutcome outcome) {
    switch (outcome) {
        case FolderOutcome::deleted:
            return "its storage folder was deleted";
        case FolderOutcome::absent:
            return "it had no storage folder";
        case FolderOutcome::shared:
            return "its storage folder was kept: another account uses it";
        case FolderOutcome::refused:
            return "its storage folder was left alone: the name reaches outside";
        case FolderOutcome::not_a_folder:
            return "what has its name is no folder and was left alone";
        case FolderOutcome::incomplete:
            return "some of its storage could not be deleted";
        case FolderOutcome::unreachable:
            return "its storage folder could not be looked at";
    }
    // Reached only for a value outside the enum.
    return "";
}

FolderOutcome remove_storage_folder(platform::Env& env, const std::string& home,
                                    std::string_view name) {
    return folder_outcome(support::remove_child_folder(env, home, name));
}

}  // namespace rk::accounts
