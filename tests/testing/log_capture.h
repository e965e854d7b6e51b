// What the program logs while a LogCapture lives, one "<level> <text>" line
// a message; the previous default logger comes back when it goes. Only for
// test programs that link spdlog. Safe for concurrent logging; read text()
// once the logging that matters has happened.
#pragma once

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace rk::testing {

class LogCapture {
public:
    LogCapture() {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*lines_);
        sink->set_pattern("%l %v");
        logger_ = std::make_shared<spdlog::logger>("capture", sink);
        // A server thread may still be inside a call of this logger, which
        // it reached through spdlog's raw default pointer, when the capture
        // goes: the logger and its text stay alive to the end of the program.
        static std::mutex kept_mutex;
        static std::vector<std::shared_ptr<void>> kept;
        std::lock_guard lock(kept_mutex);
        kept.push_back(logger_);
        kept.push_back(lines_);
        spdlog::set_default_logger(logger_);
    }
    ~LogCapture() { spdlog::set_default_logger(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() {
        logger_->flush();
        return lines_->str();
    }

private:
    std::shared_ptr<spdlog::logger> previous_ = spdlog::default_logger();
    std::shared_ptr<std::ostringstream> lines_ = std::make_shared<std::ostringstream>();
    std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace rk::testing
