/*
 * Checks the operator's edits on AccountStore: adding, renaming, undoing a rename, setting
 * passwords and forbidden marks, removing and putting back accounts, picking a free new user name,
 * and listing. A fixture writes the given accounts into the account file in a temporary home
 * folder and loads them into `store`. Each edit is then checked in memory, and a second store
 * reads the same folder to show what reached the disk. Refused edits must leave the store
 * unmodified, name checks fold letter case, names and passwords over 15 bytes are refused rather
 * than cut, and no edit touches an account's folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "accounts/account_store.h"
#include "platform/home_files.h"
#include "testing/temp_dir.h"

namespace rk::accounts {
namespace {

namespace fs = std::filesystem;

// Collects the names in store order, so a whole account list can be compared with one EXPECT_EQ.
std::vector<std::string> names_of(const AccountStore& store) {
    std::vector<std::string> names;
    for (const Account& account : store.accounts()) names.push_back(account.name);
    return names;
}

// A home folder whose account file holds `accounts` (names the store would
// never let an operator type included), loaded into a store.
class AccountAdminTest : public ::testing::Test {
protected:
    // Declared before `store`, because members are initialised in declaration order and the
    // store's initialiser reads dir.path().
    platform::testing::TempDir dir;
    AccountStore store{platform::Env::host(), dir.path()};

    // Overwrites the account file with an encoding of `accounts` and reloads the same store.
    // Calling it at the top of each loop pass resets both the accounts and the modified flag for
    // every case. The ASSERT stops the test if the file does not load with status loaded.
    void start_with(std::vector<Account> accounts) {
        AccountImage image;
        image.accounts = std::move(accounts);
        const wire::CodecResult file = encode_account_file(image);
        dir.write_file(std::string(platform::kAccountFileName),
                       std::string(file.bytes.begin(), file.bytes.end()));
        ASSERT_EQ(store.load().status, LoadStatus::loaded);
    }

    // Uses a separate store over the same folder, so the result is what was last saved, not what
    // `store` holds in memory. The load status is not checked here.
    std::vector<std::string> names_on_disk() const {
        AccountStore reread(platform::Env::host(), dir.path());
        reread.load();
        return names_of(reread);
    }
};

// `password` defaults to "pw", so the name cases need only their first three fields.
struct AddCase {
    const char* what;
    std::string name;
    EditOutcome outcome;
    std::string password = "pw";
};

// A name or password the file cannot hold as given is refused, never cut:
// the account would not answer to what the operator typed.
TEST_F(AccountAdminTest, AddTakesOnlyWhatCanBeStoredAsGiven) {
    // 15 bytes is the longest name or password accepted and 16 is refused. "Long-name-12345xyz"
    // cut to 15 bytes would be "Long-name-12345", which matches the existing "long-name-12345"
    // ignoring case, yet the expected answer is name_too_long: the length is judged on the name as
    // typed. Likewise the name with a slash beyond byte 15 expects name_too_long, not
    // invalid_name.
    const std::vector<AddCase> cases = {
        {"a plain name", "carol", EditOutcome::done},
        {"a name of 15 bytes", "abcdefghijklmno", EditOutcome::done},
        {"a name of 16 bytes", "abcdefghijklmnop", EditOutcome::name_too_long},
        {"a longer name that would be taken once cut", "Long-name-12345xyz",
         EditOutcome::name_too_long},
        {"a slash past 15 bytes", "abcdefghijklmno/x", EditOutcome::name_too_long},
        {"a password of 15 bytes", "carol", EditOutcome::done, "0123456789abcde"},
        {"a password of 16 bytes", "carol", EditOutcome::password_too_long, "0123456789abcdef"},
        {"an empty password", "carol", EditOutcome::done, ""},
        {"taken in another letter case", "ALICE", EditOutcome::name_taken},
        {"empty", "", EditOutcome::invalid_name},
        {"a parent reference", "..", EditOutcome::invalid_name},
        {"a path", "a/b", EditOutcome::invalid_name},
        {"a backslash path", "a\\b", EditOutcome::invalid_name},
        {"one of the program's files", "RKCLIENT.INI", EditOutcome::invalid_name},
        {"a control byte", "bo\tb", EditOutcome::invalid_name},
    };
    // Every case starts from the same two accounts, so the expected counts are 3 after a
    // successful add and 2 after a refusal.
    for (const AddCase& c : cases) {
        start_with({{"alice", "a", false}, {"long-name-12345", "l", false}});
        EXPECT_EQ(store.add(c.name, c.password), c.outcome) << c.what;
        if (c.outcome == EditOutcome::done) {
            ASSERT_EQ(store.accounts().size(), 3u) << c.what;
            // A successful add appends the account last, unforbidden, with the password as given.
            EXPECT_EQ(store.accounts().back(), (Account{c.name, c.password, false})) << c.what;
            EXPECT_TRUE(store.modified()) << c.what;
        } else {
            // A refused add changes neither the account list nor the modified flag.
            EXPECT_EQ(store.accounts().size(), 2u) << c.what;
            EXPECT_FALSE(store.modified()) << c.what;
        }
    }
}

// An add changes only memory: the file still lists "alice" alone until save() writes it, and a
// successful save clears modified().
TEST_F(AccountAdminTest, EditsReachTheFileOnlyWithASave) {
    start_with({{"alice", "a", false}});
    ASSERT_EQ(store.add("bob", ""), EditOutcome::done);
    EXPECT_EQ(names_on_disk(), std::vector<std::string>{"alice"});
    ASSERT_TRUE(store.save().ok());
    EXPECT_FALSE(store.modified());
    EXPECT_EQ(names_on_disk(), (std::vector<std::string>{"alice", "bob"}));
}

// new_user_name appends the smallest number from 1 whose result is not already a name, comparing
// ignoring ASCII case. For example, an existing "NEW USER1" takes number 1, so the result is "New
// User2"; an existing "new user2" leaves 1 free.
TEST_F(AccountAdminTest, NewUserNameTakesTheFirstFreeNumberIgnoringCase) {
    struct Case {
        std::vector<std::string> existing;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{}, "New User1"},
        {{"New User1", "New User3"}, "New User2"},
        {{"NEW USER1"}, "New User2"},
        {{"new user2"}, "New User1"},
    };
    for (const Case& c : cases) {
        std::vector<Account> accounts;
        // Accounts with empty passwords, rebuilt for each case from its names.
        for (const std::string& name : c.existing) accounts.push_back({name, "", false});
        start_with(accounts);
        // The streamed count of existing names tells the failing case apart.
        EXPECT_EQ(store.new_user_name("New User"), c.expected) << c.existing.size();
    }
    // Every number gives the same 15 bytes, so all are taken: the last one tried is used.
    start_with({{"ABCDEFGHIJKLMNO", "", false}});
    EXPECT_EQ(store.new_user_name("abcdefghijklmno"), "abcdefghijklmno");
    // Numbers the caller knows to be taken elsewhere (a folder left in the
    // home) are skipped as well.
    start_with({{"New User1", "", false}});
    // The optional second argument is a predicate naming further taken names. Here "New User1" is
    // taken in the store and "New User2" by the predicate, so 3 is the first free number.
    EXPECT_EQ(store.new_user_name("New User",
                                  [](const std::string& name) { return name == "New User2"; }),
              "New User3");
}

// Only another account's name, ignoring case, blocks a rename; bob may take its own name in new
// letters. The 16-byte "alice-and-more-x" would equal the 15-byte "alice-and-more-" once cut, but
// it is refused as too long, not as taken. The password always stays "b", and modified() is set
// only when the outcome is done.
TEST_F(AccountAdminTest, RenameRefusesOnlyAnotherAccountsName) {
    struct Case {
        const char* what;
        std::string new_name;
        EditOutcome outcome;
        std::string result;  // bob's name afterwards
    };
    const std::vector<Case> cases = {
        {"a free name", "robert", EditOutcome::done, "robert"},
        {"its own name in another case", "BOB", EditOutcome::done, "BOB"},
        {"another account's name in another case", "ALICE-and-MORE-", EditOutcome::name_taken,
         "bob"},
        {"a name of 15 bytes", "robert-the-15th", EditOutcome::done, "robert-the-15th"},
        {"a name of 16 bytes", "robert-the-16th!", EditOutcome::name_too_long, "bob"},
        {"another account's name once cut", "alice-and-more-x", EditOutcome::name_too_long, "bob"},
        {"empty", "", EditOutcome::invalid_name, "bob"},
        {"a path", "../bob", EditOutcome::invalid_name, "bob"},
    };
    for (const Case& c : cases) {
        start_with({{"alice-and-more-", "a", false}, {"bob", "b", false}});
        EXPECT_EQ(store.rename("bob", c.new_name), c.outcome) << c.what;
        // Index 1 is bob's slot; a rename keeps the account in place.
        EXPECT_EQ(store.accounts()[1].name, c.result) << c.what;
        EXPECT_EQ(store.accounts()[1].password, "b") << c.what;
        EXPECT_EQ(store.modified(), c.outcome == EditOutcome::done) << c.what;
    }
}

// rename takes an index or a name. Index 2 is one past the last of two accounts, so it reports
// not_found, and a name lookup folds letter case ("BOB" finds "bob").
TEST_F(AccountAdminTest, RenameByIndexAndUnknownTargets) {
    start_with({{"alice", "a", false}, {"bob", "b", false}});
    EXPECT_EQ(store.rename(std::size_t{0}, "anna"), EditOutcome::done);
    EXPECT_EQ(store.rename(std::size_t{2}, "carl"), EditOutcome::not_found);
    EXPECT_EQ(store.rename("nobody", "carl"), EditOutcome::not_found);
    EXPECT_EQ(store.rename("BOB", "bert"), EditOutcome::done) << "found ignoring case";
    EXPECT_EQ(names_of(store), (std::vector<std::string>{"anna", "bert"}));
}

// Moving the folder is Server::rename_account's; the store knows names only.
TEST_F(AccountAdminTest, RenameChangesTheNameAndTouchesNoFolder) {
    start_with({{"bob", "b", false}});
    // A folder with a save file under the old name: after the rename it is still there, and no
    // folder under the new name appears.
    dir.make_dir("bob");
    dir.write_file("bob/slot.sav", "s");
    // can_rename gives the same check by index; here it reports done before the rename is made.
    EXPECT_EQ(store.can_rename(0, "robert"), EditOutcome::done);
    ASSERT_EQ(store.rename("bob", "robert"), EditOutcome::done);
    EXPECT_EQ(dir.read_file("bob/slot.sav"), "s");
    EXPECT_FALSE(fs::exists(dir.path("robert")));
}

// undo_rename takes the stamp taken right after the rename, the old name, and a callback that says
// whether the folder went back. The rename is undone only when the account still carries that
// stamp, no account has since taken the old name (ignoring case), and the callback answers true.
// Undoing the lone rename clears modified() again, while an unrelated edit in between keeps it
// set. A password change on "robert" changes its stamp, so that undo is refused.
TEST_F(AccountAdminTest, UndoRenameRestoresTheNameOnlyWhileNoOneTookIt) {
    struct Case {
        const char* what;
        // A function pointer suffices because every case's lambda captures nothing.
        void (*meanwhile)(AccountStore&);
        bool move_back;  // what the folder's way back says
        bool undone;
        std::vector<std::string> names;
        bool modified;
    };
    const std::vector<Case> cases = {
        {"nothing else", [](AccountStore&) {}, true, true, {"bob", "carl"}, false},
        {"another edit since",
         [](AccountStore& s) { s.set_password("carl", "x"); },
         true,
         true,
         {"bob", "carl"},
         true},
        {"the old name taken by another account",
         [](AccountStore& s) { s.rename("carl", "BOB"); },
         true,
         false,
         {"robert", "BOB"},
         true},
        {"the account changed since",
         [](AccountStore& s) { s.set_password("robert", "x"); },
         true,
         false,
         {"robert", "carl"},
         true},
        {"the folder could not go back",
         [](AccountStore&) {},
         false,
         false,
         {"robert", "carl"},
         true},
    };
    for (const Case& c : cases) {
        start_with({{"bob", "b", false}, {"carl", "c", false}});
        ASSERT_EQ(store.rename("bob", "robert"), EditOutcome::done);
        // The stamp of the renamed account as it stands right after the rename; undo_rename
        // compares against it.
        const AccountStamp renamed = store.stamps()[0];
        c.meanwhile(store);
        // The lambda captures the case by reference and returns the case's answer for the folder's
        // move.
        EXPECT_EQ(store.undo_rename(renamed, "bob", [&] { return c.move_back; }), c.undone)
            << c.what;
        EXPECT_EQ(names_of(store), c.names) << c.what;
        EXPECT_EQ(store.modified(), c.modified) << c.what;
    }
}

// set_password refuses 16 bytes without storing a cut form. Unknown names and the out-of-range
// index 7 report not_found, and the valid edits survive a save and reload. find_user_pass matches
// only the exact stored password.
TEST_F(AccountAdminTest, PasswordAndForbiddenMarkReachTheFile) {
    start_with({{"alice", "a", false}, {"bob", "b", false}});
    EXPECT_EQ(store.set_password("bob", "0123456789abcdef"), EditOutcome::password_too_long);
    EXPECT_EQ(store.accounts()[1].password, "b") << "a refused password is not cut and stored";
    EXPECT_FALSE(store.modified());
    EXPECT_EQ(store.set_password("bob", "0123456789abcde"), EditOutcome::done);
    EXPECT_EQ(store.set_password("nobody", "x"), EditOutcome::not_found);
    EXPECT_EQ(store.set_forbidden("alice", true), EditOutcome::done);
    EXPECT_EQ(store.set_forbidden(std::size_t{7}, true), EditOutcome::not_found);
    EXPECT_TRUE(store.modified());
    ASSERT_TRUE(store.save().ok());

    AccountStore reread(platform::Env::host(), dir.path());
    reread.load();
    const std::vector<Account> expected = {{"alice", "a", true}, {"bob", "0123456789abcde", false}};
    // accounts() is copied into a vector so it can be compared with `expected` as a whole.
    EXPECT_EQ(std::vector<Account>(reread.accounts().begin(), reread.accounts().end()), expected);
    EXPECT_TRUE(reread.find_user_pass("bob", "0123456789abcde"));
    EXPECT_FALSE(reread.find_user_pass("bob", "0123456789abcdef"));

    // The mark can be cleared as well as set, on a store freshly read from the file.
    ASSERT_EQ(reread.set_forbidden("alice", false), EditOutcome::done);
    EXPECT_FALSE(reread.accounts()[0].forbidden);
}

// Setting a value the account already holds still reports done but leaves modified() false;
// renaming to the same name counts the same.
TEST_F(AccountAdminTest, UnchangedValuesDoNotMarkTheStoreModified) {
    start_with({{"alice", "a", true}});
    EXPECT_EQ(store.set_password("alice", "a"), EditOutcome::done);
    EXPECT_EQ(store.set_forbidden("alice", true), EditOutcome::done);
    EXPECT_EQ(store.rename("alice", "alice"), EditOutcome::done);
    EXPECT_FALSE(store.modified());
}

// Deleting the folder is Server::delete_account's, once the file no longer
// names the account; the store takes the account out and can put it back.
TEST_F(AccountAdminTest, RemoveTakesOnlyTheAccountOutAndPutBackRestoresIt) {
    start_with({{"alice", "a", false}, {"bob", "b", false}});
    dir.make_dir("alice/saves");
    dir.write_file("alice/saves/slot.sav", "s");
    // Taken before the removal, to show later that put_back restores the account's stamp too.
    const AccountStamp alice = store.stamps()[0];

    // remove hands back the account it took out in a RemovedAccount, for put_back.
    const std::optional<RemovedAccount> removed = store.remove("alice");
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->account, (Account{"alice", "a", false}));
    EXPECT_EQ(names_of(store), std::vector<std::string>{"bob"});
    // The folder and its save file are untouched by remove.
    EXPECT_EQ(dir.read_file("alice/saves/slot.sav"), "s");
    EXPECT_TRUE(store.modified());
    // The file still names alice because nothing has been saved since.
    EXPECT_EQ(names_on_disk(), (std::vector<std::string>{"alice", "bob"}));

    ASSERT_TRUE(store.put_back(*removed));
    EXPECT_EQ(names_of(store), (std::vector<std::string>{"alice", "bob"})) << "where it was";
    EXPECT_EQ(store.find_unchanged(alice), std::optional<std::size_t>(0)) << "its stamp too";
    EXPECT_FALSE(store.modified()) << "the file holds what the store holds again";
}

// put_back is refused only when an account took the name after the removal.
TEST_F(AccountAdminTest, PutBackGivesWayOnlyToAnAccountThatTookTheNameSince) {
    // A twin from an older file that was there all along does not count.
    start_with({{"Alice", "", false}, {"alice", "a", false}});
    // Removes the lowercase twin at index 1. Putting it back succeeds even though "Alice" matches
    // it ignoring case, because "Alice" was there before the removal.
    auto removed = store.remove(std::size_t{1});
    ASSERT_TRUE(removed);
    EXPECT_TRUE(store.put_back(*removed));
    EXPECT_EQ(names_of(store), (std::vector<std::string>{"Alice", "alice"}));

    start_with({{"alice", "a", false}, {"bob", "b", false}});
    removed = store.remove("alice");
    ASSERT_TRUE(removed);
    // bob takes alice's name in other letters after the removal, so put_back fails and the store
    // keeps only "ALICE".
    ASSERT_EQ(store.rename("bob", "ALICE"), EditOutcome::done);
    EXPECT_FALSE(store.put_back(*removed));
    EXPECT_EQ(names_of(store), std::vector<std::string>{"ALICE"});
}

// Unknown targets by name and by index (index 1 is one past the only account) return an empty
// optional. The folder of that name stays, and the store is not marked modified.
TEST_F(AccountAdminTest, RemoveOfAnUnknownAccountTouchesNothing) {
    start_with({{"alice", "", false}});
    dir.make_dir("nobody");
    EXPECT_FALSE(store.remove("nobody"));
    EXPECT_TRUE(fs::exists(dir.path("nobody")));
    EXPECT_FALSE(store.remove(std::size_t{1}));
    EXPECT_FALSE(store.modified());
}

// list() gives one entry per account in store order; each entry carries its index, name and
// forbidden mark, and the passwords play no part in what is checked.
TEST_F(AccountAdminTest, ListShowsNamesAndMarksWithoutPasswords) {
    start_with({{"alice", "secret", false}, {"bob", "hidden", true}});
    const std::vector<AccountEntry> entries = store.list();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].index, 0u);
    EXPECT_EQ(entries[0].name, "alice");
    EXPECT_FALSE(entries[0].forbidden);
    EXPECT_EQ(entries[1].index, 1u);
    EXPECT_EQ(entries[1].name, "bob");
    EXPECT_TRUE(entries[1].forbidden);
}

}  // namespace
}  // namespace rk::accounts
