/*
 * Keeps the server settings and the account list in memory, loads them from the account file or
 * imports the legacy users file, and writes them back. Beside each account, stamps_ holds a stamp
 * made of a unique id and the revision of that account's last change. revision_ grows with every
 * change through touch, and saved_revision_ remembers the revision last written. Undo operations
 * (take_back, undo_rename, put_back) compare stamps to check that an account is unchanged and to
 * tell which accounts appeared later. When a file could not be read or moved aside, save_refusal_
 * holds a status that makes every later save fail instead of overwriting it. save runs
 * prepare_save, write_account_file and finish_save in that order.
 */
#include "accounts/account_store.h"

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <utility>

#include "platform/home_files.h"
#include "platform/host_path.h"
#include "platform/names.h"
#include "platform/small_file.h"

namespace rk::accounts {
namespace {

// A byte view over the string's own storage, valid only while the string lives unchanged.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
// Caps the numbered names set_file_aside tries before giving up.
constexpr int kMaxDamagedCopies = 1000;

using platform::equal_ignoring_ascii_case;

// Measured in bytes, the same unit as the stored field.
bool too_long(std::string_view text) { return text.size() > kFieldTextMax; }

bool starts_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace

// Rejects empty names, "." and "..", control bytes, DEL, '/', '\\' and ':'. It also rejects any
// home file name in any ASCII letter case and anything starting with the account file prefix.
// Bytes of 0x80 and above pass, so code-page names are allowed.
bool valid_account_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':') return false;
    }
    for (const std::string_view own : platform::kHomeFileNames) {
        if (equal_ignoring_ascii_case(name, own)) return false;
    }
    return !starts_ignoring_ascii_case(name, platform::kAccountFilePrefix);
}

AccountStore::AccountStore(platform::Env& env, std::string home)
    : env_(env), home_(std::move(home)) {}

std::string AccountStore::path_of(std::string_view name) const {
    // An empty home means the current directory.
    return platform::join_path(home_.empty() ? "." : home_, name);
}

std::string AccountStore::account_file_path() const { return path_of(platform::kAccountFileName); }

// Leaves revision_, next_id_, saved_revision_ and stamps_ alone; load rebuilds the stamps itself.
void AccountStore::reset() {
    settings_ = Settings{};
    accounts_.clear();
    convert_pending_ = false;
    save_refusal_ = {};
    new_users_hold_.clear();
}

// Without an index, only the store's revision moves. With one, that account's stamp is also
// raised, which find_unchanged and name_taken_since compare against.
void AccountStore::touch(std::optional<std::size_t> index) {
    ++revision_;
    if (index) stamps_[*index].revision = revision_;
}

void AccountStore::append(std::string_view name, std::string_view password) {
    // The password is cut to its stored form, but the name is kept as given: callers pass names
    // they have already checked or cut. New accounts start not forbidden.
    accounts_.push_back({std::string(name), std::string(stored_form(password)), false});
    // next_id_ is never reset, so ids stay unique across reloads. The 0 revision is replaced by
    // touch just below.
    stamps_.push_back({next_id_++, 0});
    touch(accounts_.size() - 1);
}

LoadReport AccountStore::load() {
    reset();
    LoadReport report = read_files();
    // Whatever was read is new to whoever looked before.
    ++revision_;
    stamps_.clear();
    for (std::size_t i = 0; i < accounts_.size(); ++i) stamps_.push_back({next_id_++, revision_});
    saved_revision_ = revision_;
    // Only damaged or unreadable files hold new users back; an old-version or fresh start does
    // not.
    if (report.status == LoadStatus::damaged || report.status == LoadStatus::unreadable) {
        hold_new_users(report);
    }
    return report;
}

void AccountStore::hold_new_users(LoadReport& report) {
    // The folders of the accounts that file held are still in the home; a
    // name a newcomer picks may be one of theirs in a spelling no check
    // foresees. The operator opens creation again once the accounts are back.
    settings_.allow_new_users = false;
    new_users_hold_ = "client account creation was turned off at start: " + report.message;
    report.message += "; client account creation is off until an operator turns it on";
    // Written with the next save, so that a restart keeps it off. A file
    // that may not be overwritten keeps this start's reason instead.
    if (save_refusal_.ok()) touch();
}

LoadReport AccountStore::read_files() {
    const std::string path = account_file_path();
    const platform::SmallFile read = platform::read_small_file(env_, path, kMaxImageBytes);
    // Only a missing file leads to the legacy import. Any other read error refuses saving, so the
    // unread file is never replaced.
    if (read.error == std::errc::no_such_file_or_directory) return import_legacy();
    if (read.error) {
        save_refusal_ = platform::IoStatus::from_error(
            read.error,
            std::string(platform::kAccountFileName) + " could not be read; it is not overwritten");
        return {LoadStatus::unreadable, "cannot read " + path + ": " + read.error.message() +
                                            "; starting with no accounts, saving disabled"};
    }
    // An oversized file is treated like a damaged one and moved aside.
    if (read.too_large) return set_damaged_file_aside("it is larger than any account file");

    DecodedImage decoded = decode_account_file(as_bytes(read.content));
    switch (decoded.status) {
        case DecodeStatus::ok:
            settings_ = std::move(decoded.image.settings);
            accounts_ = std::move(decoded.image.accounts);
            return {LoadStatus::loaded, {}, std::move(decoded.cut_fields)};
        case DecodeStatus::old_version:
            // Its accounts cannot be read, but they are not ours to destroy:
            // the file is kept aside before anything replaces it.
            return set_file_aside(LoadStatus::old_version, platform::kOldSuffix,
                                  path + " was written by a version this one cannot read (" +
                                      decoded.problem + "); ");
        case DecodeStatus::damaged:
            // Falls through to the shared damaged path after the switch.
            break;
    }
    return set_damaged_file_aside(decoded.problem);
}

LoadReport AccountStore::set_damaged_file_aside(const std::string& problem) {
    return set_file_aside(LoadStatus::damaged, platform::kDamagedSuffix,
                          account_file_path() + " is damaged (" + problem + "); ");
}

LoadReport AccountStore::set_file_aside(LoadStatus status, std::string_view suffix,
                                        const std::string& found) {
    const std::string path = account_file_path();
    std::string trouble = "no free name to keep it under";
    // Tries path+suffix, then path+suffix-2 and onward up to -1000. For example, n = 3 tries
    // "<path><suffix>-3".
    for (int n = 1; n <= kMaxDamagedCopies; ++n) {
        std::string aside = path + std::string(suffix);
        if (n > 1) aside += "-" + std::to_string(n);
        std::error_code ec;
        const platform::FileInfo info = env_.stat(aside, ec);
        // A failed look ends the search rather than moving to the next name, and leads to the
        // saving refusal below.
        if (ec) {
            trouble = "cannot look at " + aside + " (" + ec.message() + ")";
            break;
        }
        // Only this process writes the home folder (the instance lock), so the
        // name stays free between the look and the rename.
        if (info.type != platform::EntryType::none) continue;
        if (const std::error_code moved = env_.rename(path, aside)) {
            trouble = "cannot keep it as " + aside + " (" + moved.message() + ")";
            break;
        }
        // The file is out of the way, so later saves may create a new one; save_refusal_ is left
        // untouched.
        return {status,
                found + "kept as " + aside + "; starting with default settings and no accounts"};
    }
    // Still in place: a save would destroy the only copy.
    save_refusal_ = {
        platform::IoStatus::Code::damaged,
        std::string(platform::kAccountFileName) + " could not be set aside; it is not overwritten"};
    return {status,
            found + trouble + "; starting with default settings and no accounts, saving disabled"};
}

// An exact spelling wins wherever it appears in the listing. Otherwise the first regular file
// matching in ASCII case is used. The name is returned as it is on disk, so the path uses the real
// spelling.
std::optional<std::string> AccountStore::find_legacy_file(std::error_code& ec) {
    const std::vector<platform::DirEntry> entries = env_.list(home_.empty() ? "." : home_, ec);
    if (ec) return std::nullopt;
    const platform::DirEntry* match = nullptr;
    for (const platform::DirEntry& entry : entries) {
        if (entry.type != platform::EntryType::file) continue;
        if (entry.name == platform::kLegacyUsersFileName) return entry.name;
        if (match == nullptr &&
            equal_ignoring_ascii_case(entry.name, platform::kLegacyUsersFileName)) {
            match = &entry;
        }
    }
    if (match == nullptr) return std::nullopt;
    return match->name;
}

LoadReport AccountStore::import_legacy() {
    std::error_code ec;
    const std::optional<std::string> name = find_legacy_file(ec);
    if (ec) {
        // Without knowing whether old users are there, writing an account
        // file now would hide them for good.
        save_refusal_ =
            platform::IoStatus::from_error(ec, "the home folder could not be searched for " +
                                                   std::string(platform::kLegacyUsersFileName));
        return {LoadStatus::unreadable, "cannot list " + home_ + ": " + ec.message() +
                                            "; starting with no accounts, saving disabled"};
    }
    // No legacy file: a fresh start with default settings and no refusal.
    if (!name) return {LoadStatus::fresh, {}};

    const std::string path = path_of(*name);
    const platform::SmallFile read = platform::read_small_file(env_, path, kMaxLegacyFileBytes);
    if (read.error) {
        save_refusal_ = platform::IoStatus::from_error(
            read.error, *name + " could not be read; its users are not yet imported");
        return {LoadStatus::unreadable, "cannot read " + path + ": " + read.error.message() +
                                            "; starting with no accounts, saving disabled"};
    }
    // Reported as fresh, and saving stays allowed, so the next save writes an account file without
    // these users.
    if (read.too_large) {
        return {LoadStatus::fresh,
                path + " is larger than any user file; nothing imported from it"};
    }
    LegacyUsers legacy = decode_legacy_users(as_bytes(read.content));
    // Only allow_new_users comes from the legacy file; every other setting keeps its default.
    accounts_ = std::move(legacy.accounts);
    settings_.allow_new_users = legacy.allow_new_users;
    // Nothing is written yet: the conversion of the old saves decides when.
    convert_pending_ = true;
    return {LoadStatus::imported_legacy,
            "imported " + std::to_string(accounts_.size()) + " users from " + path,
            std::move(legacy.cut_fields)};
}

// A refusal prepared by prepare_save is returned as the result without touching the disk.
SaveResult write_account_file(platform::Env& env, const PendingSave& save) {
    if (!save.status.ok()) return {save.status};
    // Written beside the old file as rkServer.cfg.tmp, owner-only, synced
    // and renamed over it: a crash leaves one of the two whole. The name
    // falls under valid_account_name's "rkServer.cfg." prefix, so no user
    // folder can take it and block every save.
    if (const std::error_code ec = platform::replace_file(env, save.path, save.bytes)) {
        return {platform::IoStatus::from_error(ec, save.path)};
    }
    return {};
}

// Records the revision being encoded, so finish_save knows exactly which state reached the file.
PendingSave AccountStore::prepare_save() const {
    PendingSave save;
    save.revision = revision_;
    if (!save_refusal_.ok()) {
        save.status = save_refusal_;
        return save;
    }
    const wire::CodecResult encoded = encode_account_file({settings_, accounts_});
    if (!encoded.ok()) {
        save.status = {platform::IoStatus::Code::io_error,
                       "cannot compress the accounts: " + encoded.error};
        return save;
    }
    save.path = account_file_path();
    save.bytes.assign(encoded.bytes.begin(), encoded.bytes.end());
    return save;
}

void AccountStore::finish_save(const PendingSave& save, const SaveResult& result) {
    // saved_revision_ only moves forward. For example, if a save of revision 7 finishes first, a
    // later-finishing save of revision 5 leaves it at 7. A failed write leaves it unchanged.
    if (result.ok() && saved_revision_ < save.revision) saved_revision_ = save.revision;
}

SaveResult AccountStore::save() {
    const PendingSave pending = prepare_save();
    SaveResult result = write_account_file(env_, pending);
    finish_save(pending, result);
    return result;
}

// Compares in ASCII case and returns the first match in list order.
std::optional<std::size_t> AccountStore::find_user(std::string_view name) const {
    for (std::size_t i = 0; i < accounts_.size(); ++i) {
        if (equal_ignoring_ascii_case(accounts_[i].name, name)) return i;
    }
    return std::nullopt;
}

// Pairs each later name with the first name of the same lowered spelling. For example, "Bob",
// "bob", "BOB" give (Bob, bob) and (Bob, BOB).
std::vector<CaseTwin> AccountStore::case_twins() const {
    std::vector<CaseTwin> twins;
    // Keyed by the name in lower case: one pass, however long the list.
    std::unordered_map<std::string, std::size_t> first_of;
    for (std::size_t i = 0; i < accounts_.size(); ++i) {
        std::string folded = accounts_[i].name;
        std::transform(folded.begin(), folded.end(), folded.begin(), platform::ascii_lower);
        const auto [first, inserted] = first_of.try_emplace(std::move(folded), i);
        if (!inserted) twins.push_back({accounts_[first->second].name, accounts_[i].name});
    }
    return twins;
}

// Both name and password must match byte for byte, unlike find_user's case-blind name lookup.
std::optional<std::size_t> AccountStore::find_user_pass(std::string_view name,
                                                        std::string_view password) const {
    for (std::size_t i = 0; i < accounts_.size(); ++i) {
        if (accounts_[i].name == name && accounts_[i].password == password) return i;
    }
    return std::nullopt;
}

CreateResult AccountStore::add_client_user(std::string_view name, std::string_view password) {
    // Everything is judged on the stored form: a 16-byte name must not slip
    // past the lookup and then collide with a 15-byte one once cut.
    const std::string_view stored = stored_form(name);
    if (!valid_account_name(stored)) return {CreateOutcome::invalid_name, {}, {}};
    // Example: a 16-byte request is cut to 15 bytes here and reported as taken if an account of
    // that 15-byte name, in any case, already exists.
    if (find_user(stored)) return {CreateOutcome::name_taken, {}, {}};
    append(stored, password);
    // The returned stamp is what take_back later uses to find this exact account.
    return {CreateOutcome::created, {}, stamps_.back()};
}

void AccountStore::take_back(const AccountStamp& created) {
    // An account changed or removed since creation no longer matches its stamp and is left in
    // place.
    const auto index = find_unchanged(created);
    if (!index) return;
    // Taken before touch moves revision_.
    const bool saved_before = only_change_since_save(created.revision);
    accounts_.erase(accounts_.begin() + static_cast<std::ptrdiff_t>(*index));
    stamps_.erase(stamps_.begin() + static_cast<std::ptrdiff_t>(*index));
    touch();
    // The file still holds what the store holds again.
    if (saved_before) saved_revision_ = revision_;
}

CreateResult AccountStore::create_client_user(std::string_view name, std::string_view password) {
    CreateResult result = add_client_user(name, password);
    if (result.outcome != CreateOutcome::created) return result;
    // The account is written at once. On failure it is taken back, so memory and file agree again.
    SaveResult saved = save();
    if (!saved.ok()) {
        take_back(result.account);
        return {CreateOutcome::save_failed, std::move(saved.status), {}};
    }
    return result;
}

std::optional<std::size_t> AccountStore::find_unchanged(const AccountStamp& stamp) const {
    for (std::size_t i = 0; i < stamps_.size(); ++i) {
        if (stamps_[i].id == stamp.id) {
            // Ids are unique, so a matching id with a newer revision ends the search.
            if (stamps_[i].revision != stamp.revision) return std::nullopt;
            return i;
        }
    }
    return std::nullopt;
}

// An exact byte match is preferred over a case-blind one. With "Bob" before "bob", locate("bob")
// returns "bob".
std::optional<std::size_t> AccountStore::locate(std::string_view name) const {
    for (std::size_t i = 0; i < accounts_.size(); ++i) {
        if (accounts_[i].name == name) return i;
    }
    return find_user(name);
}

bool AccountStore::name_taken_by_other(std::string_view name,
                                       std::optional<std::size_t> self) const {
    // Every stamp revision is at least 1, so revision 0 counts every account.
    return name_taken_since(name, 0, self);
}

bool AccountStore::name_taken_since(std::string_view name, std::uint64_t revision,
                                    std::optional<std::size_t> self) const {
    // Only accounts changed after the given revision count; self, when given, is skipped.
    for (std::size_t i = 0; i < accounts_.size(); ++i) {
        if (i != self && stamps_[i].revision > revision &&
            equal_ignoring_ascii_case(accounts_[i].name, name)) {
            return true;
        }
    }
    return false;
}

EditOutcome AccountStore::can_add(std::string_view name) const {
    // The checks run in this order, which decides which outcome is reported.
    if (too_long(name)) return EditOutcome::name_too_long;
    if (!valid_account_name(name)) return EditOutcome::invalid_name;
    if (name_taken_by_other(name, std::nullopt)) return EditOutcome::name_taken;
    return EditOutcome::done;
}

EditOutcome AccountStore::add(std::string_view name, std::string_view password) {
    const EditOutcome allowed = can_add(name);
    if (allowed != EditOutcome::done) return allowed;
    // Unlike the client path, an over-long password is rejected here rather than cut.
    if (too_long(password)) return EditOutcome::password_too_long;
    append(name, password);
    return EditOutcome::done;
}

std::string AccountStore::new_user_name(
    std::string_view prefix, const std::function<bool(const std::string&)>& taken_elsewhere) const {
    constexpr int kLastNumber = 10000;
    std::string name;
    for (int n = 1; n <= kLastNumber; ++n) {
        // Each candidate is cut to 15 bytes. With a 14-byte prefix, "…1" and "…10" cut to the same
        // name, and find_user then counts it as taken.
        name = std::string(stored_form(std::string(prefix) + std::to_string(n)));
        // taken_elsewhere may be empty, in which case only the store is consulted. The loop ends
        // at the first free name or after the 10000th try.
        if (!find_user(name) && !(taken_elsewhere && taken_elsewhere(name))) break;
    }
    return name;
}

EditOutcome AccountStore::can_rename(std::size_t index, std::string_view new_name) const {
    if (index >= accounts_.size()) return EditOutcome::not_found;
    if (too_long(new_name)) return EditOutcome::name_too_long;
    if (!valid_account_name(new_name)) return EditOutcome::invalid_name;
    // Passing index lets an account change only the letter case of its own name, for example "bob"
    // to "Bob".
    if (name_taken_by_other(new_name, index)) return EditOutcome::name_taken;
    return EditOutcome::done;
}

EditOutcome AccountStore::rename(std::size_t index, std::string_view new_name) {
    const EditOutcome allowed = can_rename(index, new_name);
    if (allowed != EditOutcome::done) return allowed;
    // An unchanged name leaves the revision alone, so there is nothing new to save.
    if (accounts_[index].name != new_name) {
        accounts_[index].name = std::string(new_name);
        touch(index);
    }
    return EditOutcome::done;
}

EditOutcome AccountStore::rename(std::string_view old_name, std::string_view new_name) {
    const auto index = locate(old_name);
    return index ? rename(*index, new_name) : EditOutcome::not_found;
}

EditOutcome AccountStore::set_password(std::size_t index, std::string_view password) {
    if (index >= accounts_.size()) return EditOutcome::not_found;
    if (too_long(password)) return EditOutcome::password_too_long;
    // Compared byte for byte; an identical password leaves the revision alone.
    if (accounts_[index].password != password) {
        accounts_[index].password = std::string(password);
        touch(index);
    }
    return EditOutcome::done;
}

EditOutcome AccountStore::set_password(std::string_view name, std::string_view password) {
    const auto index = locate(name);
    return index ? set_password(*index, password) : EditOutcome::not_found;
}

EditOutcome AccountStore::set_forbidden(std::size_t index, bool forbidden) {
    if (index >= accounts_.size()) return EditOutcome::not_found;
    if (accounts_[index].forbidden != forbidden) {
        accounts_[index].forbidden = forbidden;
        touch(index);
    }
    return EditOutcome::done;
}

EditOutcome AccountStore::set_forbidden(std::string_view name, bool forbidden) {
    const auto index = locate(name);
    return index ? set_forbidden(*index, forbidden) : EditOutcome::not_found;
}

bool AccountStore::undo_rename(const AccountStamp& renamed, std::string_view old_name,
                               const std::function<bool()>& move_back) {
    const auto index = find_unchanged(renamed);
    // An account that took the old name meanwhile keeps it; the renamed one
    // keeps the new name, and its folder with it.
    if (!index || name_taken_since(old_name, renamed.revision, index)) return false;
    // The callback runs before the name changes; if it fails, the store is left as it was.
    if (!move_back()) return false;
    const bool saved_before = only_change_since_save(renamed.revision);
    accounts_[*index].name = std::string(old_name);
    touch(*index);
    if (saved_before) saved_revision_ = revision_;
    return true;
}

std::optional<RemovedAccount> AccountStore::remove(std::size_t index) {
    if (index >= accounts_.size()) return std::nullopt;
    // Revision 0 is a placeholder, filled in after the touch below.
    RemovedAccount removed{std::move(accounts_[index]), stamps_[index], index, 0};
    accounts_.erase(accounts_.begin() + static_cast<std::ptrdiff_t>(index));
    stamps_.erase(stamps_.begin() + static_cast<std::ptrdiff_t>(index));
    touch();
    // The revision after the removal lets put_back tell which accounts appeared later.
    removed.revision = revision_;
    return removed;
}

std::optional<RemovedAccount> AccountStore::remove(std::string_view name) {
    const auto index = locate(name);
    return index ? remove(*index) : std::nullopt;
}

bool AccountStore::put_back(const RemovedAccount& removed) {
    // Accounts that were there at the removal (another letter case of the
    // same name, from an older file) do not stand in its way.
    if (name_taken_since(removed.account.name, removed.revision, std::nullopt)) return false;
    const bool saved_before = only_change_since_save(removed.revision);
    // The index is clamped when the list has shrunk. For example, an account removed at 5 with 3
    // accounts left is inserted at 3.
    const auto at = static_cast<std::ptrdiff_t>(std::min(removed.index, accounts_.size()));
    accounts_.insert(accounts_.begin() + at, removed.account);
    // The original stamp comes back, so stamps handed out earlier match this account again.
    stamps_.insert(stamps_.begin() + at, removed.stamp);
    touch();
    if (saved_before) saved_revision_ = revision_;
    return true;
}

// Indexes are list positions and stay valid only until the next add or removal.
std::vector<AccountEntry> AccountStore::list() const {
    std::vector<AccountEntry> entries;
    entries.reserve(accounts_.size());
    for (std::size_t i = 0; i < accounts_.size(); ++i) {
        entries.push_back({i, accounts_[i].name, accounts_[i].forbidden});
    }
    return entries;
}

void AccountStore::set_port(std::uint16_t port) {
    settings_.port = port;
    // Settings setters touch even when the value is unchanged.
    touch();
}

void AccountStore::set_system_password(std::string_view password) {
    settings_.system_password = std::string(stored_form(password));
    touch();
}

void AccountStore::set_bandwidth(std::uint16_t kbytes_per_second) {
    settings_.bandwidth = kbytes_per_second;
    touch();
}

void AccountStore::set_allow_new_users(bool allow) {
    settings_.allow_new_users = allow;
    // An explicit choice ends any hold placed at load.
    new_users_hold_.clear();
    touch();
}

void AccountStore::set_serve_client_ini(bool serve) {
    // Stores exactly the on value or 0, replacing any raw value read from the file.
    settings_.serve_client_ini = serve ? kServeClientIniOn : 0;
    touch();
}

void AccountStore::set_default_space(std::int32_t megabytes) {
    settings_.default_space = megabytes;
    touch();
}

}  // namespace rk::accounts
