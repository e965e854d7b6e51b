// The operator's edits through Server: each names the account as it was
// seen, saves are written off the io thread and shared by the edits that
// wait for them, and whoever shows the accounts hears of every change.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "accounts/account_file.h"
#include "accounts/account_store.h"
#include "client/connection.h"
#include "core/server.h"
#include "testing/env_wrapper.h"
#include "testing/faulty_env.h"
#include "testing/gate.h"
#include "testing/temp_dir.h"

namespace rk::core {
namespace {

using namespace std::chrono_literals;

// Waits, a millisecond at a time, until `condition` holds; false after 5 s.
template <class Condition>
bool wait_for(Condition condition) {
    // 5000 tries of 1 ms bound the wait near 5 s. The check after the loop catches a condition
    // that came true during the last sleep.
    for (int i = 0; i < 5000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

// The refs that views carry are dropped, so lists taken at different times compare by content
// alone.
std::vector<accounts::Account> accounts_of(const AccountList& list) {
    std::vector<accounts::Account> accounts;
    for (const auto& view : list.accounts) accounts.push_back(view.account);
    return accounts;
}

std::unique_ptr<Server> open_server(const std::string& home, platform::Env* env = nullptr) {
    // Port 0 is used, and the client tests read the real port back from endpoint().
    auto server = std::make_unique<Server>(ServerOptions{
        .home = home, .port = 0, .address = "127.0.0.1", .env = env});
    server->open();
    return server;
}

// --- stale edits ------------------------------------------------------------

struct Meanwhile {
    const char* what;
    // A change made through the server after alice's view was taken, leaving that view's ref
    // behind.
    void (*change)(Server&, const AccountView& alice);
};
struct LateEdit {
    const char* what;
    // An edit that still carries the ref from before the change.
    EditResult (*edit)(Server&, const AccountView& alice);
};

// Each pair of change and late edit gets a fresh home and server, so no case can leave another
// case stale. Deleting alice and adding a new "alice" must still refuse the old ref, so the ref is
// not merely the name. A refused edit returns no account, leaves the list and its version alone,
// and must not reach the folder named after the renamed account.
TEST(AccountEdits, EditOfAnAccountChangedMeanwhileIsRefusedAndTouchesNoOther) {
    const Meanwhile changes[] = {
        {"renamed", [](Server& s, const AccountView& a) { s.rename_account(a.ref, "alicia"); }},
        {"password changed",
         [](Server& s, const AccountView& a) {
             s.set_account_password(a.ref, "other", Save::later);
         }},
        {"deleted", [](Server& s, const AccountView& a) { s.delete_account(a.ref); }},
        {"deleted and its name given to a new account",
         [](Server& s, const AccountView& a) {
             s.delete_account(a.ref);
             s.add_account("alice", "new", Save::later);
         }},
    };
    const LateEdit edits[] = {
        {"rename", [](Server& s, const AccountView& a) { return s.rename_account(a.ref, "zed"); }},
        {"delete", [](Server& s, const AccountView& a) { return s.delete_account(a.ref); }},
        {"password",
         [](Server& s, const AccountView& a) {
             return s.set_account_password(a.ref, "x", Save::now);
         }},
        {"forbid",
         [](Server& s, const AccountView& a) {
             return s.set_account_forbidden(a.ref, true, Save::now);
         }},
    };
    for (const Meanwhile& change : changes) {
        for (const LateEdit& edit : edits) {
            SCOPED_TRACE(std::string(change.what) + ", then " + edit.what);
            platform::testing::TempDir home;
            auto server = open_server(home.path());
            server->add_account("alice", "pw", Save::later);
            server->add_account("bob", "pw", Save::later);
            // This view's ref is the one that goes stale once `change` runs.
            const AccountView alice = *server->find_account("alice");
            change.change(*server, alice);
            const AccountList before = server->account_list();
            // This is made after the change, so a late rename or delete that wrongly acted on the
            // account now called alicia would move or remove it.
            home.make_dir("alicia/game");

            const EditResult result = edit.edit(*server, alice);
            EXPECT_EQ(result.status, EditStatus::stale);
            EXPECT_FALSE(result.message.empty());
            EXPECT_FALSE(result.account);
            EXPECT_EQ(accounts_of(server->account_list()), accounts_of(before));
            // The version is checked on its own because accounts_of drops everything but the
            // accounts.
            EXPECT_EQ(server->account_list().version, before.version) << "nothing changed";
            EXPECT_TRUE(std::filesystem::exists(home.path("alicia/game")));
        }
    }
}

// A done edit gives back the account as it now stands. Its ref keeps the same id but replaces the
// one the edit was given, which then goes stale.
TEST(AccountEdits, EditOfAnUnchangedAccountGivesItBackAsItIsNow) {
    platform::testing::TempDir home;
    auto server = open_server(home.path());
    const EditResult added = server->add_account("alice", "pw", Save::later);
    ASSERT_EQ(added.status, EditStatus::done);
    ASSERT_TRUE(added.account);

    const EditResult renamed = server->rename_account(added.account->ref, "alicia");
    ASSERT_EQ(renamed.status, EditStatus::done) << renamed.message;
    ASSERT_TRUE(renamed.account);
    EXPECT_EQ(renamed.account->account, (accounts::Account{"alicia", "pw", false}));
    EXPECT_EQ(renamed.account->ref.id, added.account->ref.id) << "the same account";
    // The rename takes no Save argument and still leaves nothing unsaved.
    EXPECT_FALSE(server->unsaved_changes()) << "saved at once";

    // The stamp the rename gave back names the account for the next edit.
    EXPECT_EQ(server->set_account_forbidden(renamed.account->ref, true, Save::later).status,
              EditStatus::done);
    // The pre-rename ref shares the id yet is refused, so a ref carries more than the id.
    EXPECT_EQ(server->set_account_forbidden(added.account->ref, false, Save::later).status,
              EditStatus::stale);
    // The refused edit did not undo the one before it.
    EXPECT_TRUE(server->account_list().accounts.at(0).account.forbidden);
}

// --- storage folders --------------------------------------------------------

using platform::testing::FaultyEnv;

// Writes an account file holding `accounts` (names no operator could type
// included) before a server reads it.
void write_accounts(const platform::testing::TempDir& home,
                    std::vector<accounts::Account> accounts) {
    accounts::AccountImage image;
    image.accounts = std::move(accounts);
    const auto bytes = accounts::encode_account_file(image);
    ASSERT_TRUE(bytes.ok());
    // It is written under rkServer.cfg, the name the server opens and the name that home_entries
    // leaves out.
    home.write_file("rkServer.cfg", std::string(bytes.bytes.begin(), bytes.bytes.end()));
}

std::vector<std::string> names_on_disk(const std::string& home) {
    // A separate store reads the file through the host env, so this shows what was written and not
    // what the server holds. The result of load is not checked.
    accounts::AccountStore reread(platform::Env::host(), home);
    reread.load();
    std::vector<std::string> names;
    for (const auto& account : reread.accounts()) names.push_back(account.name);
    return names;
}

// The entries of the home, byte for byte (the file system tells letter case
// apart), the account file and the lock aside.
std::vector<std::string> home_entries(const std::string& home) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("rkServer.")) names.push_back(name);
    }
    // Sorted, so the comparisons do not depend on the order of the directory listing.
    std::sort(names.begin(), names.end());
    return names;
}

// A folder found in any letter case moves to the exact new spelling, including the account's own
// name recased. A leftover folder of the new name, or a second folder matching the own name's
// other case, refuses the rename and leaves the names, the folders and the file as they were. A
// folder that another account's name also finds stays where it is, and only the account is
// renamed.
TEST(StorageFolders, RenameTakesTheFolderAlongOrIsRefusedUnchanged) {
    struct Case {
        const char* what;
        std::vector<accounts::Account> accounts;  // the last one is renamed
        std::vector<std::string> folders;         // made before, with slot.sav in each
        std::string new_name;
        EditStatus status;
        std::vector<std::string> names_after;
        std::vector<std::string> entries_after;
        std::string saves_at;  // where the renamed account's slot.sav is afterwards
    };
    const Case cases[] = {
        {"the folder moves",
         {{"bob", "b", false}},
         {"bob"},
         "robert",
         EditStatus::done,
         {"robert"},
         {"robert"},
         "robert"},
        {"a folder found in another case moves to the new spelling",
         {{"bob", "b", false}},
         {"BOB"},
         "Robert",
         EditStatus::done,
         {"Robert"},
         {"Robert"},
         "Robert"},
        {"its own name in another case moves the folder to that spelling",
         {{"bob", "b", false}},
         {"bob"},
         "BOB",
         EditStatus::done,
         {"BOB"},
         {"BOB"},
         "BOB"},
        {"without a folder only the account",
         {{"bob", "b", false}},
         {},
         "robert",
         EditStatus::done,
         {"robert"},
         {},
         ""},
        {"a leftover folder of the new name refuses it",
         {{"bob", "b", false}},
         {"bob", "carol"},
         "CAROL",
         EditStatus::folder_taken,
         {"bob"},
         {"bob", "carol"},
         "bob"},
        {"a leftover folder refuses it even without a folder to move",
         {{"bob", "b", false}},
         {"Carol"},
         "carol",
         EditStatus::folder_taken,
         {"bob"},
         {"Carol"},
         ""},
        {"another folder in its own name's other case refuses it",
         {{"bob", "b", false}},
         {"BOB", "bob"},
         "BOB",
         EditStatus::folder_taken,
         {"bob"},
         {"BOB", "bob"},
         "bob"},
        {"a folder another account's name finds stays with it",
         {{"Bob", "B", false}, {"bob", "b", false}},
         {"bob"},
         "robert",
         EditStatus::done,
         {"Bob", "robert"},
         {"bob"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::testing::TempDir home;
        write_accounts(home, c.accounts);
        for (const auto& folder : c.folders) {
            home.make_dir(folder);
            home.write_file(folder + "/slot.sav", folder);
        }
        auto server = open_server(home.path());
        // back() is the last account, the one the cases rename.
        const AccountView before = server->account_list().accounts.back();

        const EditResult result = server->rename_account(before.ref, c.new_name);
        EXPECT_EQ(result.status, c.status) << result.message;
        std::vector<std::string> names;
        for (const auto& view : server->account_list().accounts) names.push_back(view.account.name);
        EXPECT_EQ(names, c.names_after);
        // The rename writes the file at once, so a fresh read agrees with the server.
        EXPECT_EQ(names_on_disk(home.path()), c.names_after) << "written at once";
        EXPECT_EQ(home_entries(home.path()), c.entries_after);
        if (!c.saves_at.empty()) {
            EXPECT_TRUE(std::filesystem::exists(home.path(c.saves_at + "/slot.sav")));
        }
        if (c.status != EditStatus::done) {
            EXPECT_FALSE(result.message.empty());
            // After a refusal the old ref still finds the account, so the refusal changed no
            // stamp.
            EXPECT_EQ(server->find_account(before.account.name)->ref, before.ref)
                << "the account is as it was";
        }
    }
}

// The only rename the disk sees before this point is the folder move. When that fails the rename
// is reported as failed, and the account, the file and the folder all stay as they were.
TEST(StorageFolders, RenameWhoseFolderCannotMoveChangesNothing) {
    platform::testing::TempDir home;
    write_accounts(home, {{"bob", "b", false}});
    home.make_dir("bob");
    home.write_file("bob/slot.sav", "s");
    FaultyEnv disk(platform::Env::host());
    auto server = open_server(home.path(), &disk);
    const AccountView bob = *server->find_account("bob");
    // EACCES is given on the first rename after arming.
    disk.fail_at(1, EACCES, FaultyEnv::Mode::once, FaultyEnv::kRename);

    const EditResult result = server->rename_account(bob.ref, "robert");
    EXPECT_EQ(disk.failures(), 1u);
    EXPECT_EQ(result.status, EditStatus::failed);
    EXPECT_NE(result.message.find("could not be moved"), std::string::npos) << result.message;
    EXPECT_EQ(server->find_account("bob")->ref, bob.ref);
    EXPECT_FALSE(server->find_account("robert"));
    EXPECT_FALSE(server->unsaved_changes());
    EXPECT_EQ(home.read_file("bob/slot.sav"), "s");
    EXPECT_EQ(names_on_disk(home.path()), std::vector<std::string>{"bob"});
}

// The folder moves before the file is written. When the write fails the folder is moved back and
// the account keeps its old name, and the result reports it as it is now.
TEST(StorageFolders, RenameWhoseSaveFailsMovesTheFolderBack) {
    platform::testing::TempDir home;
    write_accounts(home, {{"bob", "b", false}});
    home.make_dir("bob");
    home.write_file("bob/slot.sav", "s");
    FaultyEnv disk(platform::Env::host());
    auto server = open_server(home.path(), &disk);
    const AccountView bob = *server->find_account("bob");
    // The first rename moves the folder, the second puts the written file in place.
    disk.fail_at(2, ENOSPC, FaultyEnv::Mode::once, FaultyEnv::kRename);

    const EditResult result = server->rename_account(bob.ref, "robert");
    EXPECT_EQ(disk.failures(), 1u);
    EXPECT_EQ(result.status, EditStatus::failed);
    EXPECT_NE(result.message.find("could not be saved"), std::string::npos) << result.message;
    ASSERT_TRUE(result.account);
    EXPECT_EQ(result.account->account.name, "bob");
    EXPECT_TRUE(server->find_account("bob"));
    EXPECT_FALSE(server->find_account("robert"));
    // The store is back to bob, which is what the file already holds.
    EXPECT_FALSE(server->unsaved_changes()) << "the file still holds what the store holds";
    EXPECT_EQ(home.read_file("bob/slot.sav"), "s");
    EXPECT_EQ(home_entries(home.path()), std::vector<std::string>{"bob"});
    EXPECT_EQ(names_on_disk(home.path()), std::vector<std::string>{"bob"});
}

// Deleting writes the file before the folder is touched. When the write fails the account and its
// saves both stay, and the same ref can try again.
TEST(StorageFolders, DeleteWhoseSaveFailsKeepsTheAccountAndItsSaves) {
    platform::testing::TempDir home;
    write_accounts(home, {{"alice", "a", false}, {"bob", "b", false}});
    home.make_dir("bob/game");
    home.write_file("bob/game/SAVE.DAT", "bob's");
    FaultyEnv disk(platform::Env::host());
    auto server = open_server(home.path(), &disk);
    const AccountList before = server->account_list();
    // The first rename here is the file write itself, since the folder is left alone until the
    // save succeeds.
    disk.fail_at(1, ENOSPC, FaultyEnv::Mode::once, FaultyEnv::kRename);

    const EditResult result = server->delete_account(before.accounts[1].ref);
    EXPECT_EQ(disk.failures(), 1u);
    EXPECT_EQ(result.status, EditStatus::failed);
    // applied() is false because nothing took effect, unlike the not_saved result further down,
    // where the edit stands.
    EXPECT_FALSE(result.applied());
    EXPECT_NE(result.message.find("could not be saved"), std::string::npos) << result.message;
    EXPECT_EQ(home.read_file("bob/game/SAVE.DAT"), "bob's") << "the folder is untouched";
    EXPECT_EQ(accounts_of(server->account_list()), accounts_of(before)) << "back where it was";
    EXPECT_EQ(server->find_account("bob")->ref, before.accounts[1].ref);
    EXPECT_FALSE(server->unsaved_changes());
    EXPECT_EQ(names_on_disk(home.path()), (std::vector<std::string>{"alice", "bob"}))
        << "the account still loads from the file";

    // Once the file can be written, the deletion goes through.
    EXPECT_EQ(server->delete_account(before.accounts[1].ref).status, EditStatus::done);
    EXPECT_FALSE(std::filesystem::exists(home.path("bob")));
    EXPECT_EQ(names_on_disk(home.path()), std::vector<std::string>{"alice"});
}

// The folder outcome is reported beside a done deletion: deleted, absent, refused for names that
// are paths or parent references, shared when another account's name finds the folder, and
// not_a_folder for a link. Each deletion is saved at once. Bob's saves and the file "keep" must
// survive every case, the link to Bob among them.
TEST(StorageFolders, DeleteSavesFirstAndReportsWhatBecameOfTheFolder) {
    struct Case {
        const char* what;
        std::vector<accounts::Account> accounts;  // the last one is deleted
        accounts::FolderOutcome folder;
    };
    const Case cases[] = {
        {"its folder", {{"alice", "", false}}, accounts::FolderOutcome::deleted},
        {"no folder", {{"dave", "", false}}, accounts::FolderOutcome::absent},
        {"a name from an old file that is a parent reference",
         {{"..", "", false}},
         accounts::FolderOutcome::refused},
        {"a name from an old file that is a path",
         {{"x/../..", "", false}},
         accounts::FolderOutcome::refused},
        {"another account's name in another case",
         {{"Bob", "", false}, {"bob", "", false}},
         accounts::FolderOutcome::shared},
        {"a link in the folder's place",
         {{"carol", "", false}},
         accounts::FolderOutcome::not_a_folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::testing::TempDir home;
        home.make_dir("alice/saves");
        home.write_file("alice/saves/slot.sav", "a");
        home.make_dir("Bob");
        home.write_file("Bob/slot.sav", "b");
        // The link "carol" points at Bob's folder, so following it would reach saves that belong
        // to another account.
        home.symlink(home.path("Bob"), "carol");
        home.write_file("keep", "k");
        write_accounts(home, c.accounts);
        auto server = open_server(home.path());

        const EditResult result =
            server->delete_account(server->account_list().accounts.back().ref);
        EXPECT_EQ(result.status, EditStatus::done) << result.message;
        EXPECT_EQ(result.folder, c.folder);
        EXPECT_EQ(server->account_list().accounts.size(), c.accounts.size() - 1);
        EXPECT_EQ(names_on_disk(home.path()).size(), c.accounts.size() - 1) << "saved at once";
        // Alice's folder goes only in the deleted case. The ".." and path names must not reach it
        // through the home's parent.
        EXPECT_EQ(std::filesystem::exists(home.path("alice")),
                  c.folder != accounts::FolderOutcome::deleted);
        EXPECT_EQ(home.read_file("Bob/slot.sav"), "b");
        EXPECT_EQ(home.read_file("keep"), "k");
    }
}

// A folder whose name matches in another letter case blocks the new account, and the message names
// the spelling on disk. Adopting the folder keeps its saves. When both an account and a folder
// match, name_taken is reported, not folder_taken.
TEST(StorageFolders, AddRefusesANameTheHomeHoldsUnlessTheFolderIsAdopted) {
    platform::testing::TempDir home;
    home.make_dir("Dave");
    home.write_file("Dave/slot.sav", "dave's");
    auto server = open_server(home.path());

    const EditResult refused = server->add_account("dave", "pw", Save::now);
    EXPECT_EQ(refused.status, EditStatus::folder_taken);
    EXPECT_NE(refused.message.find("Dave"), std::string::npos) << refused.message;
    EXPECT_FALSE(server->find_account("dave"));
    EXPECT_FALSE(server->unsaved_changes());
    // A refused add writes nothing, not even a first account file.
    EXPECT_FALSE(std::filesystem::exists(home.path("rkServer.cfg"))) << "nothing stored";

    EXPECT_EQ(server->add_account("dave", "pw", Save::now, ExistingFolder::adopt).status,
              EditStatus::done);
    EXPECT_EQ(names_on_disk(home.path()), std::vector<std::string>{"dave"});
    EXPECT_EQ(home.read_file("Dave/slot.sav"), "dave's");

    // An account's own name is reported as taken by the account.
    EXPECT_EQ(server->add_account("DAVE", "pw", Save::now).status, EditStatus::name_taken);
}

// --- account file writes ----------------------------------------------------

// Counts the writes of the account file (each ends in a rename onto it)
// and can hold the first one after the gate is armed.
class AccountFileWrites final : public platform::testing::EnvWrapper {
public:
    AccountFileWrites() : EnvWrapper(platform::Env::host()) {}

    // Only renames onto the account file are counted. Folder moves pass through uncounted. The
    // gate is passed before the real rename, so a held write has not reached the file yet.
    std::error_code rename(const std::string& from, const std::string& to) override {
        if (to.ends_with("/rkServer.cfg")) {
            ++writes;
            gate.pass();
        }
        return EnvWrapper::rename(from, to);
    }

    // This is atomic because it is bumped on whatever thread runs the save and read by the test
    // thread.
    std::atomic<int> writes{0};
    platform::testing::Gate gate;
};

// A settings write is held at the gate while three password edits with Save::now arrive. They take
// effect at once, wait together, and share a single second write, so the file is written twice in
// all.
TEST(AccountSaves, EditsMadeWhileAWriteRunsShareTheNextWrite) {
    platform::testing::TempDir home;
    AccountFileWrites disk;
    auto server = open_server(home.path(), &disk);
    for (const char* name : {"a", "b", "c"}) server->add_account(name, "pw", Save::later);
    const AccountList list = server->account_list();

    disk.gate.arm();
    accounts::SaveResult first;
    // This runs on its own thread because Save::now returns only once the write is done.
    std::thread setting([&] { first = server->change_settings({.bandwidth = 9}, Save::now); });
    ASSERT_TRUE(wait_for([&] { return disk.gate.holding(); }));
    // The held write is on another thread, so holding it does not stall the test or the edits.
    EXPECT_NE(disk.gate.held_thread(), std::this_thread::get_id());

    std::array<EditResult, 3> results;
    std::vector<std::thread> editors;
    for (std::size_t i = 0; i < results.size(); ++i) {
        editors.emplace_back([&, i] {
            results[i] = server->set_account_password(list.accounts[i].ref, "new", Save::now);
        });
    }
    // The edits are in force while they wait for the file.
    EXPECT_TRUE(wait_for([&] {
        const auto now = server->account_list();
        return std::all_of(now.accounts.begin(), now.accounts.end(),
                           [](const AccountView& v) { return v.account.password == "new"; });
    }));
    disk.gate.release();
    setting.join();
    for (auto& editor : editors) editor.join();

    EXPECT_TRUE(first.ok()) << first.status.to_string();
    for (const EditResult& result : results)
        EXPECT_EQ(result.status, EditStatus::done) << result.message;
    // The two writes are the held settings write and the one write that all three password edits
    // share.
    EXPECT_EQ(disk.writes, 2) << "the three edits made during the first write share one";
    EXPECT_FALSE(server->unsaved_changes());
    accounts::AccountStore reread(platform::Env::host(), home.path());
    ASSERT_EQ(reread.load().status, accounts::LoadStatus::loaded);
    EXPECT_EQ(reread.settings().bandwidth, 9);
    for (const auto& account : reread.accounts())
        EXPECT_EQ(account.password, "new") << account.name;
}

// A failed write reports not_saved but leaves the edit applied and marked unsaved. Shutting down
// writes it out.
TEST(AccountSaves, AFailedWriteIsReportedAndTheEditStaysUnsaved) {
    platform::testing::TempDir home;
    platform::testing::FaultyEnv disk(platform::Env::host());
    auto server = open_server(home.path(), &disk);
    disk.fail_at(1, ENOSPC, platform::testing::FaultyEnv::Mode::once, platform::testing::FaultyEnv::kRename);

    const EditResult added = server->add_account("alice", "pw", Save::now);
    EXPECT_EQ(disk.failures(), 1u);
    EXPECT_EQ(added.status, EditStatus::not_saved);
    EXPECT_TRUE(added.applied());
    EXPECT_NE(added.message.find("could not be saved"), std::string::npos) << added.message;
    EXPECT_TRUE(server->find_account("alice")) << "in force all the same";
    EXPECT_TRUE(server->unsaved_changes());
    EXPECT_TRUE(server->shut_down().ok()) << "the exit writes it";
    EXPECT_TRUE(std::filesystem::exists(home.path("rkServer.cfg")));
}

// --- client account creation and the listeners ------------------------------

class ClientAccountTest : public ::testing::Test {
protected:
    void start(platform::Env* env = nullptr) {
        server_ = open_server(home_.path(), env);
        // A falsy result means the service started. The listener only counts notices.
        ASSERT_FALSE(server_->start_service());
        listener_ = server_->add_accounts_listener([this] { ++heard_; });
    }
    // It connects to the port the service reports. A failed connect gives no_answer, so the test
    // also fails on the result it checks.
    client::AccountResult create(const std::string& name) {
        std::error_code ec;
        auto conn = client::Connection::connect("127.0.0.1", server_->endpoint()->port(), ec,
                                                {.ack_timeout = 3s, .answer_timeout = 3s});
        EXPECT_TRUE(conn) << ec.message();
        // No answer is what comes back when there is no connection.
        return conn ? conn->create_account(name, "pw") : client::AccountResult::no_answer;
    }
    bool on_disk(const std::string& name) {
        // A fresh store reads the file, so this checks the disk and not the server's memory.
        accounts::AccountStore reread(platform::Env::host(), home_.path());
        reread.load();
        return reread.find_user(name).has_value();
    }

    platform::testing::TempDir home_;
    std::unique_ptr<Server> server_;
    // The id that add_accounts_listener returns, needed to remove that listener later.
    std::uint64_t listener_ = 0;
    std::atomic<int> heard_{0};
};

TEST_F(ClientAccountTest, ListenersHearOfAClientCreatedAccount) {
    start();
    const std::uint64_t before = server_->snapshot().accounts_version;

    ASSERT_EQ(create("zed"), client::AccountResult::created);
    // The count is read just after create returns, so the notice reached the listener before the
    // client got its answer.
    EXPECT_GE(heard_, 1) << "heard before the client had its answer";
    EXPECT_NE(server_->snapshot().accounts_version, before);
    EXPECT_TRUE(server_->find_account("zed"));
    EXPECT_TRUE(on_disk("zed"));

    server_->remove_accounts_listener(listener_);
    const int heard = heard_;
    ASSERT_EQ(create("yan"), client::AccountResult::created);
    // Only the removed listener is silent. The account is still created.
    EXPECT_EQ(heard_, heard) << "a removed listener hears nothing";
}

// A client's new account whose save fails is refused and taken back. The file is never made, and
// listeners hear twice, once when the account is added and once when it is removed.
TEST_F(ClientAccountTest, AccountThatCannotBeSavedIsRefusedAndTakenBack) {
    platform::testing::FaultyEnv disk(platform::Env::host());
    start(&disk);
    disk.fail_at(1, ENOSPC, platform::testing::FaultyEnv::Mode::once, platform::testing::FaultyEnv::kRename);

    EXPECT_EQ(create("zed"), client::AccountResult::not_allowed) << "171, never 168";
    EXPECT_EQ(disk.failures(), 1u);
    EXPECT_FALSE(server_->find_account("zed"));
    EXPECT_FALSE(server_->unsaved_changes()) << "nothing else had changed";
    EXPECT_FALSE(std::filesystem::exists(home_.path("rkServer.cfg")));
    // The listener heard of the account and then of its removal.
    EXPECT_EQ(heard_, 2) << "the account came and went";

    // The fault happens once, so the same name succeeds on the next try.
    EXPECT_EQ(create("zed"), client::AccountResult::created);
    EXPECT_TRUE(on_disk("zed"));
}

}  // namespace
}  // namespace rk::core
