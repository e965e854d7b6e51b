// The control socket between `rkserver ctl` and a running server: ctl gives
// up on a server that does not answer in time, and the server's socket
// takes commands again once descriptors are free after running out.
#include "shell/control.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui_support.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace rk::shell {
namespace {

using asio::local::stream_protocol;
using namespace std::chrono_literals;

// Stands in for a server on a home's control socket, broken or stuck in one
// way: it may leave callers in the backlog, or take them and say `answer`
// (nothing at all when there is none, holding the connection open).
class FakeControlSocket {
public:
    FakeControlSocket(const std::string& home, bool accepts, std::optional<std::string> answer)
        : acceptor_(io_, stream_protocol::endpoint(control_socket_path(home))),
          answer_(std::move(answer)) {
        if (accepts) accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~FakeControlSocket() {
        io_.stop();
        thread_.join();
    }

private:
    void accept() {
        acceptor_.async_accept([this](std::error_code ec, stream_protocol::socket socket) {
            if (ec) return;
            auto caller = std::make_shared<stream_protocol::socket>(std::move(socket));
            held_.push_back(caller);
            if (answer_) reply(caller);
            accept();
        });
    }
    void reply(const std::shared_ptr<stream_protocol::socket>& caller) {
        asio::async_read_until(*caller, request_, std::string(2, '\0'),
                               [this, caller](std::error_code ec, std::size_t) {
                                   if (ec) return;
                                   asio::write(*caller, asio::buffer(*answer_), ec);
                                   caller->close(ec);
                               });
    }

    asio::io_context io_;
    stream_protocol::acceptor acceptor_;
    std::optional<std::string> answer_;
    asio::streambuf request_;
    std::vector<std::shared_ptr<stream_protocol::socket>> held_;
    std::thread thread_;
};

struct AnswerCase {
    const char* what;
    friend void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.what; }
    bool accepts;
    std::optional<std::string> answer;
    int status;
    std::string output;      // the whole output, or a part of it when `names_home`
    bool names_home;         // a failure of the exchange, which says whose server failed
    bool waits_the_timeout;  // rather than ending as soon as the server does
};

class ServerAnswerTest : public ::testing::TestWithParam<AnswerCase> {
protected:
    platform::testing::TempDir home_;
};

TEST_P(ServerAnswerTest, IsTakenOnlyWhenWholeAndInTime) {
    const AnswerCase& c = GetParam();
    FakeControlSocket fake(home_.path(), c.accepts, c.answer);
    constexpr auto kTimeout = 200ms;

    const auto started = std::chrono::steady_clock::now();
    const auto result = ask_running_server(home_.path(), {"status"}, kTimeout);
    const auto took = std::chrono::steady_clock::now() - started;

    ASSERT_TRUE(result) << "a listening socket is a server, not a stopped home";
    EXPECT_EQ(result->status, c.status) << result->output;
    if (c.names_home) {
        EXPECT_NE(result->output.find(c.output), std::string::npos) << result->output;
        EXPECT_NE(result->output.find(home_.path()), std::string::npos) << result->output;
    } else {
        EXPECT_EQ(result->output, c.output);
    }
    EXPECT_LT(took, 3s) << "the timeout bounds the whole exchange";
    if (c.waits_the_timeout) {
        EXPECT_GE(took, kTimeout);
    } else {
        EXPECT_LT(took, kTimeout) << "waited for a server that had hung up";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerAnswerTest,
    ::testing::Values(
        AnswerCase{"answered", true, "0\nservice: stopped\n", 0, "service: stopped\n", false,
                   false},
        AnswerCase{"answered_a_refusal", true, "1\nno such account\n", 1, "no such account\n",
                   false, false},
        AnswerCase{"never_accepts", false, std::nullopt, 1,
                   "gave no answer within 0.2 s; it may still carry out the command", true, true},
        AnswerCase{"accepts_and_says_nothing", true, std::nullopt, 1,
                   "gave no answer within 0.2 s; it may still carry out the command", true, true},
        AnswerCase{"hangs_up_without_a_word", true, "", 1, "gave no valid answer", true, false},
        AnswerCase{"status_is_no_number", true, "ok\ndone\n", 1, "gave no valid answer", true,
                   false},
        AnswerCase{"status_line_unended", true, "0", 1, "gave no valid answer", true, false},
        AnswerCase{"status_out_of_range", true, "-1\ndone\n", 1, "gave no valid answer", true,
                   false}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ServerAnswer, NoneWhereNoServerListens) {
    platform::testing::TempDir home;
    EXPECT_FALSE(ask_running_server(home.path(), {"status"}, 200ms)) << "no socket file";
    {
        // Left behind by a server that died: the file is there, nobody listens.
        asio::io_context io;
        stream_protocol::acceptor stale(
            io, stream_protocol::endpoint(control_socket_path(home.path())));
    }
    EXPECT_FALSE(ask_running_server(home.path(), {"status"}, 200ms)) << "stale socket file";
}

// Takes every descriptor the process may still open while it lives: the
// limit comes down to just above the highest one open and the gaps below it
// are filled.
class DescriptorsRunOut {
public:
    DescriptorsRunOut() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        rlimit low = saved_;
        low.rlim_cur = rlim_t(highest) + 1;
        if (setrlimit(RLIMIT_NOFILE, &low) != 0) throw std::runtime_error("setrlimit failed");
        for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) fillers_.push_back(fd);
        if (errno != EMFILE) throw std::runtime_error("dup failed otherwise than for the limit");
    }
    ~DescriptorsRunOut() {
        for (const int fd : fillers_) ::close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorsRunOut(const DescriptorsRunOut&) = delete;
    DescriptorsRunOut& operator=(const DescriptorsRunOut&) = delete;

private:
    rlimit saved_{};
    std::vector<int> fillers_;
};

std::size_t warnings(const std::string& log) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = log.find("warning control socket", at)) != std::string::npos;
         ++at)
        ++count;
    return count;
}

// Sends `words` over the connected `caller` and reads the answer to its
// end; empty when it did not end within two seconds.
std::string answer_to(asio::io_context& io, stream_protocol::socket& caller,
                      const std::vector<std::string>& words) {
    std::string request;
    for (const auto& word : words) request.append(word).push_back('\0');
    request.push_back('\0');
    std::string answer;
    bool whole = false;  // until then the buffer holds room for more, not text
    asio::async_write(caller, asio::buffer(request), [&](std::error_code ec, std::size_t) {
        if (ec) return;
        asio::async_read(caller, asio::dynamic_buffer(answer),
                         [&](std::error_code, std::size_t) { whole = true; });
    });
    io.run_for(2s);
    return whole ? answer : "";
}

class ControlSocketTest : public testing::ServerFixture {};

TEST_F(ControlSocketTest, TakesCommandsAgainOnceDescriptorsAreFree) {
#ifdef RK_SANITIZED
    // The undefined-behaviour checks open a pipe to look at an object's type
    // and, given none, report the server's every virtual call as bad.
    GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
    rk::testing::LogCapture log;
    ControlServer control(server(), home_.path());
    ASSERT_TRUE(control.start());

    // Twice: the second spell must be told of as the first was.
    for (std::size_t spell = 1; spell <= 2; ++spell) {
        asio::io_context io;
        stream_protocol::socket caller(io);
        caller.open();  // while there are descriptors to open it with
        {
            DescriptorsRunOut run_out;
            // Connecting takes no new descriptor here; accepting it does.
            caller.connect(stream_protocol::endpoint(control_socket_path(home_.path())));
            ASSERT_TRUE(testing::eventually([&] { return warnings(log.text()) == spell; }))
                << log.text();
            // Several tries fail meanwhile, every 100 ms, without a line each.
            QTest::qWait(350);
        }
        EXPECT_EQ(warnings(log.text()), spell) << log.text();

        // The caller that waited through the spell is served. Read to its
        // end, the answer also tells that the server has let go of it, so
        // that no descriptor comes free during the next spell.
        EXPECT_EQ(answer_to(io, caller, {"status"}).substr(0, 2), "0\n");
    }
}

}  // namespace
}  // namespace rk::shell
