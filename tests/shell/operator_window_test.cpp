// The operator window drives the server: each control changes what the
// server keeps, and what the server has shows in the window.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>
#include <thread>

#include "../accounts/account_bytes.h"
#include "accounts/account_store.h"
#include "gui_support.h"
#include "shell/about_dialog.h"
#include "shell/control.h"
#include "shell/lamp.h"
#include "testing/env_wrapper.h"
#include "testing/faulty_env.h"
#include "testing/gate.h"

namespace rk::shell {
namespace {

namespace fs = std::filesystem;
using testing::child;
using testing::click;
using testing::operator""_q;
using testing::eventually;
using testing::Message;
using testing::ModalScript;

// Fixture for the window tests, built on testing::ServerFixture, which supplies the server, home_,
// config_, autostart_, prompter_ and the save(), modified() and account helpers used below; each
// test builds its own window over that server.
class OperatorWindowTest : public testing::ServerFixture {
protected:
    // The window over the server as it is now, shown and active.
    OperatorWindow& open_window() {
        // Each call builds a fresh window; assigning it to window_ destroys any earlier one, so
        // widget pointers taken from the old window must not be used after this.
        window_ = make_window(english_);
        testing::show_active(*window_);
        return *window_;
    }

    // Looks a child up by its object name through testing::child, so a window must have been made
    // before any find.
    template <class T>
    T* find(const char* name) {
        return child<T>(*window_, name);
    }
    // Pages are switched in code rather than by clicking tabs, so that controls on sysPage can
    // take clicks and focus.
    void show_page(const char* name) { window_->pages()->setCurrentWidget(find<QWidget>(name)); }

    // Returns the item texts in row order, ready to compare with a QStringList built from the
    // expected names.
    QStringList listed() {
        QStringList names;
        auto* list = find<QListWidget>("liAccount");
        for (int i = 0; i < list->count(); ++i) names << list->item(i)->text();
        return names;
    }
    // Clicks the centre of the row's rectangle in the viewport, so the selection changes through
    // mouse handling as it would for the operator; item(row) must exist.
    void click_row(int row) {
        auto* list = find<QListWidget>("liAccount");
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(row)).center());
    }
    // Replaces the field's text keystroke by keystroke, as typing over a
    // selection does.
    static void type_over(QWidget* field, const QString& text) {
        // Only the matching cast succeeds, so exactly one selectAll runs; a QSpinBox is a
        // QAbstractSpinBox. Typing "25" over a spin box holding 0 gives the text "2", then "25",
        // one keystroke at a time.
        if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
        if (auto* spin = qobject_cast<QAbstractSpinBox*>(field)) spin->selectAll();
        QTest::keyClicks(field, text);
    }
    // Moves the focus from the field on to the next control.
    static void leave(QLineEdit* field) {
        // Tab only moves focus away if the field holds it first; both asserts make sure that focus
        // really arrived and really left, since an inactive window would take neither.
        field->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(field->hasFocus());
        QTest::keyClick(field, Qt::Key_Tab);
        ASSERT_FALSE(field->hasFocus());
    }
    // A second store reads the home from disk through the host Env, so it shows what was saved,
    // not what the server holds in memory.
    accounts::Settings settings_on_disk() {
        accounts::AccountStore reread(platform::Env::host(), home_.path());
        EXPECT_EQ(reread.load().status, accounts::LoadStatus::loaded);
        return reread.settings();
    }

    // The expected captions and labels below, such as "Error" and "Start Service", are the English
    // texts.
    const UiTexts english_{Language::english};
    std::unique_ptr<OperatorWindow> window_;
};

// --- the settings page ------------------------------------------------------

TEST_F(OperatorWindowTest, ShowsTheServersSettingsWithoutChangingThem) {
    // The settings are changed with Save::later and then written by save(), so modified() starts
    // out false and only the window could make it true.
    server().change_settings({.bandwidth = 321, .allow_new_users = false, .serve_client_ini = true},
                             core::Save::later);
    save();
    // enable returns a value that is false on success, as asserted here; the entry exists before
    // the window opens.
    ASSERT_FALSE(autostart_.enable(kProgram));

    open_window();
    EXPECT_EQ(find<QSpinBox>("edTBandW")->value(), 321);
    EXPECT_FALSE(find<QCheckBox>("CheckBox1")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("CheckBox2")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("chkAuto")->isChecked());
    // Setting the controls from the server must not fire the handlers that write a change back.
    EXPECT_FALSE(modified()) << "filling the controls must not write back";
    EXPECT_TRUE(autostart_.is_enabled(kProgram));
    EXPECT_TRUE(prompter_.errors.empty());
}

TEST_F(OperatorWindowTest, BandwidthFieldSetsTheLimit) {
    open_window();
    show_page("sysPage");
    auto* field = find<QSpinBox>("edTBandW");
    // No Return yet, so nothing is applied: the limit stays 0 after "2" and after "25".
    type_over(field, "25");
    EXPECT_EQ(settings().bandwidth, 0) << "running transfers do not get 2, then 25, while 250 is typed";
    // Appending "0" makes the text "250"; only Return sets the limit.
    QTest::keyClicks(field, "0");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(settings().bandwidth, 250);
    // Typing "0" and pressing Return takes the limit from 250 back to 0.
    type_over(field, "0");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(settings().bandwidth, 0) << "0 lifts the limit";
}

TEST_F(OperatorWindowTest, SwitchesSetTheirSetting) {
    // Pairs a check box's object name with a getter for the setting it drives; the captureless
    // lambdas convert to the function pointer.
    struct Case {
        const char* box;
        bool (*setting)(const accounts::Settings&);
    };
    const Case cases[] = {
        {"CheckBox1", [](const accounts::Settings& s) { return s.allow_new_users; }},
        {"CheckBox2", [](const accounts::Settings& s) { return s.serves_client_ini(); }},
    };
    open_window();
    show_page("sysPage");
    // Each box is clicked twice, so its setting ends as it began and the cases do not affect one
    // another; SCOPED_TRACE names the box in any failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        auto* box = find<QCheckBox>(c.box);
        const bool before = c.setting(settings());
        ASSERT_EQ(box->isChecked(), before);
        click(box);
        EXPECT_EQ(c.setting(settings()), !before);
        click(box);
        EXPECT_EQ(c.setting(settings()), before);
    }
}

TEST_F(OperatorWindowTest, AutostartBoxWritesAndRemovesTheEntry) {
    open_window();
    show_page("sysPage");
    auto* box = find<QCheckBox>("chkAuto");
    // A fresh fixture has no autostart entry, so the first click turns it on.
    ASSERT_FALSE(box->isChecked());

    click(box);
    EXPECT_TRUE(autostart_.is_enabled(kProgram));
    EXPECT_TRUE(fs::is_regular_file(autostart_.path()));
    click(box);
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(fs::exists(autostart_.path()));
    EXPECT_TRUE(prompter_.errors.empty());
}

TEST_F(OperatorWindowTest, AutostartEntryThatCannotBeWrittenIsReportedAndTheBoxFollowsIt) {
    // A plain file named "autostart" sits where the entry's folder would go, so writing the entry
    // fails.
    config_.write_file("autostart", "a file where the folder should be");
    open_window();
    show_page("sysPage");
    auto* box = find<QCheckBox>("chkAuto");

    click(box);
    ASSERT_EQ(prompter_.errors.size(), 1u);
    EXPECT_EQ(prompter_.errors[0].caption, u"Error"_q);
    EXPECT_FALSE(prompter_.errors[0].text.isEmpty());
    // After the failed write the box is unchecked again, matching the entry that was never
    // written.
    EXPECT_FALSE(box->isChecked()) << "the box shows the entry as it is";
    EXPECT_FALSE(autostart_.is_enabled(kProgram));
}

TEST_F(OperatorWindowTest, ServiceButtonStopsAndStartsTheService) {
    open_window();
    show_page("sysPage");
    auto* button = find<QPushButton>("StartIt");
    auto* lamp = find<Lamp>("svrButton");
    // The fixture does not start the service, so the window opens showing it stopped.
    ASSERT_FALSE(server().snapshot().listening);
    EXPECT_EQ(button->text(), u"Start Service"_q);
    EXPECT_EQ(lamp->fill(), lamp_colour::grey);

    click(button);
    EXPECT_TRUE(server().snapshot().listening);
    EXPECT_TRUE(server().endpoint().has_value());
    EXPECT_EQ(button->text(), u"Stop service"_q);
    EXPECT_EQ(lamp->fill(), lamp_colour::green);

    click(button);
    EXPECT_FALSE(server().snapshot().listening);
    EXPECT_EQ(button->text(), u"Start Service"_q);
    EXPECT_EQ(lamp->fill(), lamp_colour::grey);
    EXPECT_TRUE(prompter_.errors.empty());
}

TEST_F(OperatorWindowTest, ServiceThatCannotListenIsReportedAndStaysStopped) {
    // The acceptor holds a port the system picked, and the server is reopened on that port; while
    // `taken` lives, starting the service cannot listen there.
    asio::io_context io;
    asio::ip::tcp::acceptor taken(io, {asio::ip::make_address("127.0.0.1"), 0});
    open_server(taken.local_endpoint().port());

    open_window();
    show_page("sysPage");
    click(find<QPushButton>("StartIt"));
    ASSERT_EQ(prompter_.errors.size(), 1u);
    EXPECT_EQ(prompter_.errors[0].caption, u"Error"_q);
    EXPECT_FALSE(server().snapshot().listening);
    EXPECT_EQ(find<QPushButton>("StartIt")->text(), u"Start Service"_q);
    EXPECT_EQ(find<Lamp>("svrButton")->fill(), lamp_colour::grey);
}

// --- the account page -------------------------------------------------------

struct NewUserCase {
    // One row of the new-user table: `what` names the test and is printed through PrintTo;
    // existing accounts are added in order, New is clicked `clicks` times, and `expected` is the
    // store's order afterwards.
    const char* what;
    friend void PrintTo(const NewUserCase& c, std::ostream* out) { *out << c.what; }
    std::vector<std::string> existing;
    int clicks;
    std::vector<std::string> expected;
    // Folders made in the home with no account behind them; their names count as taken.
    std::vector<std::string> folders = {};  // left in the home without an account
};

class NewUserTest : public OperatorWindowTest, public ::testing::WithParamInterface<NewUserCase> {};

TEST_P(NewUserTest, AddsTheFirstFreeNumberAndKeepsTheSelection) {
    const NewUserCase& c = GetParam();
    for (const auto& name : c.existing) add_account(name, "pw");
    for (const auto& folder : c.folders) home_.make_dir(folder);
    open_window();
    // Row 0 is selected when accounts exist, -1 otherwise; adding accounts must not move that
    // selection.
    const int selected = c.existing.empty() ? -1 : 0;
    if (selected == 0) click_row(0);

    for (int i = 0; i < c.clicks; ++i) click(find<QPushButton>("btnNew"));

    EXPECT_EQ(account_names(), c.expected);
    QStringList expected_list;
    for (const auto& name : c.expected) expected_list << QString::fromStdString(name);
    EXPECT_EQ(listed(), expected_list);
    EXPECT_EQ(find<QListWidget>("liAccount")->currentRow(), selected);
    EXPECT_EQ(find<QLineEdit>("edUser")->text(),
              selected == 0 ? QString::fromStdString(c.existing[0]) : QString());
    // The last expected name is always a newly added account in these cases, and a new account has
    // an empty password.
    EXPECT_EQ(account(c.expected.size() - 1).password, "");
}

// skips_leftover_folders: with "New User1" stored, the folder "new user2" blocks 2 regardless of
// case, so the first click gives 3; "New User4" blocks 4, so the second gives 5.
// taken_in_other_case likewise skips 1 because "NEW USER1" exists.
INSTANTIATE_TEST_SUITE_P(
    Names, NewUserTest,
    ::testing::Values(
        NewUserCase{"empty_store", {}, 2, {"New User1", "New User2"}},
        NewUserCase{"after_other_accounts", {"alice"}, 2, {"alice", "New User1", "New User2"}},
        NewUserCase{"taken_in_other_case", {"NEW USER1"}, 1, {"NEW USER1", "New User2"}},
        NewUserCase{"skips_leftover_folders",
                    {"New User1"},
                    2,
                    {"New User1", "New User3", "New User5"},
                    {"new user2", "New User4"}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(OperatorWindowTest, SelectingAnAccountFillsTheFields) {
    add_account("alice", "pw1");
    add_account("bob", "pw2");
    // bob is forbidden through the server and saved, so the window must read the flag from the
    // store, and modified() starts out false.
    server().set_account_forbidden(server().account_list().accounts[1].ref, true, core::Save::later);
    save();
    open_window();
    auto* user = find<QLineEdit>("edUser");
    auto* password = find<QLineEdit>("edPass");
    auto* forbid = find<QCheckBox>("chkForbid");
    EXPECT_EQ(listed(), (QStringList{"alice", "bob"}));
    EXPECT_TRUE(user->text().isEmpty());
    // The casts give the braced list a single element type, QWidget*.
    for (QWidget* control : {static_cast<QWidget*>(user), static_cast<QWidget*>(password),
                             static_cast<QWidget*>(forbid), find<QWidget>("btnDel")}) {
        // Until a row is selected, the fields and the delete button stay disabled.
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    }

    click_row(1);
    EXPECT_EQ(user->text(), u"bob"_q);
    EXPECT_EQ(password->text(), u"pw2"_q);
    EXPECT_TRUE(forbid->isChecked());
    EXPECT_TRUE(user->isEnabled());
    EXPECT_TRUE(find<QWidget>("btnDel")->isEnabled());

    click_row(0);
    EXPECT_EQ(user->text(), u"alice"_q);
    EXPECT_EQ(password->text(), u"pw1"_q);
    EXPECT_FALSE(forbid->isChecked());
    EXPECT_FALSE(modified()) << "selecting changes nothing";
}

TEST_F(OperatorWindowTest, TypingANameRenamesTheAccount) {
    add_account("alice", "pw");
    add_account("bob", "pw");
    open_window();
    click_row(1);
    auto* user = find<QLineEdit>("edUser");

    // The new name is applied on Return; leaving the field afterwards keeps "carol", and the
    // password moves with the renamed account.
    type_over(user, "carol");
    QTest::keyClick(user, Qt::Key_Return);
    EXPECT_EQ(account_names(), (std::vector<std::string>{"alice", "carol"}));
    EXPECT_EQ(listed(), (QStringList{"alice", "carol"}));
    leave(user);
    EXPECT_EQ(user->text(), u"carol"_q);
    EXPECT_EQ(account(1).password, "pw");
}

// One refused rename: `keys` are pressed at the end of the last account's name, then `typed` is
// typed; `shown_before_leaving` is what the field holds at that point.
struct RefusedNameCase {
    const char* what;
    friend void PrintTo(const RefusedNameCase& c, std::ostream* out) { *out << c.what; }
    std::vector<std::string> accounts;  // the last one is edited
    std::vector<Qt::Key> keys;          // typed at the end of its name
    QString typed;                      // then these characters
    QString shown_before_leaving;
};

class RefusedNameTest : public OperatorWindowTest,
                        public ::testing::WithParamInterface<RefusedNameCase> {};

TEST_P(RefusedNameTest, IsNotStoredAndLeavingShowsTheStoredName) {
    const RefusedNameCase& c = GetParam();
    for (const auto& name : c.accounts) add_account(name, "pw");
    save();
    // The last account is edited; the cursor goes to the end without selecting, so Backspace and
    // typed characters act on the end of its name.
    const int edited = int(c.accounts.size()) - 1;
    const QString stored = QString::fromStdString(c.accounts.back());
    open_window();
    click_row(edited);
    auto* user = find<QLineEdit>("edUser");
    user->setFocus(Qt::OtherFocusReason);
    user->end(false);

    for (Qt::Key key : c.keys) QTest::keyClick(user, key);
    QTest::keyClicks(user, c.typed);
    // The refused text stays visible while editing goes on, so the operator can correct it.
    ASSERT_EQ(user->text(), c.shown_before_leaving) << "the field keeps what was typed";
    EXPECT_EQ(account_names(), c.accounts) << "the store keeps the old name";
    EXPECT_EQ(listed().value(edited), stored);
    // Nothing is stored while typing, so nothing awaits a save.
    EXPECT_FALSE(modified());

    // Leaving the field gives up the refused text and shows the stored name again.
    leave(user);
    EXPECT_EQ(user->text(), stored);
    EXPECT_EQ(account_names(), c.accounts);

    // The account can still be renamed afterwards.
    type_over(user, "zed");
    QTest::keyClick(user, Qt::Key_Return);
    EXPECT_EQ(account_names().back(), "zed");
}

// duplicate: "alice2" less one character is "alice", which is taken; duplicate_in_other_case shows
// "ALICE" blocks it as well; empty removes the only character; not_a_folder_name appends a slash.
INSTANTIATE_TEST_SUITE_P(
    Names, RefusedNameTest,
    ::testing::Values(
        RefusedNameCase{"duplicate", {"alice", "alice2"}, {Qt::Key_Backspace}, "", "alice"},
        RefusedNameCase{
            "duplicate_in_other_case", {"ALICE", "alice2"}, {Qt::Key_Backspace}, "", "alice"},
        RefusedNameCase{"empty", {"a"}, {Qt::Key_Backspace}, "", ""},
        RefusedNameCase{"not_a_folder_name", {"alice"}, {}, "/", "alice/"}),
    [](const auto& info) { return std::string(info.param.what); });

// On the way to a name the store refuses, no half-typed name may be stored:
// the account would keep it and could no longer log on with its old name.
TEST_F(OperatorWindowTest, NameIsStoredOnlyWhenEditingIsFinished) {
    add_account("carol", "pw");
    add_account("dave", "pw");
    save();
    open_window();
    click_row(1);
    auto* user = find<QLineEdit>("edUser");
    user->setFocus(Qt::OtherFocusReason);

    // Each prefix, "C", "CA" and so on, would be a free name, yet none is stored while typing.
    type_over(user, "CAROL");
    EXPECT_EQ(account_names(), (std::vector<std::string>{"carol", "dave"})) << "no prefix is stored";
    EXPECT_FALSE(modified());

    // Return tries "CAROL", which clashes with "carol" regardless of case; the text stays and a
    // non-empty style sheet marks it as refused.
    QTest::keyClick(user, Qt::Key_Return);
    EXPECT_EQ(account_names(), (std::vector<std::string>{"carol", "dave"})) << "carol is taken";
    EXPECT_EQ(user->text(), u"CAROL"_q) << "kept to be corrected";
    EXPECT_FALSE(user->styleSheet().isEmpty()) << "shown as refused";

    // The corrected name is only stored when focus leaves, and that also clears the refused style.
    type_over(user, "erin");
    EXPECT_EQ(account_names(), (std::vector<std::string>{"carol", "dave"}));
    leave(user);
    EXPECT_EQ(account_names(), (std::vector<std::string>{"carol", "erin"}));
    EXPECT_EQ(listed(), (QStringList{"carol", "erin"}));
    EXPECT_TRUE(user->styleSheet().isEmpty());
    EXPECT_EQ(account(1).password, "pw");
}

// The list hears of accounts added elsewhere (a client, the command line)
// as they come, without the status timer.
TEST_F(OperatorWindowTest, ListFollowsAccountsAddedElsewhere) {
    add_account("alice", "pw");
    open_window();
    click_row(0);
    ASSERT_EQ(listed(), QStringList{"alice"});

    // bob is added through the control command, not through the window; eventually polls until the
    // list shows him, within the bound of 500 it is given.
    ASSERT_EQ(run_ctl(server(), {"user", "add", "bob", "pw"}).status, 0);
    EXPECT_TRUE(eventually([&] { return listed() == QStringList{"alice", "bob"}; }, 500))
        << listed().join(',').toStdString();
    // A list rebuilt with new rows still keeps alice selected and her fields filled.
    EXPECT_EQ(find<QListWidget>("liAccount")->currentRow(), 0) << "the selection stays on alice";
    EXPECT_EQ(find<QLineEdit>("edUser")->text(), u"alice"_q);
}

TEST_F(OperatorWindowTest, PasswordAndForbidReachTheSelectedAccountOnly) {
    add_account("alice", "pw1");
    add_account("bob", "pw2");
    save();
    open_window();
    click_row(1);

    // The password is stored keystroke by keystroke with no Return, unlike the name, and changing
    // it does not mark the name as refused.
    type_over(find<QLineEdit>("edPass"), "n3w");
    EXPECT_EQ(account(1).password, "n3w");
    EXPECT_EQ(account(1).name, "bob");
    EXPECT_TRUE(find<QLineEdit>("edUser")->styleSheet().isEmpty()) << "the name was not refused";

    click(find<QCheckBox>("chkForbid"));
    EXPECT_TRUE(account(1).forbidden);
    click(find<QCheckBox>("chkForbid"));
    EXPECT_FALSE(account(1).forbidden);

    // Only bob changed; modified() is true because these edits wait for a save, unlike a rename,
    // which is written at once.
    EXPECT_EQ(account(0), (accounts::Account{"alice", "pw1", false}));
    EXPECT_TRUE(modified());
}

// Old clients stored names and passwords in their own code page; such bytes
// are no UTF-8 and show garbled, so an edit of one field must not write the
// garbled text of another back.
TEST_F(OperatorWindowTest, EditingOneFieldLeavesTheOtherFieldsBytesAlone) {
    // The comparisons are byte for byte on std::string, so any change to these bytes through an
    // edit would show.
    const std::string name = "\xd5\xc5\xc8\xfd";      // a name in GBK
    const std::string password = "\xc3\xdc\xc2\xeb";  // a password in GBK
    add_account(name, password);
    save();
    open_window();
    click_row(0);

    click(find<QCheckBox>("chkForbid"));
    EXPECT_EQ(account(0), (accounts::Account{name, password, true}));

    type_over(find<QLineEdit>("edPass"), "n3w");
    EXPECT_EQ(account(0), (accounts::Account{name, "n3w", true}));

    // Leaving the name field without an edit must not write its shown text back over the stored
    // bytes.
    leave(find<QLineEdit>("edUser"));
    EXPECT_EQ(account(0).name, name) << "leaving the name field unedited renames nothing";
    type_over(find<QLineEdit>("edUser"), "bob");
    QTest::keyClick(find<QLineEdit>("edUser"), Qt::Key_Return);
    EXPECT_EQ(account(0), (accounts::Account{"bob", "n3w", true}));
}

// A change made through the command line (`ctl user passwd`, `ctl user
// forbid`) while the window was hidden shows once it comes up again, even
// though the list of names stayed the same.
TEST_F(OperatorWindowTest, FieldsShowChangesMadeElsewhereWhenTheWindowComesUp) {
    add_account("alice", "pw1");
    save();
    open_window();
    click_row(0);
    // Closing hides the window; the command-line changes then arrive while it is hidden, and
    // showing it again must refill the fields from the server.
    window_->close();

    ASSERT_EQ(run_ctl(server(), {"user", "passwd", "alice", "changed"}).status, 0);
    ASSERT_EQ(run_ctl(server(), {"user", "forbid", "alice"}).status, 0);
    testing::show_active(*window_);
    EXPECT_EQ(find<QLineEdit>("edPass")->text(), u"changed"_q);
    EXPECT_TRUE(find<QCheckBox>("chkForbid")->isChecked());
}

TEST_F(OperatorWindowTest, DeleteTellsWhatStayedOnDisk) {
    add_account("alice", "pw1");
    // A plain file carries alice's name in the home, so deleting her account leaves it where it is
    // and reports it.
    home_.write_file("alice", "a file, not a storage folder");
    open_window();
    click_row(0);

    click(find<QPushButton>("btnDel"));
    EXPECT_TRUE(account_names().empty());
    EXPECT_EQ(home_.read_file("alice"), "a file, not a storage folder");
    ASSERT_EQ(prompter_.errors.size(), 1u);
    EXPECT_EQ(prompter_.errors[0].text,
              u"alice: what has its name is no folder and was left alone"_q);
}

TEST_F(OperatorWindowTest, DeleteRemovesTheAccountAndItsFolder) {
    add_account("alice", "pw1");
    add_account("bob", "pw2");
    // Each account has a save tree; deleting alice removes her whole folder and leaves bob's file
    // as it was.
    home_.make_dir("alice/game/1");
    home_.write_file("alice/game/1/SAVE.DAT", "alice's");
    home_.make_dir("bob/game/1");
    home_.write_file("bob/game/1/SAVE.DAT", "bob's");
    open_window();
    click_row(0);

    click(find<QPushButton>("btnDel"));
    EXPECT_EQ(account_names(), std::vector<std::string>{"bob"});
    EXPECT_EQ(listed(), QStringList{"bob"});
    EXPECT_FALSE(fs::exists(home_.path("alice")));
    EXPECT_EQ(home_.read_file("bob/game/1/SAVE.DAT"), "bob's");

    // With the selected account gone nothing is selected, so the fields are emptied and disabled,
    // as before any selection.
    EXPECT_EQ(find<QListWidget>("liAccount")->currentRow(), -1);
    for (const char* name : {"edUser", "edPass"}) {
        EXPECT_TRUE(find<QLineEdit>(name)->text().isEmpty()) << name;
        EXPECT_FALSE(find<QLineEdit>(name)->isEnabled()) << name;
    }
    EXPECT_FALSE(find<QCheckBox>("chkForbid")->isChecked());
    EXPECT_FALSE(find<QPushButton>("btnDel")->isEnabled());
    // With alice removed, index 0 is now bob.
    EXPECT_EQ(account(0).password, "pw2") << "the remaining account is untouched";
}

// A deletion the account file cannot take keeps the account: the file
// would name it, and its saves must still be there for it.
TEST_F(OperatorWindowTest, DeleteThatCannotBeSavedKeepsTheAccountAndItsFolder) {
    // A reference is kept before ownership moves to the reopened server, so the test can still arm
    // the faults.
    auto faulty = std::make_unique<platform::testing::FaultyEnv>(platform::Env::host());
    platform::testing::FaultyEnv& disk = *faulty;
    open_server(0, std::move(faulty));
    add_account("alice", "pw1");
    save();
    home_.make_dir("alice/game");
    home_.write_file("alice/game/SAVE.DAT", "alice's");
    open_window();
    click_row(0);
    // Armed only after setup's writes and the selection, so the single ENOSPC rename failure falls
    // on the delete's save of the account file; failures() confirms it was hit.
    disk.fail_at(1, ENOSPC, platform::testing::FaultyEnv::Mode::once,
                 platform::testing::FaultyEnv::kRename);

    click(find<QPushButton>("btnDel"));
    EXPECT_EQ(disk.failures(), 1u);
    EXPECT_EQ(account_names(), std::vector<std::string>{"alice"});
    // The list comes back to alice once the failed delete is undone.
    EXPECT_TRUE(eventually([&] { return listed() == QStringList{"alice"}; }, 500));
    EXPECT_EQ(home_.read_file("alice/game/SAVE.DAT"), "alice's");
    ASSERT_EQ(prompter_.errors.size(), 1u);
    EXPECT_TRUE(
        prompter_.errors[0].text.startsWith(u"alice: the account file could not be saved"_q))
        << prompter_.errors[0].text.toStdString();
}

// The name field moves the storage folder along, written at once; a name the
// home already holds is refused and the stored name comes back.
TEST_F(OperatorWindowTest, RenameTakesTheFolderAlongOrIsRefusedWithAMessage) {
    // A "Dave" folder with no account lies in the home; renaming alice to "dave" clashes with it
    // regardless of case, and the message names the folder as spelled on disk.
    add_account("alice", "pw");
    save();
    home_.make_dir("alice");
    home_.write_file("alice/slot.sav", "alice's");
    home_.make_dir("Dave");
    open_window();
    click_row(0);
    auto* user = find<QLineEdit>("edUser");

    type_over(user, "dave");
    QTest::keyClick(user, Qt::Key_Return);
    EXPECT_EQ(account_names(), std::vector<std::string>{"alice"});
    EXPECT_EQ(user->text(), u"alice"_q);
    ASSERT_EQ(prompter_.errors.size(), 1u);
    EXPECT_TRUE(prompter_.errors[0].text.contains(u"Dave"_q))
        << prompter_.errors[0].text.toStdString();

    // A free name renames the folder along with the account, and both are written at once, so
    // nothing awaits a save.
    type_over(user, "alicia");
    QTest::keyClick(user, Qt::Key_Return);
    EXPECT_EQ(account_names(), std::vector<std::string>{"alicia"});
    EXPECT_EQ(home_.read_file("alicia/slot.sav"), "alice's");
    EXPECT_FALSE(fs::exists(home_.path("alice")));
    EXPECT_FALSE(modified()) << "written at once";
    // A successful rename adds no message; the count stays at the one from the refusal.
    EXPECT_EQ(prompter_.errors.size(), 1u);
}

// --- purge ------------------------------------------------------------------

// Holds the first file removal after arm() until release(), so that a job
// can be watched while it runs.
class GatedEnv final : public platform::testing::EnvWrapper {
public:
    GatedEnv() : EnvWrapper(platform::Env::host()) {}

    // Each removal first goes through the gate, which lets the test stop the purge's thread right
    // at a delete.
    std::error_code remove_file(const std::string& path) override {
        gate.pass();
        return EnvWrapper::remove_file(path);
    }

    // Public so the tests can arm, release and inspect it, including which thread it holds.
    platform::testing::Gate gate;
};

class PurgeTest : public OperatorWindowTest {
protected:
    // The base SetUp runs first, since it provides the server and home that the account and slots
    // are made in.
    void SetUp() override {
        OperatorWindowTest::SetUp();
        add_account("alice", "pw");
        save();
        // 400 days, today and 100 days: the half-year choice takes only slot 1, while the 30-day
        // choice takes slots 1 and 3.
        slot("alice/game/1", std::chrono::hours(24 * 400));
        slot("alice/game/2", std::chrono::hours(0));
        slot("alice/game/3", std::chrono::hours(24 * 100));  // kept only by the half year
    }
    // SAVE.DAT and an empty DOCDATE.SYN are written, then only DOCDATE.SYN is given the past write
    // time.
    void slot(const std::string& folder, std::chrono::hours age) {
        home_.make_dir(folder);
        home_.write_file(folder + "/SAVE.DAT", "save");
        home_.write_file(folder + "/DOCDATE.SYN");
        fs::last_write_time(home_.path(folder + "/DOCDATE.SYN"),
                            fs::file_time_type::clock::now() - age);
    }
};

TEST_F(PurgeTest, FilesThatCannotBeDeletedAreReported) {
    auto owned = std::make_unique<platform::testing::FaultyEnv>(platform::Env::host());
    platform::testing::FaultyEnv& disk = *owned;
    open_server(0, std::move(owned));
    open_window();
    show_page("sysPage");
    find<QComboBox>("ComboBox1")->setCurrentIndex(2);  // older than 30 days
    // Every removal from the first on fails with EACCES: two old slots with two files each make
    // the "4 files" in the message.
    disk.fail_at(1, EACCES, platform::testing::FaultyEnv::Mode::persistent,
                 platform::testing::FaultyEnv::kRemove);

    click(find<QPushButton>("Button2"));
    // The status still ends at "Deleted!", so the failure must come through the error message
    // instead.
    ASSERT_TRUE(eventually([&] { return find<QLabel>("Label3")->text() == u"Deleted!"_q; }));
    EXPECT_TRUE(fs::exists(home_.path("alice/game/1/SAVE.DAT")));
    ASSERT_EQ(prompter_.errors.size(), 1u) << "nothing deleted is not reported as done";
    EXPECT_EQ(prompter_.errors[0].caption, u"Error"_q);
    EXPECT_TRUE(prompter_.errors[0].text.startsWith(u"4 files could not be deleted"_q))
        << prompter_.errors[0].text.toStdString();
}

TEST_F(PurgeTest, WithoutAnAgeChosenIsRefused) {
    open_window();
    show_page("sysPage");
    // No age is chosen until the operator picks one.
    ASSERT_EQ(find<QComboBox>("ComboBox1")->currentIndex(), -1);

    click(find<QPushButton>("Button2"));
    // The exact caption and text are compared, and no job is started.
    EXPECT_EQ(prompter_.errors,
              (std::vector<Message>{{"Error", "Please Select Unwanted Save File"}}));
    EXPECT_FALSE(window_->job_running());
    EXPECT_TRUE(fs::exists(home_.path("alice/game/1/SAVE.DAT")));
    EXPECT_TRUE(fs::exists(home_.path("alice/game/2/SAVE.DAT")));
}

TEST_F(PurgeTest, DeletesOldSlotsWhileTheWindowStaysResponsive) {
    auto owned = std::make_unique<GatedEnv>();
    GatedEnv& disk = *owned;
    open_server(0, std::move(owned));
    open_window();
    show_page("sysPage");
    auto* age = find<QComboBox>("ComboBox1");
    // The entry is found by its text, and the assert checks it sits at index 0.
    age->setCurrentIndex(age->findText("Delete > 6 months Files"));
    ASSERT_EQ(age->currentIndex(), 0);
    auto* purge = find<QPushButton>("Button2");
    auto* status = find<QLabel>("Label3");
    // Armed before the click, so the purge's first removal stops in the gate.
    disk.gate.arm();

    click(purge);
    ASSERT_TRUE(eventually([&] { return disk.gate.holding(); }))
        << "the purge never reached the old slot";
    // The held thread is the purge's; if the purge ran on the GUI thread, the test would hang in
    // the gate instead.
    EXPECT_NE(disk.gate.held_thread(), std::this_thread::get_id())
        << "the purge runs off the GUI thread";
    EXPECT_TRUE(window_->job_running());
    EXPECT_FALSE(purge->isEnabled());
    EXPECT_EQ(status->text(), u"Searching..."_q);
    // Meanwhile the window and the server go on serving the operator.
    QTest::mouseClick(window_->pages()->tabBar(), Qt::LeftButton, {},
                      window_->pages()->tabBar()->tabRect(0).center());
    EXPECT_EQ(window_->pages()->currentIndex(), 0);
    show_page("sysPage");
    type_over(find<QSpinBox>("edTBandW"), "42");
    QTest::keyClick(find<QSpinBox>("edTBandW"), Qt::Key_Return);
    EXPECT_EQ(settings().bandwidth, 42);
    EXPECT_TRUE(window_->job_running());

    // Once released, the purge finishes: slot 1's folder goes, slots 2 and 3 stay, and the button
    // comes back.
    disk.gate.release();
    ASSERT_TRUE(eventually([&] { return status->text() == "Deleted!"; }))
        << status->text().toStdString();
    EXPECT_FALSE(window_->job_running());
    EXPECT_TRUE(purge->isEnabled());
    EXPECT_FALSE(fs::exists(home_.path("alice/game/1")));
    EXPECT_EQ(home_.read_file("alice/game/2/SAVE.DAT"), "save");
    EXPECT_EQ(home_.read_file("alice/game/3/SAVE.DAT"), "save");
    EXPECT_TRUE(prompter_.errors.empty());
}

// --- closing ----------------------------------------------------------------

struct CloseCase {
    const char* what;
    friend void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.what; }
    // Each case closes the window a different way; captureless lambdas convert to this pointer.
    void (*close)(OperatorWindow&);
};

class CloseTest : public OperatorWindowTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, HidesTheWindowAndSavesTheChanges) {
    save();
    open_window();
    show_page("sysPage");
    // Typed but not entered yet: closing enters it.
    type_over(find<QSpinBox>("edTBandW"), "77");
    ASSERT_EQ(settings().bandwidth, 0);

    GetParam().close(*window_);
    EXPECT_TRUE(eventually([&] { return !window_->isVisible(); }));
    EXPECT_FALSE(modified());
    // Closing both enters the pending value and saves it, as the copy read back from disk shows.
    EXPECT_EQ(settings_on_disk().bandwidth, 77);
    EXPECT_TRUE(prompter_.questions.empty()) << "with a tray, closing only hides";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CloseTest,
    ::testing::Values(CloseCase{"close", [](OperatorWindow& w) { w.close(); }},
                      CloseCase{"hide_button",
                                [](OperatorWindow& w) { click(child<QPushButton>(w, "ExitBtn")); }},
                      CloseCase{"escape",
                                [](OperatorWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); }}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(OperatorWindowTest, ClosingKeepsTheServiceRunning) {
    // start_service returns a value that is false on success, as asserted here.
    ASSERT_FALSE(server().start_service());
    open_window();
    window_->close();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_TRUE(server().snapshot().listening);
}

// --- the activity lamp ------------------------------------------------------

TEST_F(OperatorWindowTest, ActivityLampShowsTheConnections) {
    ASSERT_FALSE(server().start_service());
    open_window();
    auto* lamp = find<Lamp>("staButton");
    // refresh_status is called directly, so the lamp shows the current snapshot without waiting
    // for a timer.
    window_->refresh_status();
    EXPECT_EQ(lamp->toolTip(), u"Idle"_q);
    EXPECT_EQ(lamp->fill(), lamp_colour::grey);

    asio::io_context io;
    asio::ip::tcp::socket client(io);
    // A bare TCP connection is enough to count; the test waits until the server sees it before
    // refreshing.
    client.connect(*server().endpoint());
    ASSERT_TRUE(eventually([&] { return server().snapshot().connections == 1; }));
    window_->refresh_status();
    EXPECT_EQ(lamp->toolTip(), u"Connections: 1"_q);
    EXPECT_EQ(lamp->fill(), lamp_colour::blue);

    client.close();
    ASSERT_TRUE(eventually([&] { return server().snapshot().connections == 0; }));
    window_->refresh_status();
    EXPECT_EQ(lamp->toolTip(), u"Idle"_q);
    EXPECT_EQ(lamp->fill(), lamp_colour::grey);
}

// --- conversion of the old version's saves ----------------------------------

class ConversionOfferTest : public OperatorWindowTest {
protected:
    void SetUp() override {
        // The old user record has to exist before the base SetUp opens the server, or no
        // conversion would be pending.
        home_.write_file("UserInfo.dat", accounts::testing::legacy_user_record("alice", "pw"));
        OperatorWindowTest::SetUp();
        ASSERT_TRUE(pending());
    }
    bool pending() {
        return server().convert_pending();
    }
    // Shows the window; the offer comes right after, and may hide it again.
    void show_window() {
        // Plain show, not show_active: the offer comes right after and may hide the window again.
        window_ = make_window(english_);
        window_->show();
    }
    const QString converted_ = QString::fromUtf8("转换完毕！");
};

TEST_F(ConversionOfferTest, AcceptedOfferConvertsTheSaves) {
    // The prompter answers the single question with yes.
    prompter_.answers = {true};
    show_window();
    auto* status = find<QLabel>("Label3");
    // Waits for both the success text and the end of the job, since the text alone could show
    // before the job ends.
    ASSERT_TRUE(eventually([&] { return status->text() == converted_ && !window_->job_running(); }))
        << status->text().toStdString();
    ASSERT_EQ(prompter_.questions.size(), 1u);
    EXPECT_EQ(prompter_.questions[0].caption, QString::fromUtf8("警告"));
    EXPECT_FALSE(pending());
    EXPECT_EQ(window_->pages()->currentWidget(), find<QWidget>("sysPage"));
    EXPECT_TRUE(window_->isVisible());
    EXPECT_FALSE(fs::exists(home_.path("UserInfo.dat")));
    EXPECT_EQ(account_names(), std::vector<std::string>{"alice"});
    EXPECT_TRUE(prompter_.errors.empty());

    // Once converted, showing the window again asks nothing.
    window_->close();
    window_->show();
    testing::settle();
    EXPECT_EQ(prompter_.questions.size(), 1u);
}

TEST_F(ConversionOfferTest, FailedConversionIsReportedAndStaysPending) {
    home_.make_dir("alice/game");
    // A file that is no valid container makes the conversion fail; the report names it, and the
    // file is left as it was.
    home_.write_file("alice/game/SV1.DAT", "not a container");
    prompter_.answers = {true};
    show_window();
    const QString failed = QString::fromUtf8("转换失败！");
    auto* status = find<QLabel>("Label3");
    ASSERT_TRUE(eventually([&] { return !prompter_.errors.empty() && !window_->job_running(); }));
    EXPECT_EQ(status->text(), failed);
    ASSERT_EQ(prompter_.errors.size(), 1u);
    EXPECT_EQ(prompter_.errors[0].caption, QString::fromUtf8("错误"));
    EXPECT_TRUE(prompter_.errors[0].text.startsWith(failed));
    EXPECT_TRUE(prompter_.errors[0].text.contains("SV1.DAT")) << "the report names the container";
    // Nothing is converted: the old record stays and the server still holds clients back.
    EXPECT_TRUE(pending()) << "clients stay on hold";
    EXPECT_TRUE(fs::exists(home_.path("UserInfo.dat")));
    EXPECT_EQ(home_.read_file("alice/game/SV1.DAT"), "not a container");
}

TEST_F(ConversionOfferTest, DeclinedOfferHidesTheWindowAndAsksAgainNextTime) {
    // A no answer hides the window and leaves everything pending; the status label stays empty.
    prompter_.answers = {false};
    show_window();
    ASSERT_TRUE(eventually([&] { return !window_->isVisible(); }));
    EXPECT_EQ(prompter_.questions.size(), 1u);
    EXPECT_TRUE(pending());
    EXPECT_TRUE(fs::exists(home_.path("UserInfo.dat")));
    EXPECT_TRUE(find<QLabel>("Label3")->text().isEmpty());

    // Showing the window again asks again, and a second no hides it again.
    prompter_.answers = {false};
    window_->show();
    ASSERT_TRUE(eventually([&] { return prompter_.questions.size() == 2; }));
    EXPECT_TRUE(eventually([&] { return !window_->isVisible(); }));
}

TEST_F(ConversionOfferTest, DeclinedOfferKeepsAWindowWithoutTrayOpen) {
    prompter_.answers = {false};
    window_ = make_window(english_);
    // With close offering exit there is no tray, so a decline must not hide the window.
    window_->set_close_offers_exit(true);
    window_->show();
    ASSERT_TRUE(eventually([&] { return prompter_.questions.size() == 1; }));
    testing::settle();
    EXPECT_TRUE(window_->isVisible()) << "without a tray the window cannot be found again";
    EXPECT_TRUE(pending());
}

// --- the About window -------------------------------------------------------

TEST_F(OperatorWindowTest, AboutShowsTheVersionAndCloses) {
    open_window();
    QStringList texts;
    // The script runs on the modal About dialog when it opens: it gathers every label's text and
    // presses the accept-role button to close it.
    ModalScript about([&](QDialog& dialog) {
        for (const QLabel* label : dialog.findChildren<QLabel*>()) texts << label->text();
        click(testing::dialog_button(dialog, QDialogButtonBox::AcceptRole));
    });
    click(find<QPushButton>("AboutBtn"));
    EXPECT_TRUE(about.ran());
    EXPECT_TRUE(texts.join('\n').contains(kVersionText)) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.join('\n').contains(QString::fromUtf8(kWebSite)));
    // No modal dialog remains once the button has closed it.
    EXPECT_EQ(testing::current_modal(), nullptr);
}

}  // namespace
}  // namespace rk::shell
