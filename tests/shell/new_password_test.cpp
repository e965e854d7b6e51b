// The new password of ctl: typed twice at a terminal and refused when the
// two differ, or read from --password-file without asking at all.
#include "shell/new_password.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "testing/temp_dir.h"

namespace rk::shell {
namespace {

// Answers the prompts from a script, as a person at the terminal would;
// nullopt where there is no terminal.
struct Terminal {
    // Consumed from the front, one answer per prompt. A nullopt entry makes the asker return
    // nullopt, the way a missing terminal does.
    std::deque<std::optional<std::string>> answers;
    // Every prompt the asker received, in order, including one asked after the script ran out, so
    // a case can compare the whole sequence.
    std::vector<std::string> prompts;

    // The callable captures this, so the Terminal must outlive every call to it. When the script
    // runs out, it records a failure and answers nullopt instead of throwing, so read_new_password
    // still returns a result that can be checked.
    AskSecret asker() {
        return [this](const std::string& prompt) -> std::optional<std::string> {
            prompts.push_back(prompt);
            if (answers.empty()) {
                ADD_FAILURE() << "asked more than the script answers: " << prompt;
                return std::nullopt;
            }
            auto answer = answers.front();
            answers.pop_front();
            return answer;
        };
    }
};

struct TypedCase {
    const char* what;
    friend void PrintTo(const TypedCase& c, std::ostream* out) { *out << c.what; }
    std::vector<std::optional<std::string>> typed;
    std::vector<std::string> prompts;
    std::optional<std::string> password;
    // Empty when the password is taken. It is compared whole here, unlike FileCase, which checks
    // only the beginning.
    std::string refusal;
};

class TypedPasswordTest : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedPasswordTest, IsAskedTwiceAndTakenOnlyWhenBothAgree) {
    const TypedCase& c = GetParam();
    // The scripted answers are copied into the deque, and the list of prompts starts empty.
    Terminal terminal{{c.typed.begin(), c.typed.end()}, {}};

    // With an empty password-file path, the password can only come from the asker.
    const NewPassword read = read_new_password(platform::Env::host(), "", terminal.asker());

    EXPECT_EQ(terminal.prompts, c.prompts);
    EXPECT_EQ(read.password, c.password);
    EXPECT_EQ(read.refusal, c.refusal);
}

const std::vector<std::string> kBothPrompts = {"password: ", "again: "};
// Expected both when the first prompt gets no answer, which makes one prompt, and when the
// terminal is gone before the second, which makes both.
const std::string kNoTerminal = "no password: give --password-file or run at a terminal";

INSTANTIATE_TEST_SUITE_P(
    Cases, TypedPasswordTest,
    ::testing::Values(TypedCase{"same_twice", {"sesame", "sesame"}, kBothPrompts, "sesame", ""},
                      TypedCase{"second_differs",
                                {"sesame", "sesane"},
                                kBothPrompts,
                                std::nullopt,
                                "the passwords differ; nothing was changed"},
                      TypedCase{"differs_only_in_letter_case",
                                {"sesame", "Sesame"},
                                kBothPrompts,
                                std::nullopt,
                                "the passwords differ; nothing was changed"},
                      TypedCase{"second_is_empty",
                                {"sesame", ""},
                                kBothPrompts,
                                std::nullopt,
                                "the passwords differ; nothing was changed"},
                      TypedCase{"empty_twice",
                                {"", ""},
                                kBothPrompts,
                                std::nullopt,
                                "an empty password is not accepted"},
                      TypedCase{
                          "no_terminal", {std::nullopt}, {"password: "}, std::nullopt, kNoTerminal},
                      TypedCase{"terminal_gone_before_again",
                                {"sesame", std::nullopt},
                                kBothPrompts,
                                std::nullopt,
                                kNoTerminal}),
    [](const auto& info) { return std::string(info.param.what); });

struct FileCase {
    const char* what;
    friend void PrintTo(const FileCase& c, std::ostream* out) { *out << c.what; }
    // The other fields keep their meaning when the file is missing: no password, and a refusal
    // beginning with the given text.
    std::optional<std::string> content;  // none: no such file
    std::optional<std::string> password;
    std::string refusal_begins;
};

class FilePasswordTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(FilePasswordTest, IsTheFirstLineAndNeverAsked) {
    const FileCase& c = GetParam();
    platform::testing::TempDir dir;
    if (c.content) dir.write_file("pw", *c.content);
    // Any prompt would pop from an empty script and add a failure, so the empty-prompts check
    // below has a second guard.
    Terminal terminal;  // answers nothing: any question fails the test

    const NewPassword read =
        read_new_password(platform::Env::host(), dir.path("pw"), terminal.asker());

    EXPECT_TRUE(terminal.prompts.empty());
    EXPECT_EQ(read.password, c.password);
    // Only the start of the refusal is pinned, since a message may go on with details. substr(0,
    // 0) matches anything, so the next line also requires the refusal to be empty exactly when no
    // beginning is expected.
    EXPECT_EQ(read.refusal.substr(0, c.refusal_begins.size()), c.refusal_begins) << read.refusal;
    EXPECT_EQ(read.refusal.empty(), c.refusal_begins.empty()) << read.refusal;
}

// too_large holds 64 * 1024 + 1 = 65537 bytes with no newline, one byte past 64 KiB. Only the
// beginning of its refusal is expected.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilePasswordTest,
    ::testing::Values(
        FileCase{"one_line", "sesame\n", "sesame", ""},
        FileCase{"no_newline", "sesame", "sesame", ""},
        FileCase{"windows_line_end", "sesame\r\nsecond\n", "sesame", ""},
        FileCase{"first_line_only", "sesame\nsesane\n", "sesame", ""},
        FileCase{"empty_file", "", std::nullopt, "an empty password is not accepted"},
        FileCase{"empty_first_line", "\nsesame\n", std::nullopt,
                 "an empty password is not accepted"},
        FileCase{"too_large", std::string(64 * 1024 + 1, 'x'), std::nullopt, "the password file"},
        FileCase{"missing", std::nullopt, std::nullopt, "cannot read the password file"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace rk::shell
