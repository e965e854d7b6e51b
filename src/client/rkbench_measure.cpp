/*
 * Shared helpers for rkbench runs. RunningServer starts the server as a child process in a fresh
 * temporary home, with a configuration folder of its own that sets every client limit to 0. It
 * learns the server's port from the first line the server prints, and its destructor stops the
 * child and removes both folders. noise and write_file prepare the payload, and plain_tcp_seconds
 * times a loopback baseline with asio and no server in between. Latencies gathers durations and
 * gives nearest-rank percentiles, and log_on connects and logs on as kUser.
 */
#include "client/rkbench_measure.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <random>
#include <thread>

#include "core/client_limits.h"
#include "platform/env.h"
#include "platform/registry_store.h"

namespace rk::bench {

using asio::ip::tcp;

// Cleans up after however far start() got: a negative pid means there is no child to stop, and
// empty paths are skipped. Removal errors are ignored.
RunningServer::~RunningServer() {
    if (child.pid >= 0) platform::stop_child(child);
    std::error_code ignored;
    if (!home.empty()) std::filesystem::remove_all(home, ignored);
    if (!config.empty()) std::filesystem::remove_all(config, ignored);
}

namespace {

// Points the server at a configuration folder of its own with no limits on
// clients: every bench client comes from this machine's one address.
bool lift_client_limits(const std::filesystem::path& config) {
    platform::RegistryStore store(platform::Env::host(), (config / "rkserver").string());
    // Writes 0 under each limit setting's stored name, into a store kept at config/"rkserver".
    for (const auto& setting : core::limit_settings()) store.write(setting.stored_name, 0);
    // A save() that returns anything true is treated as failure, and the environment is then left
    // unchanged.
    if (store.save()) return false;
    // Set in this process before start() spawns the server.
    return ::setenv("XDG_CONFIG_HOME", config.c_str(), 1) == 0;
}

}  // namespace

bool RunningServer::start(const std::string& server_path) {
    // The clock count in the folder name keeps separate runs from sharing a home.
    home =
        std::filesystem::temp_directory_path() /
        ("rkbench-" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(home);
    // A sibling of the home, "<home>-config", not a folder inside it.
    config = home.string() + "-config";
    if (!lift_client_limits(config)) {
        std::fprintf(stderr, "rkbench: cannot write the server's settings.conf\n");
        return false;
    }
    child = platform::spawn(
        {server_path, "--home", home.string(), "--port", "0", "--log-level", "warn"});
    // Port 0 lets the server pick a port. The number after the last colon of its first line is
    // taken as that port, so a line ending ":40123" gives 40123.
    const std::string line = platform::read_line(child);
    const auto colon = line.rfind(':');
    if (child.pid < 0 || colon == std::string::npos) {
        std::fprintf(stderr, "rkbench: the server did not start: %s\n", line.c_str());
        return false;
    }
    port = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
    return true;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double mb_per_second(std::uint64_t bytes, double seconds) { return double(bytes) / 1e6 / seconds; }

std::vector<std::uint8_t> noise(std::uint64_t size, std::uint64_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::mt19937_64 random(seed);
    std::size_t at = 0;
    // Each draw fills 8 bytes in host byte order. The remaining 0 to 7 bytes take one draw each,
    // so a size of 13 uses 1 word and then 5 single draws.
    for (; at + 8 <= bytes.size(); at += 8) {
        const std::uint64_t word = random();
        std::memcpy(bytes.data() + at, &word, 8);
    }
    for (; at < bytes.size(); ++at) bytes[at] = std::uint8_t(random());
    return bytes;
}

bool write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // Truncates any existing file. The result is false when either the open or the write failed.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

namespace {

asio::awaitable<void> drain(tcp::socket& socket, std::uint64_t& received) {
    std::vector<std::uint8_t> block(64 * 1024);
    for (;;) {
        std::error_code ec;
        const std::size_t n = co_await socket.async_read_some(
            asio::buffer(block), asio::redirect_error(asio::use_awaitable, ec));
        // Adds the bytes read before checking the error, so bytes delivered together with the
        // closing error are still counted.
        received += n;
        if (ec) co_return;
    }
}

}  // namespace

std::optional<double> plain_tcp_seconds(std::span<const std::uint8_t> bytes, int senders) {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const tcp::endpoint where = acceptor.local_endpoint();
    std::atomic<int> connected = 0;
    // Every sender counts down once, whether or not its connect succeeded, so this wait cannot
    // hang on a failed connect.
    std::latch all_tried(senders);
    std::latch go(1);
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(senders));
    for (int i = 0; i < senders; ++i) {
        threads.emplace_back([&] {
            asio::io_context own;
            tcp::socket socket(own);
            std::error_code ec;
            socket.connect(where, ec);
            if (!ec) ++connected;
            all_tried.count_down();
            go.wait();
            if (!ec) asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ec);
        });
    }
    // A connect is complete once queued at the listener, so every sender
    // that got through can be accepted before the clock starts.
    all_tried.wait();
    std::vector<tcp::socket> sockets;
    std::error_code ec;
    // Accepts exactly as many sockets as connected and stops at the first accept error.
    for (int i = 0; i < connected.load() && !ec; ++i) sockets.push_back(acceptor.accept(ec));
    std::uint64_t received = 0;
    // All the drains run on this thread's io.run, so a single plain counter serves them all.
    for (tcp::socket& socket : sockets) asio::co_spawn(io, drain(socket, received), asio::detached);
    const auto start = Clock::now();
    go.count_down();
    // Returns once every drain has ended, that is, once each sender's socket was closed when its
    // thread finished.
    io.run();
    const double seconds = seconds_since(start);
    for (std::thread& thread : threads) thread.join();
    // A failed connect or write leaves a shortfall. With 2 senders of 1 MiB each, the expected
    // total is 2,097,152 bytes.
    if (received != bytes.size() * std::uint64_t(senders)) return std::nullopt;
    return seconds;
}

void Latencies::add(const Latencies& other) {
    samples_.insert(samples_.end(), other.samples_.begin(), other.samples_.end());
}

double Latencies::percentile(double fraction) const {
    if (samples_.empty()) return 0;
    std::vector<double> sorted = samples_;
    // Nearest rank on a copy, so samples_ keep their order. With 10 samples, 0.9 gives rank 9,
    // which is index 8, the ninth smallest. A fraction of 0 gives rank 0, which is clamped to the
    // smallest sample.
    const auto rank = std::size_t(std::ceil(fraction * double(sorted.size())));
    const std::size_t at = std::clamp<std::size_t>(rank, 1, sorted.size()) - 1;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(at), sorted.end());
    return sorted[at];
}

std::unique_ptr<client::Connection> log_on(std::uint16_t port) {
    std::error_code ec;
    auto link = client::Connection::connect("127.0.0.1", port, ec);
    if (!link || ec) return nullptr;
    // The bench user's name doubles as its password, and anything other than accepted counts as
    // failure.
    if (link->logon(kUser, kUser).status != client::Logon::accepted) return nullptr;
    return link;
}

int fail(const char* what) {
    std::fprintf(stderr, "rkbench: %s\n", what);
    return 1;
}

}  // namespace rk::bench
