// The tray side of the shell: the system password in front of the window
// and the exit, the exit offered by a window without tray, the companion
// ended with a confirmed exit, and the texts of each language.
#include "shell/operator_shell.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "accounts/account_store.h"
#include "gui_support.h"
#include "shell/companion.h"
#include "shell/control.h"
#include "shell/gui.h"
#include "testing/faulty_env.h"

// Handed to posix_spawnp so the sleeping child gets this process's environment.
extern char** environ;

namespace rk::shell {
namespace {

using testing::child;
using testing::click;
using testing::operator""_q;
using testing::eventually;
using testing::Message;
using testing::ModalScript;

// Answers the password window: each wrong password typed and confirmed
// (the window must stay open after each), then the right one confirmed, or
// Cancel when there is none.
struct PasswordAnswers {
    // Typed in order. The window must still be up after each one is confirmed.
    std::vector<std::string> wrong;
    // nullopt ends with Cancel instead of a right password.
    std::optional<std::string> right;
};

void answer_password_window(QDialog& dialog, const PasswordAnswers& answers) {
    // Fails at once if the modal is not a PasswordCheckDialog, and names the unexpected window by
    // its title.
    auto* check = qobject_cast<PasswordCheckDialog*>(&dialog);
    ASSERT_NE(check, nullptr) << "another window came up: " << dialog.windowTitle().toStdString();
    const auto enter = [&](const std::string& password) {
        // The field is cleared first, so each try is exactly the given text, whatever the dialog
        // left in it.
        check->password_field()->clear();
        QTest::keyClicks(check->password_field(), QString::fromStdString(password));
        click(testing::dialog_button(dialog, QDialogButtonBox::AcceptRole));
    };
    for (const auto& password : answers.wrong) {
        enter(password);
        ASSERT_TRUE(dialog.isVisible()) << "closed after the wrong password " << password;
    }
    if (answers.right) {
        enter(*answers.right);
    } else {
        click(testing::dialog_button(dialog, QDialogButtonBox::RejectRole));
    }
}

class ShellTest : public testing::ServerFixture {
protected:
    // Each call replaces the shell and its exit spy. The spy is attached right after construction,
    // so every exit_confirmed emitted afterwards is counted.
    OperatorShell& make_shell(bool with_tray = false) {
        shell_ = std::make_unique<OperatorShell>(server(), english_, prompter_,
                                                 AutostartTarget{autostart_, kProgram}, companion_,
                                                 with_tray);
        exits_ = std::make_unique<QSignalSpy>(shell_.get(), &OperatorShell::exit_confirmed);
        return *shell_;
    }
    // Runs `action`, answering the password window with `answers`, or
    // expecting none when there are none.
    void with_password(const std::optional<PasswordAnswers>& answers,
                       const std::function<void()>& action) {
        // Kept alive until action() returns, so it is in place for any modal the action opens.
        // ModalScript::none() stands for no password window being expected.
        std::unique_ptr<ModalScript> script =
            answers ? std::make_unique<ModalScript>(
                          [&](QDialog& dialog) { answer_password_window(dialog, *answers); })
                    : ModalScript::none();
        action();
    }
    // One identical error box per wrong try.
    std::vector<Message> wrong_password_errors(std::size_t count) {
        return std::vector<Message>(count, Message{"Error", "Sorry, Wrong Password."});
    }

    const UiTexts english_{Language::english};
    Companion companion_;
    std::unique_ptr<OperatorShell> shell_;
    std::unique_ptr<QSignalSpy> exits_;
};

// --- the system password in front of the window and the exit ---------------

struct GuardCase {
    const char* what;
    friend void PrintTo(const GuardCase& c, std::ostream* out) { *out << c.what; }
    std::string stored;
    enum { show, exit } action;
    // The window is already visible and active before the action is taken.
    bool window_up;
    std::optional<PasswordAnswers> answers;  // none: no password window may come up
    // For show, whether the window ends up visible. For exit, whether exit_confirmed fires once.
    bool passes;                             // shown, or exit confirmed
};

class PasswordGuardTest : public ShellTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(PasswordGuardTest, GuardsShowingAndExiting) {
    const GuardCase& c = GetParam();
    set_system_password(c.stored);
    OperatorShell& shell = make_shell();
    if (c.window_up) testing::show_active(shell.window());

    with_password(c.answers, [&] {
        if (c.action == GuardCase::show) {
            shell.show_window();
        } else {
            shell.request_exit();
        }
    });

    // Without a script no wrong password can be typed, so no error box is expected.
    const std::size_t wrong = c.answers ? c.answers->wrong.size() : 0;
    EXPECT_EQ(prompter_.errors, wrong_password_errors(wrong));
    // Whatever the outcome, the password window must be closed afterwards.
    EXPECT_FALSE(shell.password_check().isVisible());
    if (c.action == GuardCase::show) {
        EXPECT_EQ(shell.window().isVisible(), c.passes);
        EXPECT_EQ(exits_->count(), 0);
    } else {
        EXPECT_EQ(exits_->count(), c.passes ? 1 : 0);
        EXPECT_EQ(shell.window().isVisible(), c.window_up) << "exiting neither shows nor hides";
    }
}

// For example, show_wrong_twice_then_right types "wrong" and then an empty password, giving two
// "Sorry, Wrong Password." errors before sesame is taken and the window shows. The window_up cases
// expect no password window at all, though a password is stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordGuardTest,
    ::testing::Values(
        GuardCase{"show_without_password", "", GuardCase::show, false, std::nullopt, true},
        GuardCase{"show_right_password", "sesame", GuardCase::show, false,
                  PasswordAnswers{{}, "sesame"}, true},
        GuardCase{"show_wrong_then_cancel", "sesame", GuardCase::show, false,
                  PasswordAnswers{{"wrong"}, {}}, false},
        GuardCase{"show_wrong_twice_then_right", "sesame", GuardCase::show, false,
                  PasswordAnswers{{"wrong", ""}, "sesame"}, true},
        GuardCase{"show_other_letter_case_is_wrong", "sesame", GuardCase::show, false,
                  PasswordAnswers{{"Sesame", "SESAME"}, {}}, false},
        GuardCase{"show_cancel", "sesame", GuardCase::show, false, PasswordAnswers{{}, {}}, false},
        GuardCase{"show_window_already_up", "sesame", GuardCase::show, true, std::nullopt, true},
        GuardCase{"exit_without_password", "", GuardCase::exit, false, std::nullopt, true},
        GuardCase{"exit_right_password", "sesame", GuardCase::exit, false,
                  PasswordAnswers{{}, "sesame"}, true},
        GuardCase{"exit_wrong_then_cancel", "sesame", GuardCase::exit, false,
                  PasswordAnswers{{"wrong"}, {}}, false},
        GuardCase{"exit_other_letter_case_is_wrong", "sesame", GuardCase::exit, false,
                  PasswordAnswers{{"SESAME"}, {}}, false},
        GuardCase{"exit_cancel", "sesame", GuardCase::exit, false, PasswordAnswers{{}, {}}, false},
        GuardCase{"exit_window_up_asks_nothing", "sesame", GuardCase::exit, true, std::nullopt,
                  true}),
    [](const auto& info) { return std::string(info.param.what); });

// A click on the tray while the password window is up brings that window
// to the front and leaves what was typed in it.
TEST_F(ShellTest, WhileThePasswordWindowIsUpTheTrayOnlyBringsItToTheFront) {
    set_system_password("sesame");
    OperatorShell& shell = make_shell();
    bool still_up = false;
    ModalScript script([&](QDialog& dialog) {
        auto* check = qobject_cast<PasswordCheckDialog*>(&dialog);
        ASSERT_NE(check, nullptr);
        QTest::keyClicks(check->password_field(), "sesame");
        // Both tray actions are tried while the password window is modal. They must neither open a
        // second window nor clear what was typed.
        shell.show_window();
        shell.request_exit();
        // Taken before the accept click, so it records the state left by the two tray actions.
        still_up = dialog.isVisible() && testing::current_modal() == &dialog;
        click(testing::dialog_button(dialog, QDialogButtonBox::AcceptRole));
    });
    shell.show_window();
    EXPECT_TRUE(script.ran());
    EXPECT_TRUE(still_up);
    // With no error box, the accept used the sesame typed before the tray clicks.
    EXPECT_TRUE(prompter_.errors.empty()) << "the password typed before was kept";
    EXPECT_TRUE(shell.window().isVisible());
    EXPECT_EQ(exits_->count(), 0) << "the Exit while the password window was up did nothing";
}

TEST_F(ShellTest, TrayMenuActionsShowAndExit) {
    OperatorShell& shell = make_shell();
    auto* show = child<QAction>(shell.tray_menu(), "pShow");
    auto* exit = child<QAction>(shell.tray_menu(), "pExit");
    // Exactly these two actions, in this order.
    EXPECT_EQ(shell.tray_menu().actions(), (QList<QAction*>{show, exit}));

    // With no script, any password window that comes up fails the test.
    with_password(std::nullopt, [&] { show->trigger(); });
    EXPECT_TRUE(shell.window().isVisible());
    with_password(std::nullopt, [&] { exit->trigger(); });
    EXPECT_EQ(exits_->count(), 1);
}

// --- closing a window that stands in for the tray ---------------------------

struct OfferCase {
    const char* what;
    friend void PrintTo(const OfferCase& c, std::ostream* out) { *out << c.what; }
    std::string stored;
    bool answer;
    std::optional<PasswordAnswers> answers;
    bool exits;
};

class ExitOfferTest : public ShellTest, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(ExitOfferTest, ClosingTheWindowOffersToExit) {
    const OfferCase& c = GetParam();
    set_system_password(c.stored);
    // Without a tray, closing the window asks Exit? instead of hiding it.
    OperatorShell& shell = make_shell(false);
    testing::show_active(shell.window());
    // The single answer to the Exit? question.
    prompter_.answers = {c.answer};

    with_password(c.answers, [&] { shell.window().close(); });

    ASSERT_EQ(prompter_.questions.size(), 1u);
    EXPECT_EQ(prompter_.questions[0], (Message{"rkServer 2.23 (Server)", "Exit?"}));
    EXPECT_EQ(exits_->count(), c.exits ? 1 : 0);
    // Whatever the answer, the close itself does not hide the window.
    EXPECT_TRUE(shell.window().isVisible()) << "the window stays until the program ends";
    EXPECT_FALSE(modified()) << "closing saves whatever the answer";
}

// declined_asks_no_password shows that with a password stored, a No still brings up no password
// window. The password is asked only after Exit? is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExitOfferTest,
    ::testing::Values(OfferCase{"declined", "", false, std::nullopt, false},
                      OfferCase{"declined_asks_no_password", "sesame", false, std::nullopt, false},
                      OfferCase{"accepted_without_password", "", true, std::nullopt, true},
                      OfferCase{"accepted_right_password", "sesame", true,
                                PasswordAnswers{{}, "sesame"}, true},
                      OfferCase{"accepted_wrong_then_cancel", "sesame", true,
                                PasswordAnswers{{"nope"}, {}}, false}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ShellTest, StartWithoutTrayStartsTheServiceAndShowsTheWindow) {
    OperatorShell& shell = make_shell(false);
    with_password(std::nullopt, [&] { shell.start(); });
    EXPECT_TRUE(server().snapshot().listening);
    EXPECT_TRUE(shell.window().isVisible());
    // The start button now offers to stop, which confirms the service is running.
    EXPECT_EQ(child<QPushButton>(shell.window(), "StartIt")->text(), u"Stop service"_q);
}

// --- the companion program --------------------------------------------------

// A child process that sleeps; killed and reaped at the end if still there.
class SleepingChild {
public:
    SleepingChild() {
        // Writable arrays, because posix_spawnp takes char* argv entries rather than string
        // literals.
        char sleep[] = "sleep";
        char seconds[] = "30";
        char* argv[] = {sleep, seconds, nullptr};
        // On failure pid_ is set back to -1, and tests stop at ASSERT_GT.
        if (::posix_spawnp(&pid_, "sleep", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~SleepingChild() {
        // Only a child not yet reaped is killed and waited for, so a pid already reaped by ended()
        // is never signalled.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SleepingChild(const SleepingChild&) = delete;
    SleepingChild& operator=(const SleepingChild&) = delete;

    int pid() const { return pid_; }
    // Whether it has ended, reaping it if so.
    bool ended() {
        if (status_) return true;
        int status = 0;
        // WNOHANG returns at once. The status is kept only when waitpid reports this pid, and
        // later calls answer from it without waiting again.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return status_.has_value();
    }
    bool ended_by(int signal) {
        // False for a normal exit or for any other signal.
        return ended() && WIFSIGNALED(*status_) && WTERMSIG(*status_) == signal;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

struct CompanionCase {
    const char* what;
    friend void PrintTo(const CompanionCase& c, std::ostream* out) { *out << c.what; }
    std::string stored;
    // The same ctl command with pid 0 follows the announcement.
    bool forgotten;  // "companion 0" after the announcement
    std::optional<PasswordAnswers> answers;
    bool ends;
};

class CompanionTest : public ShellTest, public ::testing::WithParamInterface<CompanionCase> {};

TEST_P(CompanionTest, EndsOnlyWithAConfirmedExit) {
    const CompanionCase& c = GetParam();
    set_system_password(c.stored);
    OperatorShell& shell = make_shell(true);
    SleepingChild companion;
    ASSERT_GT(companion.pid(), 0);

    const CtlResult announced =
        run_ctl(server(), {"companion", std::to_string(companion.pid())}, &companion_);
    ASSERT_EQ(announced.status, 0) << announced.output;
    EXPECT_TRUE(companion_.announced());
    if (c.forgotten) {
        const CtlResult forgot = run_ctl(server(), {"companion", "0"}, &companion_);
        ASSERT_EQ(forgot.status, 0) << forgot.output;
        EXPECT_FALSE(companion_.announced());
    }

    // An exit that is not confirmed must leave the companion running.
    with_password(c.answers, [&] { shell.request_exit(); });

    if (c.ends) {
        ASSERT_TRUE(eventually([&] { return companion.ended(); })) << "still running";
        // The shell must end the companion with SIGTERM, not any other signal.
        EXPECT_TRUE(companion.ended_by(SIGTERM));
    } else {
        // Lets pending events run, so a late kill would still be seen before the check.
        testing::settle();
        EXPECT_FALSE(companion.ended()) << "ended without a confirmed exit";
    }
}

// In forgotten, companion 0 clears the announcement, so even an exit confirmed without a password
// ends nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompanionTest,
    ::testing::Values(CompanionCase{"confirmed_exit", "", false, std::nullopt, true},
                      CompanionCase{"confirmed_with_password", "sesame", false,
                                    PasswordAnswers{{}, "sesame"}, true},
                      CompanionCase{"wrong_password_then_cancel", "sesame", false,
                                    PasswordAnswers{{"x"}, {}}, false},
                      CompanionCase{"cancelled", "sesame", false, PasswordAnswers{{}, {}}, false},
                      CompanionCase{"forgotten", "", true, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ShellTest, CompanionIsRefusedWithoutATrayToEndItFrom) {
    SleepingChild companion;
    ASSERT_GT(companion.pid(), 0);
    // No Companion is passed here, unlike the cases with a tray. The refusal must still explain
    // itself in the output.
    const CtlResult result = run_ctl(server(), {"companion", std::to_string(companion.pid())});
    EXPECT_NE(result.status, 0);
    EXPECT_FALSE(result.output.empty());
}

TEST_F(ShellTest, AnIdOfNoProcessKeepsTheCompanionKnown) {
    SleepingChild companion;
    ASSERT_GT(companion.pid(), 0);
    ASSERT_EQ(run_ctl(server(), {"companion", std::to_string(companion.pid())}, &companion_).status, 0);
    // A second child is killed and reaped, so its pid is known to name no process at the moment of
    // the announcement.
    SleepingChild gone;
    const std::string gone_pid = std::to_string(gone.pid());
    ::kill(gone.pid(), SIGKILL);
    ASSERT_TRUE(eventually([&] { return gone.ended(); }));

    EXPECT_NE(run_ctl(server(), {"companion", gone_pid}, &companion_).status, 0);
    // The refused announcement leaves the first pid in place.
    EXPECT_TRUE(companion_.announced());
    OperatorShell& shell = make_shell(true);
    shell.request_exit();
    // The exit ends the companion announced first, showing that the failed announcement did not
    // replace it.
    EXPECT_TRUE(eventually([&] { return companion.ended(); })) << "the first companion was lost";
}

// A session's panel often comes up after the programs the session starts:
// the window that stood in for the tray then hides on close like any other.
TEST_F(ShellTest, ATrayThatAppearsLaterTakesOver) {
    OperatorShell& shell = make_shell(false);
    with_password(std::nullopt, [&] { shell.start(); });
    ASSERT_TRUE(shell.window().isVisible());

    // A panel coming up late: from now on the tray stands for the program, not the window.
    shell.add_tray();
    ASSERT_NE(shell.tray_icon(), nullptr);
    shell.window().close();
    EXPECT_FALSE(shell.window().isVisible());
    // No Exit? question is asked.
    EXPECT_TRUE(prompter_.questions.empty()) << "with a tray, closing only hides";
    EXPECT_EQ(exits_->count(), 0);
}

// --- ctl and the home's storage folders ------------------------------------

class CtlFolderTest : public ShellTest {
protected:
    // A fresh account file: the home as the case left it, no accounts.
    void forget_accounts() {
        // Removing the file and reopening gives an empty account list, while the folders in the
        // home stay as they are.
        std::filesystem::remove(home_.path("rkServer.cfg"));
        open_server();
    }
    void make_folder_with_saves(const std::string& name) {
        home_.make_dir(name);
        home_.write_file(name + "/slot.sav", name + "'s");
    }
    std::vector<std::string> names_on_disk() {
        // A separate store reads the home, so the check sees what was saved to disk, not what the
        // server holds in memory.
        accounts::AccountStore reread(platform::Env::host(), home_.path());
        reread.load();
        std::vector<std::string> names;
        for (const auto& account : reread.accounts()) names.push_back(account.name);
        return names;
    }
};

TEST_F(CtlFolderTest, UserAddRefusesAFolderOfTheNameUnlessTheOperatorAdoptsIt) {
    struct Case {
        const char* what;
        std::vector<std::string> words;
        int status;
        std::vector<std::string> accounts;  // in the server and in the file afterwards
        const char* said;                   // part of the output
    };
    const std::string adopt(kAdoptFolderWord);
    const Case cases[] = {
        {"a free name", {"user", "add", "erin", "pw"}, 0, {"erin"}, "added"},
        {"a leftover folder of the name in another case",
         {"user", "add", "dave", "pw"},
         1,
         {},
         "--adopt-folder"},
        {"the folder adopted", {adopt, "user", "add", "dave", "pw"}, 0, {"dave"}, "added"},
        {"adopting with another command", {adopt, "user", "del", "dave"}, 2, {}, "user add"},
    };
    // Created once before all cases. Each case starts from forget_accounts, so accounts do not
    // carry over between cases, while the folder does.
    make_folder_with_saves("Dave");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        forget_accounts();
        const CtlResult result = run_ctl(server(), c.words);
        EXPECT_EQ(result.status, c.status) << result.output;
        EXPECT_NE(result.output.find(c.said), std::string::npos) << result.output;
        EXPECT_EQ(account_names(), c.accounts);
        EXPECT_EQ(names_on_disk(), c.accounts) << "nothing stored when refused";
        // Whatever the outcome, the saves in Dave are left where they were.
        EXPECT_EQ(home_.read_file("Dave/slot.sav"), "Dave's");
    }
}

TEST_F(CtlFolderTest, UserRenameTakesTheFolderAlongOrIsRefused) {
    ASSERT_EQ(run_ctl(server(), {"user", "add", "alice", "pw"}).status, 0);
    make_folder_with_saves("alice");
    make_folder_with_saves("dave");

    // DAVE differs from the existing folder dave only in letter case, so the rename is refused and
    // the output names that folder.
    const CtlResult refused = run_ctl(server(), {"user", "rename", "alice", "DAVE"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("dave"), std::string::npos) << refused.output;
    EXPECT_EQ(account_names(), std::vector<std::string>{"alice"});
    EXPECT_EQ(home_.read_file("alice/slot.sav"), "alice's");

    const CtlResult renamed = run_ctl(server(), {"user", "rename", "alice", "alicia"});
    EXPECT_EQ(renamed.status, 0) << renamed.output;
    EXPECT_EQ(names_on_disk(), std::vector<std::string>{"alicia"});
    // The saves moved with the account, and the old folder is gone.
    EXPECT_EQ(home_.read_file("alicia/slot.sav"), "alice's");
    EXPECT_FALSE(std::filesystem::exists(home_.path("alice")));
    EXPECT_EQ(home_.read_file("dave/slot.sav"), "dave's");
}

TEST_F(CtlFolderTest, UserDelWhoseSaveFailsKeepsTheAccountAndSaysSo) {
    auto faulty = std::make_unique<platform::testing::FaultyEnv>(platform::Env::host());
    platform::testing::FaultyEnv& disk = *faulty;
    open_server(0, std::move(faulty));
    ASSERT_EQ(run_ctl(server(), {"user", "add", "bob", "pw"}).status, 0);
    make_folder_with_saves("bob");
    // One rename failure with ENOSPC is armed. failures() below confirms it was hit exactly once.
    disk.fail_at(1, ENOSPC, platform::testing::FaultyEnv::Mode::once,
                 platform::testing::FaultyEnv::kRename);

    const CtlResult result = run_ctl(server(), {"user", "del", "bob"});
    EXPECT_EQ(disk.failures(), 1u);
    EXPECT_EQ(result.status, 1);
    // The output says the account was kept, and both the server and the file still hold bob.
    EXPECT_NE(result.output.find("kept"), std::string::npos) << result.output;
    EXPECT_EQ(account_names(), std::vector<std::string>{"bob"});
    EXPECT_EQ(names_on_disk(), std::vector<std::string>{"bob"});
    EXPECT_EQ(home_.read_file("bob/slot.sav"), "bob's");
}

TEST_F(CtlFolderTest, StatusWarnsOfADamagedAccountFileUntilTheOperatorDecides) {
    // Contents that are not an account file.
    home_.write_file("rkServer.cfg", "not an account file");
    open_server();
    // A damaged file leaves new users off, whatever the defaults say.
    EXPECT_FALSE(settings().allow_new_users) << "whatever the defaults say";

    const CtlResult warned = run_ctl(server(), {"status"});
    EXPECT_EQ(warned.status, 0);
    EXPECT_NE(warned.output.find("warning:"), std::string::npos) << warned.output;
    // The warning names the kept copy of the damaged file.
    EXPECT_NE(warned.output.find("rkServer.cfg.damaged"), std::string::npos) << warned.output;

    // Choosing the setting explicitly is what silences the warning.
    ASSERT_EQ(run_ctl(server(), {"set", "allow-new-users", "off"}).status, 0);
    EXPECT_EQ(run_ctl(server(), {"status"}).output.find("warning:"), std::string::npos);
}

// Windows come only where Qt can show them: a platform without a screen,
// or an X display that answers. Anything else runs headless rather than
// ending in Qt before the server starts.
TEST(WindowsPossible, NeedAScreenlessPlatformOrADisplayThatAnswers) {
    struct Case {
        const char* what;
        bool headless;
        const char* platform;  // QT_QPA_PLATFORM; null: unset
        const char* display;   // DISPLAY; null: unset
        bool windows;
    };
    const Case cases[] = {
        {"offscreen", false, "offscreen", nullptr, true},
        {"offscreen but --headless", true, "offscreen", nullptr, false},
        {"nothing set", false, nullptr, nullptr, false},
        {"a display nobody serves", false, nullptr, ":4093", false},
        {"wayland asked, no display", false, "wayland", nullptr, false},
        {"xcb asked, no display", false, "xcb", nullptr, false},
    };
    // Saved before the loop, so the real environment is put back after all cases.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const QByteArray display = qgetenv("DISPLAY");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sets or unsets both variables, so no case inherits a value from the one
        // before.
        c.platform ? qputenv("QT_QPA_PLATFORM", c.platform) : qunsetenv("QT_QPA_PLATFORM");
        c.display ? qputenv("DISPLAY", c.display) : qunsetenv("DISPLAY");
        EXPECT_EQ(windows_possible(c.headless), c.windows);
    }
    qputenv("QT_QPA_PLATFORM", platform);
    display.isNull() ? qunsetenv("DISPLAY") : qputenv("DISPLAY", display);
}

// --- languages ----------------------------------------------------------------

struct LanguageCase {
    const char* what;
    friend void PrintTo(const LanguageCase& c, std::ostream* out) { *out << c.what; }
    Language language;
    const char* start_service;
    const char* accounts_tab;
    const char* settings_tab;
    const char* show_action;
    const char* exit_action;
    const char* password_caption;
    const char* exit_question;  // asked when a window without tray is closed
    bool conversion_button;
};

class LanguageTest : public ShellTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(LanguageTest, WindowsShowTheTextsOfTheLanguage) {
    const LanguageCase& c = GetParam();
    // Built directly rather than through make_shell, which always uses the English texts.
    const UiTexts texts(c.language);
    OperatorShell shell(server(), texts, prompter_, AutostartTarget{autostart_, kProgram},
                        companion_, false);
    OperatorWindow& window = shell.window();
    const auto* pages = child<QTabWidget>(window, "PageCon");

    EXPECT_EQ(child<QPushButton>(window, "StartIt")->text(), QString::fromUtf8(c.start_service));
    EXPECT_EQ(pages->tabText(0), QString::fromUtf8(c.accounts_tab));
    EXPECT_EQ(pages->tabText(1), QString::fromUtf8(c.settings_tab));
    EXPECT_EQ(child<QAction>(shell.tray_menu(), "pShow")->text(), QString::fromUtf8(c.show_action));
    EXPECT_EQ(child<QAction>(shell.tray_menu(), "pExit")->text(), QString::fromUtf8(c.exit_action));
    EXPECT_EQ(shell.password_check().windowTitle(), QString::fromUtf8(c.password_caption));
    // isVisibleTo the sysPage tells whether the button would show with its page, whether or not
    // the window is on screen.
    EXPECT_EQ(child<QWidget>(window, "Button1")->isVisibleTo(child<QWidget>(window, "sysPage")),
              c.conversion_button);

    // No is the answer, so closing leaves the program running. The test only checks the wording of
    // the question.
    prompter_.answers = {false};
    window.show();
    window.close();
    ASSERT_EQ(prompter_.questions.size(), 1u);
    EXPECT_EQ(prompter_.questions[0].text, QString::fromUtf8(c.exit_question));
}

// Only simplified Chinese shows the conversion button.
INSTANTIATE_TEST_SUITE_P(
    Languages, LanguageTest,
    ::testing::Values(LanguageCase{"simplified", Language::simplified_chinese, "启动服务",
                                   "用户管理", "系统设置", "显示主窗口(&S)", "退出程序(&X)",
                                   "请输入密码", "退出程序?", true},
                      LanguageCase{"traditional", Language::traditional_chinese, "啟動服務",
                                   "用戶管理", "系統設置", "顯示主窗口(&S)", "退出程序(&X)",
                                   "請輸入密碼", "退出程序?", false},
                      LanguageCase{"english", Language::english, "Start Service", "User Management",
                                   "System Config", "&Show window", "E&xit",
                                   "Please Input Password", "Exit?", false}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace rk::shell
