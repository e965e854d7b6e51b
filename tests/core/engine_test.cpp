// The engine over real loopback sockets, with the clock driven by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <thread>

#include "accounts/account_file.h"
#include "accounts/account_store.h"
#include "client/connection.h"
#include "client/transfers.h"
#include "core/client_guard.h"
#include "core/server.h"
#include "platform/registry_store.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "wire/codes.h"
#include "wire/payload.h"

namespace rk::core {
namespace {

using namespace std::chrono_literals;
using client::Connection;
using wire::code_of;
using wire::Kind;
using wire::Reply;
using wire::Request;

// Runs a real Server on an ephemeral loopback port and talks to it through client::Connection over
// TCP. EngineTest writes an account file into a temporary home, starts the server with a
// ManualTickSource and a settings folder of the test's own, and hands out connections. Timed
// behaviour (resends, the link watch, logon delays, the stall limit) moves only when a test calls
// advance_clock, while short real waits show that no packet arrives. Two parameterised suites go
// through accounts whose names differ only in letter case and through storage folders left without
// an account.
constexpr auto kNoAnswer = 300ms;

accounts::AccountImage image_with(std::vector<accounts::Account> users,
                                  std::uint16_t bandwidth = 0) {
    accounts::AccountImage image;
    image.accounts = std::move(users);
    image.settings.bandwidth = bandwidth;
    return image;
}

class EngineTest : public ::testing::Test {
protected:
    // Writes an account file before the server reads it.
    void write_accounts(const accounts::AccountImage& image) {
        // The server reads rkServer.cfg from its home when opened, so this must run before
        // start().
        const auto bytes = accounts::encode_account_file(image);
        ASSERT_TRUE(bytes.ok());
        home_.write_file("rkServer.cfg", std::string(bytes.bytes.begin(), bytes.bytes.end()));
    }

    void start() {
        // Port 0 lets the system pick a free port, which endpoint() then reports; the tick source
        // is held by pointer, so ticks_ must outlive server_.
        server_ = std::make_unique<Server>(ServerOptions{.home = home_.path(),
                                                         .port = 0,
                                                         .address = "127.0.0.1",
                                                         .ticks = &ticks_,
                                                         .settings_folder = settings_.path()});
        server_->open();
        // start_service returns a value that tests true only on failure, as
        // PortInUseLeavesTheServiceStopped shows.
        ASSERT_FALSE(server_->start_service());
    }

    std::unique_ptr<Connection> connect(Connection::Options options = {}) {
        // The caller's other options are kept; only the two timeouts are set here.
        options.answer_timeout = 3s;
        options.ack_timeout = 3s;
        std::error_code ec;
        auto c = Connection::connect("127.0.0.1", server_->endpoint()->port(), ec, options);
        EXPECT_FALSE(ec) << ec.message();
        return c;
    }

    // Waits until the server has taken in everything `c` sent so far: the
    // server handles one connection's packets in order.
    void sync(Connection& c) { ASSERT_TRUE(c.request(Kind::request, 99)); }

    // A server whose one account, alice, has game/SAVE.DAT, and a connection
    // logged on as alice; null when the logon failed.
    std::unique_ptr<Connection> logged_on_with_a_save() {
        write_accounts(image_with({{"alice", "pw", false}}));
        // The save sits under the account's own folder, so a request that acts on it leaves a
        // visible trace.
        home_.make_dir("alice/game");
        home_.write_file("alice/game/SAVE.DAT", "x");
        start();
        auto conn = connect();
        if (conn->logon("alice", "pw").status != client::Logon::accepted) return nullptr;
        return conn;
    }

    std::size_t connections() {
        // The close runs on the io thread a moment after the socket event.
        for (int i = 0; i < 100; ++i) {
            const auto n = server_->snapshot().connections;
            if (n == 0) return 0;
            std::this_thread::sleep_for(5ms);
        }
        return server_->snapshot().connections;
    }

    // Limits go into a settings.conf of the test's own.
    void set_limit(std::string_view name, std::uint32_t value) {
        // Looks the setting up by its configuration name; set_client_limit returns an empty string
        // when it took the value.
        const auto* setting = find_limit_setting(name);
        ASSERT_TRUE(setting) << name;
        EXPECT_EQ(server_->set_client_limit(*setting, value), "");
    }

    // Sends a logon without waiting for its answer.
    static void send_logon(Connection& c, std::string_view name, std::string_view password) {
        // The first argument carries the protocol version, as in every logon this file sends.
        c.send(Kind::request, code_of(Request::logon), {wire::kProtocolVersion, 0, 0, 0},
               wire::write_credentials(name, password));
    }
    // The logon answer's refusal reason, or -1 for an acceptance; nullopt
    // when none comes within `wait`.
    static std::optional<std::int32_t> logon_answer(Connection& c, std::chrono::milliseconds wait) {
        // Only a logon acceptance or refusal matches, so other packets in between do not end the
        // wait.
        const auto reply = c.receive_if(
            [](const wire::PacketHead& head) {
                return head.code == code_of(Reply::logon_refused) ||
                       head.code == code_of(Reply::logon_accepted);
            },
            wait);
        if (!reply) return std::nullopt;
        // A refusal's reason is in arg1 of its head.
        return reply->head.code == code_of(Reply::logon_accepted) ? -1 : reply->head.arg1;
    }

    platform::testing::TempDir home_;
    platform::testing::TempDir settings_;
    // Controls the clock the server's timers read; real time never advances it.
    support::ManualTickSource ticks_;
    std::unique_ptr<Server> server_;
};

TEST_F(EngineTest, LogonAnswersByVersionCredentialsAndForbiddenMark) {
    // The 77 is the account file's bandwidth setting, which an accepted logon reports as its
    // detail.
    write_accounts(image_with({{"alice", "pw", false}, {"bob", "pw", true}}, 77));
    start();
    struct Case {
        const char* name;
        std::string user, password;
        client::Logon expected;
        std::int32_t detail;
    };
    const Case cases[] = {
        {"accepted with the bandwidth limit", "alice", "pw", client::Logon::accepted, 77},
        {"wrong password", "alice", "PW", client::Logon::bad_credentials, 0},
        {"unknown user", "carol", "pw", client::Logon::bad_credentials, 0},
        {"name in another case", "ALICE", "pw", client::Logon::bad_credentials, 0},
        {"forbidden", "bob", "pw", client::Logon::forbidden, 0},
    };
    for (const Case& c : cases) {
        auto conn = connect();
        const auto result = conn->logon(c.user, c.password);
        EXPECT_EQ(result.status, c.expected) << c.name;
        if (c.expected == client::Logon::accepted) {
            EXPECT_EQ(result.detail, c.detail) << c.name;
        }
        // Every case reuses nothing, but each refused logon must still leave its connection open.
        EXPECT_FALSE(conn->closed()) << c.name << ": a refused logon keeps the connection";
    }
}

TEST_F(EngineTest, AccountFromAFileWhoseNameCannotBeAFolderCannotLogOn) {
    // Names in an account file written elsewhere were never checked.
    write_accounts(image_with({{"notes.txt", "pw", false}, {"alice\\sub", "pw", false}}));
    // A plain file named like the first account sits in the home, so that name cannot become a
    // folder there.
    home_.write_file("notes.txt", "not a folder");
    start();
    for (const char* name : {"notes.txt", "alice\\sub"}) {
        EXPECT_EQ(connect()->logon(name, "pw").status, client::Logon::bad_credentials) << name;
    }
}

// Only an older or hand-edited file holds two names that differ only in
// letter case. Both would be given the one storage folder, which holds the
// first one's saves, so the later one is turned away like a wrong password
// until an operator renames one of them.
struct CaseTwinCase {
    const char* what;
    // Lets gtest print a case by its `what` instead of its bytes.
    friend void PrintTo(const CaseTwinCase& c, std::ostream* out) { *out << c.what; }
    std::string renamed;      // the account the operator renames to "robert"
    std::string later_after;  // the later account's name afterwards
};

// Each parameter renames one of the two case twins and says which name the later account logs on
// with afterwards.
class CaseTwinTest : public EngineTest, public ::testing::WithParamInterface<CaseTwinCase> {};

TEST_P(CaseTwinTest, LaterOneIsRefusedUntilOneOfThemIsRenamed) {
    using ::testing::HasSubstr;
    const CaseTwinCase& c = GetParam();
    rk::testing::LogCapture log;
    write_accounts(
        image_with({{"bob", "first", false}, {"alice", "a", false}, {"BOB", "second", false}}));
    // The storage folder exists under the first spelling only.
    home_.make_dir("bob");
    start();
    EXPECT_THAT(log.text(), HasSubstr("warning accounts \"bob\" and \"BOB\" differ only in letter "
                                      "case and would share one storage folder"));
    EXPECT_EQ(server_->case_twins(), (std::vector<accounts::CaseTwin>{{"bob", "BOB"}}));

    EXPECT_EQ(connect()->logon("bob", "first").status, client::Logon::accepted);
    auto later = connect();
    // The same connection is used again below, which works because a refused logon leaves it open.
    EXPECT_EQ(later->logon("BOB", "second").status, client::Logon::bad_credentials);
    EXPECT_FALSE(later->closed());
    EXPECT_THAT(log.text(), HasSubstr("account \"BOB\" may not log on: \"bob\", earlier"));

    const auto account = server_->find_account(c.renamed);
    ASSERT_TRUE(account);
    ASSERT_EQ(server_->rename_account(account->ref, "robert").status, EditStatus::done);
    EXPECT_TRUE(server_->case_twins().empty());
    // Renaming BOB leaves the later account as robert; renaming bob leaves the later account free
    // to log on as BOB.
    EXPECT_EQ(later->logon(c.later_after, "second").status, client::Logon::accepted);
}

INSTANTIATE_TEST_SUITE_P(Renames, CaseTwinTest,
                         ::testing::Values(CaseTwinCase{"the_later_one", "BOB", "robert"},
                                           CaseTwinCase{"the_first_one", "bob", "BOB"}),
                         [](const auto& info) { return std::string(info.param.what); });

// A length byte past the field's room was cut at load; the account then
// answers to a text nobody chose, which the operator hears of.
TEST_F(EngineTest, FieldsCutAtLoadAreLoggedWithTheirAccount) {
    using ::testing::HasSubstr;
    rk::testing::LogCapture log;
    std::vector<std::uint8_t> image =
        accounts::encode_account_image(image_with({{"alice", "a", false}, {"bob", "b", false}}));
    image[10] = 16;               // the system password
    image[1024 + 34 + 16] = 200;  // bob's password
    home_.write_file("rkServer.cfg", std::string(image.begin(), image.end()));
    start();
    EXPECT_THAT(log.text(), HasSubstr("warning account file: the system password claims 16 "
                                      "bytes; only its first 15 were read\n"));
    EXPECT_THAT(log.text(), HasSubstr("warning account file: the password of record 2 (account "
                                      "\"bob\" as read) claims 200 bytes; only its first 15 "
                                      "were read\n"));
    // The first record is left as encoded, so no warning may name it.
    EXPECT_THAT(log.text(), ::testing::Not(HasSubstr("record 1")));
}

TEST_F(EngineTest, WrongVersionGets158Then152AndTheConnectionCloses) {
    write_accounts(image_with({{"alice", "pw", false}}));
    start();
    auto conn = connect();
    const auto creds = wire::write_credentials("alice", "pw");
    // A version number other than kProtocolVersion.
    conn->send(Kind::request, code_of(Request::logon), {131094, 0, 0, 0}, creds);
    const auto first = conn->receive(3s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->head.code, code_of(Reply::wrong_version));
    // The wrong-version reply tells the client which version the server speaks.
    EXPECT_EQ(first->head.arg1, wire::kProtocolVersion);
    const auto second = conn->receive(3s);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->head.code, code_of(Reply::logon_refused));
    EXPECT_EQ(second->head.arg1, 1);
    // After the two replies nothing more comes and the server closes the connection.
    EXPECT_FALSE(conn->receive(3s));
    EXPECT_TRUE(conn->closed());
}

TEST_F(EngineTest, LogonWithNoAccountsIsRefused) {
    start();
    // No account file was written, so even empty credentials find no account.
    EXPECT_EQ(connect()->logon("", "").status, client::Logon::bad_credentials);
}

TEST_F(EngineTest, ReplyIsResentIdenticallyEvery100MsUntilAcknowledged) {
    write_accounts(image_with({{"alice", "pw", false}}));
    start();
    // Without automatic acknowledgement the server keeps the reply outstanding, and with duplicate
    // suppression off every resent copy reaches the test.
    auto conn = connect({.auto_ack = false, .suppress_duplicates = false});
    conn->request(Kind::request, code_of(Request::logon), {wire::kProtocolVersion, 0, 0, 0},
                  wire::write_credentials("alice", "pw"));
    const auto first = conn->receive(3s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->head.code, code_of(Reply::logon_accepted));
    EXPECT_EQ(first->head.seq, 0u) << "the server numbers its packets from 0";
    EXPECT_FALSE(conn->receive(kNoAnswer)) << "nothing is resent before the clock moves";

    for (int i = 0; i < 3; ++i) {
        // One resend period of server clock brings exactly one more copy.
        server_->advance_clock(100);
        const auto again = conn->receive(3s);
        ASSERT_TRUE(again) << "resend " << i;
        EXPECT_EQ(again->head.seq, first->head.seq);
        EXPECT_EQ(again->payload, first->payload);
        EXPECT_EQ(again->head.checksum, first->head.checksum);
    }
    conn->ack(first->head.seq);
    // sync makes sure the server has handled the acknowledgement before the clock moves.
    sync(*conn);
    server_->advance_clock(500);
    EXPECT_FALSE(conn->receive(kNoAnswer)) << "an acknowledged reply is not resent";
}

TEST_F(EngineTest, AcknowledgementBeforeTheFirstResendMeansNoSecondCopy) {
    write_accounts(image_with({{"alice", "pw", false}}));
    start();
    auto conn = connect({.auto_ack = true, .suppress_duplicates = false});
    ASSERT_EQ(conn->logon("alice", "pw").status, client::Logon::accepted);
    // The acknowledgement went out on receipt; sync ensures the server has it before the clock
    // jumps past several resend periods.
    sync(*conn);
    server_->advance_clock(1000);
    EXPECT_FALSE(conn->receive(kNoAnswer));
}

TEST_F(EngineTest, AcknowledgementsDoNotUseUpSequenceNumbers) {
    write_accounts(image_with({{"alice", "pw", false}}));
    start();
    auto conn = connect({.auto_ack = true, .suppress_duplicates = false});
    // Each request below is acknowledged by the server before its reply.
    conn->send(Kind::request, code_of(Request::logon), {wire::kProtocolVersion, 0, 0, 0},
               wire::write_credentials("alice", "pw"));
    const auto logon = conn->receive(3s);
    conn->send(Kind::request, code_of(Request::logoff));
    const auto logoff = conn->receive(3s);
    ASSERT_TRUE(logon && logoff);
    EXPECT_EQ(logon->head.seq, 0u);
    // The server acknowledged the logon request between the two replies, yet the replies are
    // numbered 0 and 1, so acknowledgements take no sequence number.
    EXPECT_EQ(logoff->head.seq, 1u);
}

TEST_F(EngineTest, DuplicateIsAcknowledgedButActedOnOnce) {
    start();
    auto conn = connect();
    // Two copies of one packet, as a client that missed the ack would send.
    wire::PacketHead head;
    // Both copies share sequence number 40, which is what makes the second one a duplicate.
    head.seq = 40;
    head.code = code_of(Request::create_account);
    head.kind = std::uint8_t(Kind::request);
    head.want_ack = wire::kWantAck;
    const auto bytes = wire::encode_packet(head, wire::write_credentials("dora", "pw"));
    conn->send_raw(bytes);
    conn->send_raw(bytes);
    const auto reply = conn->receive(3s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->head.code, code_of(Reply::account_created));
    EXPECT_FALSE(conn->receive(kNoAnswer)) << "the copy must not create twice";
    // Creating dora again is refused, which shows the first copy did create her.
    EXPECT_EQ(conn->create_account("dora", "pw"), client::AccountResult::name_taken);
}

TEST_F(EngineTest, PacketWithBadChecksumIsDroppedWithoutAnswer) {
    start();
    auto conn = connect();
    wire::PacketHead head;
    head.seq = 7;
    head.code = code_of(Request::create_account);
    head.kind = std::uint8_t(Kind::request);
    head.want_ack = wire::kWantAck;
    auto bytes = wire::encode_packet(head, wire::write_credentials("erin", "pw"));
    // Flips one bit of the encoded packet, so its checksum no longer matches.
    bytes[40] ^= 1;
    conn->send_raw(bytes);
    EXPECT_FALSE(conn->receive(kNoAnswer));
    // erin can still be created, so the corrupt request did nothing.
    EXPECT_EQ(conn->create_account("erin", "pw"), client::AccountResult::created)
        << "the corrupt request must not have created the account";
}

TEST_F(EngineTest, AccountCreationRefusesBadNamesAndPersistsGoodOnes) {
    write_accounts(image_with({{"Bob", "pw", false}}));
    // Folders without an account: someone's saves, which no newcomer may get.
    home_.make_dir("Dave");
    home_.write_file("Dave/SAVE.DAT", "dave's");
    home_.make_dir("fifteen-bytes-x");
    start();
    auto conn = connect();
    struct Case {
        std::string name;
        client::AccountResult expected;
    };
    // Every refusal comes back as name_taken: a case-insensitive match with an account, empty and
    // dot names, path separators, a drive colon, a control byte, the server's own files in any
    // case, an existing folder in any case, a name whose first 15 bytes match a folder, and names
    // starting with a dash.
    const Case cases[] = {
        {"bob", client::AccountResult::name_taken},
        {"", client::AccountResult::name_taken},
        {".", client::AccountResult::name_taken},
        {"..", client::AccountResult::name_taken},
        {"a/b", client::AccountResult::name_taken},
        {"a\\b", client::AccountResult::name_taken},
        {"c:x", client::AccountResult::name_taken},
        {std::string("a\x01") + "b", client::AccountResult::name_taken},
        {"RKSERVER.CFG", client::AccountResult::name_taken},
        {"UserInfo.dat", client::AccountResult::name_taken},
        {"rkClient.ini", client::AccountResult::name_taken},
        {"dave", client::AccountResult::name_taken},
        {"DAVE", client::AccountResult::name_taken},
        {"Dave", client::AccountResult::name_taken},
        {"fifteen-bytes-xyz", client::AccountResult::name_taken},  // stored as its first 15
        {"-h", client::AccountResult::name_taken},
        {"--help", client::AccountResult::name_taken},
        {"Carol", client::AccountResult::created},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(conn->create_account(c.name, "secret"), c.expected) << "name " << c.name;
    }
    // The refused name "a/b" did not leave a folder "a" behind.
    EXPECT_FALSE(std::filesystem::exists(home_.path("a"))) << "a refused name creates nothing";
    EXPECT_EQ(home_.read_file("Dave/SAVE.DAT"), "dave's");
    EXPECT_EQ(connect()->logon("dave", "secret").status, client::Logon::bad_credentials)
        << "no account came into being for the leftover folder";

    // The new account is in the file before the reply, so a fresh store sees it.
    accounts::AccountStore fresh(platform::Env::host(), home_.path());
    fresh.load();
    ASSERT_TRUE(fresh.find_user_pass("Carol", "secret"));
    EXPECT_EQ(connect()->logon("Carol", "secret").status, client::Logon::accepted);
}

TEST_F(EngineTest, AccountCreationCanBeClosed) {
    start();
    // Save::later is enough here: the running server applies the change before the file is
    // written.
    server_->change_settings({.allow_new_users = false}, Save::later);
    EXPECT_EQ(connect()->create_account("zed", "pw"), client::AccountResult::not_allowed);
}

TEST_F(EngineTest, RequestsBeforeLogonAreAcknowledgedAndIgnored) {
    write_accounts(image_with({{"alice", "pw", false}}));
    home_.make_dir("alice");
    home_.write_file("alice/keep.dat", "x");
    start();
    auto conn = connect();
    // The payload is a NUL-terminated path; the request is acknowledged although nobody has logged
    // on.
    EXPECT_TRUE(
        conn->request(Kind::request, code_of(Request::delete_file), {},
                      std::vector<std::uint8_t>{'\\', 'k', 'e', 'e', 'p', '.', 'd', 'a', 't', 0}));
    EXPECT_FALSE(conn->receive(kNoAnswer));
    EXPECT_TRUE(std::filesystem::exists(home_.path("alice/keep.dat")));
}

TEST_F(EngineTest, FolderAndFileRequestsStayInsideTheUsersFolder) {
    // alice2 starts with alice's name, so a prefix check on the folder path alone would let alice
    // reach it.
    write_accounts(image_with({{"alice", "pw", false}, {"alice2", "pw", false}}));
    home_.make_dir("alice2");
    home_.write_file("alice2/other.dat", "x");
    home_.write_file("rkClient.ini", "x");
    start();
    auto conn = connect();
    ASSERT_EQ(conn->logon("alice", "pw").status, client::Logon::accepted);

    EXPECT_TRUE(conn->make_folder("\\game\\1"));
    sync(*conn);
    EXPECT_TRUE(std::filesystem::is_directory(home_.path("alice/game/1")));
    home_.write_file("alice/game/1/SAVE.DAT", "save");

    struct Case {
        const char* path;
        client::RemoveResult expected;
    };
    // Paths that climb out with .. are refused; letter case is ignored when matching a file, and a
    // folder cannot be removed as a file.
    const Case cases[] = {
        {"\\..\\alice2\\other.dat", client::RemoveResult::failed},
        {"..\\rkClient.ini", client::RemoveResult::failed},
        {"\\GAME\\1\\save.dat", client::RemoveResult::deleted},  // case ignored, as on Windows
        {"\\game\\1\\SAVE.DAT", client::RemoveResult::failed},   // already gone
        {"\\game", client::RemoveResult::failed},                // a folder is no file
    };
    for (const Case& c : cases) EXPECT_EQ(conn->remove_file(c.path), c.expected) << c.path;
    EXPECT_TRUE(std::filesystem::exists(home_.path("alice2/other.dat")));
    EXPECT_TRUE(std::filesystem::exists(home_.path("rkClient.ini")));

    // The request is acknowledged, yet nothing appears outside the user's folder, as the check
    // after sync shows.
    EXPECT_TRUE(conn->make_folder("\\..\\escape"));
    EXPECT_TRUE(conn->remove_folder("\\game\\1"));
    sync(*conn);
    EXPECT_FALSE(std::filesystem::exists(home_.path("escape")));
    EXPECT_FALSE(std::filesystem::exists(home_.path("alice/game/1")));
}

TEST_F(EngineTest, LinkWatchClosesAfter180SilentSeconds) {
    start();
    auto conn = connect();
    // sync makes the server see traffic at clock 0, where silence starts counting from.
    sync(*conn);
    server_->advance_clock(180000);
    // 180000 ms of silence is still allowed; the close needs more than that.
    EXPECT_EQ(server_->snapshot().connections, 1u) << "silent for exactly 180 s is allowed";
    server_->advance_clock(2000);
    // connections() polls because the close runs on the io thread a little after the clock moves.
    EXPECT_EQ(connections(), 0u);
    EXPECT_FALSE(conn->receive(3s));
    EXPECT_TRUE(conn->closed());
}

TEST_F(EngineTest, ClientThatNeverAcknowledgesIsClosedByTheLinkWatch) {
    write_accounts(image_with({{"alice", "pw", false}}));
    start();
    auto conn = connect({.auto_ack = false, .suppress_duplicates = true});
    conn->request(Kind::request, code_of(Request::logon), {wire::kProtocolVersion, 0, 0, 0},
                  wire::write_credentials("alice", "pw"));
    ASSERT_TRUE(conn->receive(3s));
    // The 151 is resent every 100 ms; the resends do not keep the link alive.
    server_->advance_clock(182000);
    EXPECT_EQ(connections(), 0u);
}

TEST_F(EngineTest, PacketOfAnUnknownKindIsNotActedOn) {
    auto conn = logged_on_with_a_save();
    ASSERT_TRUE(conn);
    const std::vector<std::uint8_t> root{'\\', 0};
    // Kind 99 is no known kind; the packet is acknowledged but the tree delete is not carried out.
    EXPECT_TRUE(conn->request(wire::Kind(99), code_of(Request::delete_tree), {}, root));
    EXPECT_FALSE(conn->receive(kNoAnswer));
    EXPECT_TRUE(std::filesystem::exists(home_.path("alice/game/SAVE.DAT")));
}

TEST_F(EngineTest, CodesTheServerDoesNotTakeAreAcknowledgedAndActOnNothing) {
    auto conn = logged_on_with_a_save();
    ASSERT_TRUE(conn);
    const auto save = wire::path_payload("\\game\\SAVE.DAT");
    struct Case {
        const char* name;
        Kind kind;
        std::uint8_t code;
    };
    // Each case pairs a known code with a kind it is not taken in, or uses a code the server only
    // sends; all are acknowledged and otherwise ignored.
    const Case cases[] = {
        {"delete (109) sent as a reply", Kind::reply, code_of(Request::delete_file)},
        {"delete (109) sent as data", Kind::data, code_of(Request::delete_file)},
        {"a code no request has", Kind::request, 0},
        {"the batch header only the server sends", Kind::request, code_of(Request::batch_header)},
        {"a listing header from the client", Kind::data, code_of(wire::Data::listing_header)},
        {"a reply the server does not take", Kind::reply, code_of(Reply::logon_accepted)},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(conn->request(c.kind, c.code, {}, save)) << c.name << ": acknowledged";
        EXPECT_FALSE(conn->receive(kNoAnswer)) << c.name << ": no answer";
        EXPECT_TRUE(std::filesystem::exists(home_.path("alice/game/SAVE.DAT"))) << c.name;
    }
    // The connection serves on: the routed request still works.
    EXPECT_EQ(conn->remove_file("\\game\\SAVE.DAT"), client::RemoveResult::deleted);
    EXPECT_FALSE(std::filesystem::exists(home_.path("alice/game/SAVE.DAT")));
}

TEST_F(EngineTest, TalkingClientIsNotClosedByTheLinkWatch) {
    start();
    auto conn = connect();
    for (int i = 0; i < 10; ++i) {
        sync(*conn);
        // Ten steps of 30000 make 300 s in all, with traffic before each step, so no single
        // silence reaches 180 s.
        server_->advance_clock(30000);  // 300 s in all, never 180 s silent
    }
    EXPECT_EQ(server_->snapshot().connections, 1u);
}

TEST_F(EngineTest, ClientThatStopsReadingIsClosedAfterSixSeconds) {
    start();
    // A raw socket with a tiny receive window that is never read from; every
    // packet it sends asks for an acknowledgement, which piles up unsent.
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.open(asio::ip::tcp::v4());
    // A small receive buffer that is never read fills quickly with the server's acknowledgements.
    socket.set_option(asio::socket_base::receive_buffer_size(4096));
    socket.connect({asio::ip::make_address("127.0.0.1"), server_->endpoint()->port()});
    std::vector<std::uint8_t> flood;
    // 300000 header-only packets, each asking for an acknowledgement; code 99 is the same code
    // sync uses.
    for (std::uint32_t seq = 0; seq < 300000; ++seq) {
        wire::PacketHead head;
        head.seq = seq;
        head.code = 99;
        head.kind = std::uint8_t(Kind::request);
        head.want_ack = wire::kWantAck;
        const auto packet = wire::encode_packet(head);
        flood.insert(flood.end(), packet.begin(), packet.end());
    }
    // The write can block once the server stops reading, so it runs on its own thread.
    std::thread writer([&] {
        std::error_code ignored;
        asio::write(socket, asio::buffer(flood), ignored);
    });
    // Let the server take in the flood and fill the socket.
    std::this_thread::sleep_for(500ms);
    // 5900 ms of clock is just under the six seconds the server allows without write progress.
    server_->advance_clock(5900);
    EXPECT_EQ(server_->snapshot().connections, 1u) << "closed before six seconds";
    // Six seconds of the clock after its last progress, it gives up; how
    // long the socket kept taking bytes depends on the machine.
    std::uint64_t waited = 5900;
    // Steps of 100 ms with a short real pause let the io thread act on each step; 60000 ms bounds
    // the loop.
    while (server_->snapshot().connections > 0 && waited < 60000) {
        server_->advance_clock(100);
        waited += 100;
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(connections(), 0u) << "still open after " << waited << " ms";
    // The socket is closed before joining, so the writer does not stay blocked.
    socket.close();
    writer.join();
}

TEST_F(EngineTest, PendingConversionAcknowledgesButActsOnNothing) {
    // A legacy user file and no account file: the old saves await conversion.
    std::string legacy(256, '\0');
    // A length byte at 0 followed by the name, and a length byte at 128 followed by the password,
    // in a 256-byte record.
    legacy[0] = 5;
    legacy.replace(1, 5, "alice");
    legacy[128] = 2;
    legacy.replace(129, 2, "pw");
    home_.write_file("UserInfo.dat", legacy);
    start();
    auto conn = connect();
    EXPECT_TRUE(conn->request(Kind::request, code_of(Request::logon),
                              {wire::kProtocolVersion, 0, 0, 0},
                              wire::write_credentials("alice", "pw")));
    // While the conversion is pending a logon is acknowledged but gets no answer.
    EXPECT_FALSE(conn->receive(kNoAnswer));
    EXPECT_TRUE(conn->request(Kind::request, code_of(Request::create_account), {},
                              wire::write_credentials("bob", "pw")));
    EXPECT_FALSE(conn->receive(kNoAnswer));
}

TEST_F(EngineTest, PortInUseLeavesTheServiceStopped) {
    start();
    support::ManualTickSource ticks;
    // A second server on the first one's port, with a tick source of its own.
    Server second({.home = home_.path(),
                   .port = server_->endpoint()->port(),
                   .address = "127.0.0.1",
                   .ticks = &ticks});
    second.open();
    // start_service reports the failure to bind, and the second server stays not listening.
    EXPECT_TRUE(second.start_service());
    EXPECT_FALSE(second.snapshot().listening);
    EXPECT_TRUE(server_->snapshot().listening);
}

TEST_F(EngineTest, ShutDownClosesConnectionsAndSavesChangedSettings) {
    start();
    auto conn = connect();
    sync(*conn);
    // Save::later keeps the change in memory; shut_down is what writes it.
    server_->change_settings({.bandwidth = 42}, Save::later);
    EXPECT_TRUE(server_->shut_down().ok());
    EXPECT_FALSE(conn->receive(3s));
    EXPECT_TRUE(conn->closed());
    EXPECT_FALSE(server_->snapshot().listening);
    accounts::AccountStore fresh(platform::Env::host(), home_.path());
    fresh.load();
    // A fresh store reads the saved bandwidth back from the home.
    EXPECT_EQ(fresh.settings().bandwidth, 42);
}

TEST_F(EngineTest, WrongPasswordsFromOneAddressAreAnsweredEverLaterAndCloseTheConnection) {
    write_accounts(image_with({{"alice", "pw", false}}));
    start();
    constexpr std::int32_t kBadCredentials = std::int32_t(wire::LogonRefusal::bad_credentials);
    auto guesser = connect();
    // The first five failures are answered without delay.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(guesser->logon("alice", "guess").status, client::Logon::bad_credentials);
    }
    // Past five failures each answer waits: 1 s, 2 s, 4 s, 8 s.
    for (std::uint64_t delay = 1000; delay <= 8000; delay *= 2) {
        send_logon(*guesser, "alice", "guess");
        EXPECT_FALSE(logon_answer(*guesser, kNoAnswer)) << "answered before " << delay << " ms";
        server_->advance_clock(delay - 20);
        EXPECT_FALSE(logon_answer(*guesser, 50ms)) << "answered 20 ms early";
        server_->advance_clock(20);
        EXPECT_EQ(logon_answer(*guesser, 3s), kBadCredentials) << delay;
    }
    // Another connection from the address waits as long; the right password
    // still works once the wait is over.
    auto owner = connect();
    send_logon(*owner, "alice", "pw");
    EXPECT_FALSE(logon_answer(*owner, kNoAnswer));
    // After nine failures the delay is 16000 ms, and it applies to every connection from the
    // address, even with the right password.
    server_->advance_clock(16000);
    EXPECT_EQ(logon_answer(*owner, 3s), -1);
    // The tenth failure closes the connection that made it.
    send_logon(*guesser, "alice", "guess");
    EXPECT_FALSE(logon_answer(*guesser, kNoAnswer));  // and the server has it
    // The owner's answer was already given, so this one also waits 16000 ms from now.
    server_->advance_clock(16000);
    EXPECT_EQ(logon_answer(*guesser, 3s), kBadCredentials);
    // After the tenth failure the server closes the guessing connection; the owner's connection
    // stays open.
    EXPECT_FALSE(guesser->receive(3s));
    EXPECT_TRUE(guesser->closed());
    EXPECT_FALSE(owner->closed());
    // Ten minutes after the first failures the address is trusted again.
    server_->advance_clock(ClientGuard::kFailureWindowMs);
    EXPECT_EQ(connect()->logon("alice", "pw").status, client::Logon::accepted);
}

TEST_F(EngineTest, ALoggedOnConnectionTryingOtherPasswordsIsCountedAndClosed) {
    write_accounts(image_with({{"alice", "pw", false}, {"bob", "secret", false}}));
    start();
    // With the per-address delay off, only the per-connection count can close the connection.
    set_limit("logon-failures-per-address", 0);  // the count per connection alone
    auto conn = connect();
    ASSERT_EQ(conn->logon("alice", "pw").status, client::Logon::accepted);
    for (int i = 0; i < 9; ++i) send_logon(*conn, "bob", "guess" + std::to_string(i));
    // Nine wrong passwords for another account while logged on bring no answer and do not close
    // the connection.
    EXPECT_FALSE(logon_answer(*conn, kNoAnswer)) << "a failed logon while logged on has no answer";
    EXPECT_FALSE(conn->closed());
    send_logon(*conn, "bob", "guess");
    EXPECT_FALSE(conn->receive(3s));
    EXPECT_TRUE(conn->closed()) << "the tenth wrong password closes it";
}

TEST_F(EngineTest, AccountCreationsPastTheAddresssHourlyLimitGet171) {
    start();
    auto conn = connect();
    const std::string names[] = {"ann", "ben", "cat", "dan", "eve"};
    // With the default limits five creations from one address fit in the hour.
    EXPECT_EQ(conn->create_account("ann", "pw"), client::AccountResult::created);
    // The refused duplicate uses none of the five places, since all five names after it still
    // succeed.
    EXPECT_EQ(conn->create_account("ann", "pw"), client::AccountResult::name_taken)
        << "a refused creation uses nothing up";
    for (const auto& name : std::span(names).subspan(1)) {
        EXPECT_EQ(conn->create_account(name, "pw"), client::AccountResult::created) << name;
    }
    EXPECT_EQ(conn->create_account("fay", "pw"), client::AccountResult::not_allowed);
    // A new connection from the same address is refused as well.
    EXPECT_EQ(connect()->create_account("fay", "pw"), client::AccountResult::not_allowed)
        << "the limit is the address's, not the connection's";
    EXPECT_EQ(connect()->logon("fay", "pw").status, client::Logon::bad_credentials);

    // The operator raises it; the running server applies it at once and
    // keeps it in settings.conf.
    set_limit("new-users-per-address", 6);
    EXPECT_EQ(conn->create_account("fay", "pw"), client::AccountResult::created);
    platform::RegistryStore stored(platform::Env::host(), settings_.path());
    stored.load();
    EXPECT_EQ(stored.read_int("NewUsersPerAddress"), 6);
}

TEST_F(EngineTest, ConnectionsOverTheAddresssCapAreClosedAtOnce) {
    start();
    set_limit("connections-per-address", 2);
    auto first = connect();
    auto second = connect();
    sync(*first);
    sync(*second);
    auto third = connect();
    // The third connection is closed before it is served, so its request gets no acknowledgement.
    EXPECT_FALSE(third->request(Kind::request, 99)) << "the third is not served";
    EXPECT_TRUE(third->closed());
    EXPECT_EQ(server_->snapshot().connections, 2u);
    first->close();
    // Waits for the server to see the first connection's close before connecting again.
    for (int i = 0; i < 100 && server_->snapshot().connections != 1; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    auto fourth = connect();
    EXPECT_TRUE(fourth->request(Kind::request, 99)) << "a place came free";
}

TEST_F(EngineTest, LimitsAreReadFromSettingsConfAtStart) {
    std::ofstream(settings_.path("settings.conf"))
        << "ConnectionsPerAddress = 3\nNewUsers = \"ten\"\nLogonFailuresPerAddress = 0\n";
    testing::LogCapture log;
    start();
    // Fields that are not set keep ClientLimits' defaults, which includes NewUsers.
    ClientLimits expected;
    expected.connections_per_address = 3;
    expected.logon_failures_per_address = 0;
    EXPECT_EQ(server_->client_limits(), expected);
    EXPECT_NE(log.text().find("NewUsers must be an integer"), std::string::npos) << log.text();
}

// --- folders without an account ---------------------------------------------

// A folder left without an account holds someone's saves, whichever way it
// came to be: a stranger who asks for its name gets no account, or gets one
// whose folder is empty because the saves went with their account.
enum class OrphanRoute { damaged_account_file, rename, leftover_folder };

struct OrphanCase {
    const char* what;
    friend void PrintTo(const OrphanCase& c, std::ostream* out) { *out << c.what; }
    // Selects how the folder ended up without an account.
    OrphanRoute route;
    client::AccountResult stranger_gets;
    // The test reads the saves through this account; an empty name means nobody can.
    std::string owner;  // who reads the saves afterwards; empty when nobody can
};

class OrphanFolderTest : public EngineTest, public ::testing::WithParamInterface<OrphanCase> {
protected:
    // The names the saves' folder has, as a stranger might type them.
    std::vector<std::string> names_of_the_folder() { return {"alice", "ALICE", "Alice"}; }

    // Tries the stranger's password and then the old one; each miss counts as a logon failure,
    // which is why the per-address limit is switched off first.
    std::vector<std::string> files_seen_by(const std::string& name) {
        auto conn = connect();
        if (conn->logon(name, "stranger").status != client::Logon::accepted &&
            conn->logon(name, "pw").status != client::Logon::accepted) {
            // No logon succeeded, so there is nothing to list.
            return {};
        }
        std::vector<std::string> files;
        for (const auto& file : client::list(*conn, "\\").files) files.push_back(file.path);
        return files;
    }
};

TEST_P(OrphanFolderTest, NoStrangerGetsTheSaves) {
    const OrphanCase& c = GetParam();
    home_.make_dir("alice/game");
    home_.write_file("alice/game/SAVE.DAT", "alice's");
    switch (c.route) {
        case OrphanRoute::damaged_account_file:
            home_.write_file("rkServer.cfg", "not an account file");
            // An unreadable account file leaves the server with account creation off.
            start();
            break;
        case OrphanRoute::rename:
            write_accounts(image_with({{"alice", "pw", false}}));
            start();
            // The rename moves the saves to alicia and frees the name alice.
            ASSERT_EQ(server_->rename_account(server_->find_account("alice")->ref, "alicia").status,
                      EditStatus::done);
            break;
        case OrphanRoute::leftover_folder:
            // alice's folder exists but no account owns it.
            write_accounts(image_with({{"bob", "pw", false}}));
            start();
            break;
    }
    // files_seen_by tries passwords that fail, more often than an address may.
    set_limit("logon-failures-per-address", 0);
    // Only the rename route lets the first spelling be created; after that each other spelling is
    // taken.
    auto expected = c.stranger_gets;
    for (const std::string& name : names_of_the_folder()) {
        EXPECT_EQ(connect()->create_account(name, "stranger"), expected) << name;
        // The first one created takes the name in every letter case.
        if (expected == client::AccountResult::created)
            expected = client::AccountResult::name_taken;
    }
    if (c.route == OrphanRoute::damaged_account_file) {
        // Off since the start; once the operator opens it, the folder's
        // names stay refused all the same.
        ASSERT_TRUE(server_->change_settings({.allow_new_users = true}, Save::now).ok());
        for (const std::string& name : names_of_the_folder()) {
            EXPECT_EQ(connect()->create_account(name, "stranger"),
                      client::AccountResult::name_taken)
                << name;
        }
    }
    for (const std::string& name : names_of_the_folder()) {
        for (const std::string& file : files_seen_by(name)) {
            // A stranger's account, if any, sees no save from the folder.
            EXPECT_EQ(file.find("SAVE.DAT"), std::string::npos) << name << " sees " << file;
        }
    }
    if (!c.owner.empty()) {
        EXPECT_EQ(files_seen_by(c.owner).size(), 1u) << "the saves went with their account";
    }
    // The save is unchanged in its owner's folder, or in alice's folder when nobody owns it.
    EXPECT_EQ(home_.read_file((c.owner.empty() ? "alice" : c.owner) + "/game/SAVE.DAT"), "alice's");
}

INSTANTIATE_TEST_SUITE_P(
    Routes, OrphanFolderTest,
    ::testing::Values(OrphanCase{"damaged_account_file", OrphanRoute::damaged_account_file,
                                 client::AccountResult::not_allowed, ""},
                      OrphanCase{"rename", OrphanRoute::rename, client::AccountResult::created,
                                 "alicia"},
                      OrphanCase{"leftover_folder", OrphanRoute::leftover_folder,
                                 client::AccountResult::name_taken, ""}),
    [](const auto& info) { return std::string(info.param.what); });

// Once an account is renamed or deleted its storage path is moved or gone:
// its connections are closed, so that nothing is written under the old name.
TEST_F(EngineTest, ConnectionsOfARenamedOrDeletedAccountAreClosed) {
    write_accounts(
        image_with({{"alice", "pw", false}, {"bob", "pw", false}, {"carol", "pw", false}}));
    home_.make_dir("alice");
    home_.make_dir("bob");
    start();
    std::map<std::string, std::unique_ptr<Connection>> conns;
    for (const char* name : {"alice", "bob", "carol"}) {
        conns[name] = connect();
        ASSERT_EQ(conns[name]->logon(name, "pw").status, client::Logon::accepted) << name;
    }
    // Polls up to 100 times, 5 ms apart, until the server holds the expected count, then returns
    // the count it has.
    const auto open_connections = [&](std::size_t expected) {
        for (int i = 0; i < 100 && server_->snapshot().connections != expected; ++i) {
            std::this_thread::sleep_for(5ms);
        }
        return server_->snapshot().connections;
    };

    ASSERT_EQ(server_->rename_account(server_->find_account("alice")->ref, "alicia").status,
              EditStatus::done);
    // Renaming alice closes her connection, leaving two.
    EXPECT_EQ(open_connections(2), 2u);
    ASSERT_EQ(server_->delete_account(server_->find_account("bob")->ref).status, EditStatus::done);
    // Deleting bob closes his connection as well.
    EXPECT_EQ(open_connections(1), 1u);

    for (const char* gone : {"alice", "bob"}) {
        // The closed connections cannot write, so no folder reappears under the old names.
        EXPECT_FALSE(conns[gone]->make_folder("\\game")) << gone << " still writes";
    }
    // alice's folder moved with the rename and bob's went with the account.
    EXPECT_FALSE(std::filesystem::exists(home_.path("alice"))) << "no folder under the old name";
    EXPECT_FALSE(std::filesystem::exists(home_.path("bob")));
    EXPECT_TRUE(conns["carol"]->make_folder("\\game")) << "other users go on";
}

}  // namespace
}  // namespace rk::core
