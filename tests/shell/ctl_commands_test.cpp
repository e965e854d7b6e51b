// `rkserver ctl` as the operator meets it: the answers and exit statuses of
// account edits the file cannot hold, and the warnings of `status`.
#include "shell/control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/account_file.h"
#include "gui_support.h"
#include "platform/home_files.h"
#include "shell/exit_codes.h"

namespace rk::shell {
namespace {

using ::testing::HasSubstr;

class ControlTest : public testing::ServerFixture {
protected:
    // Replaces the account file and reads it, as a server starting would.
    void open_with(std::vector<accounts::Account> users) {
        accounts::AccountImage image;
        image.accounts = std::move(users);
        const auto file = accounts::encode_account_file(image);
        home_.write_file(std::string(platform::kAccountFileName),
                         std::string(file.bytes.begin(), file.bytes.end()));
        open_server();
    }
    std::string file_bytes() { return home_.read_file(std::string(platform::kAccountFileName)); }
};

struct TooLongCase {
    const char* what;
    friend void PrintTo(const TooLongCase& c, std::ostream* out) { *out << c.what; }
    std::vector<std::string> words;  // the password last, as main() appends it
    const char* message;
};

class TooLongTest : public ControlTest, public ::testing::WithParamInterface<TooLongCase> {};

// The file keeps 15 bytes of a name or password; a longer one would be
// stored cut, and the account would never answer to what was given.
TEST_P(TooLongTest, IsRefusedAndNothingIsStored) {
    const TooLongCase& c = GetParam();
    open_with({{"alice", "pw", false}});
    const std::string before = file_bytes();

    const CtlResult result = run_ctl(server(), c.words);
    EXPECT_EQ(result.status, kExitFailed) << result.output;
    EXPECT_THAT(result.output, HasSubstr(c.message));
    EXPECT_EQ(account_names(), std::vector<std::string>{"alice"});
    EXPECT_EQ(account(0).password, "pw");
    EXPECT_FALSE(modified());
    EXPECT_EQ(file_bytes(), before);
}

constexpr const char* kNameTooLong = "that name is longer than the 15 bytes an account file keeps";
constexpr const char* kPasswordTooLong =
    "that password is longer than the 15 bytes an account file keeps";

INSTANTIATE_TEST_SUITE_P(
    Edits, TooLongTest,
    ::testing::Values(
        TooLongCase{"add_name", {"user", "add", "sixteen-bytes-xx", "pw"}, kNameTooLong},
        TooLongCase{"add_password", {"user", "add", "bob", "0123456789abcdef"}, kPasswordTooLong},
        TooLongCase{"passwd", {"user", "passwd", "alice", "0123456789abcdef"}, kPasswordTooLong},
        TooLongCase{"rename", {"user", "rename", "alice", "alice-0123456789"}, kNameTooLong}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ControlTest, FifteenBytesAreStoredAsGiven) {
    open_with({{"alice", "pw", false}});
    ASSERT_EQ(run_ctl(server(), {"user", "add", "fifteen-bytes-x", "0123456789abcde"}).status,
              kExitOk);
    ASSERT_EQ(run_ctl(server(), {"user", "passwd", "alice", "edcba9876543210"}).status, kExitOk);
    EXPECT_EQ(account(1), (accounts::Account{"fifteen-bytes-x", "0123456789abcde", false}));
    EXPECT_EQ(account(0).password, "edcba9876543210");
    EXPECT_FALSE(modified()) << "saved at once";
}

// Names that differ only in letter case share one storage folder; status
// names each pair until one of them is renamed.
TEST_F(ControlTest, StatusWarnsOfAccountsThatShareAFolder) {
    open_with({{"bob", "", false}, {"alice", "", false}, {"BOB", "", false}, {"Alice", "", false}});
    CtlResult status = run_ctl(server(), {"status"});
    ASSERT_EQ(status.status, kExitOk);
    EXPECT_THAT(status.output, HasSubstr("\nwarning:      accounts bob and BOB differ only in "
                                         "letter case and share one folder; BOB cannot log on "
                                         "until one is renamed\n"));
    EXPECT_THAT(status.output, HasSubstr("\nwarning:      accounts alice and Alice differ"));

    ASSERT_EQ(run_ctl(server(), {"user", "rename", "BOB", "robert"}).status, kExitOk);
    ASSERT_EQ(run_ctl(server(), {"user", "rename", "Alice", "alicia"}).status, kExitOk);
    status = run_ctl(server(), {"status"});
    EXPECT_THAT(status.output, ::testing::Not(HasSubstr("warning")));
}

}  // namespace
}  // namespace rk::shell
