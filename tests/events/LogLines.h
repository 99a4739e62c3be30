/*
 * Collects log lines in memory for tests to search: the sink adds one line for each call under a
 * mutex, and the searches, and the wait that repeats them, work on a copy taken under the same
 * mutex.
 */
#pragma once
// The events' log lines as "info PART TEXT" or "warning PART TEXT", whatever thread
// tells them.

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "events/Log.h"
#include "upload/FtpTestSupport.h"

namespace vardeno::events {

class LogLines {
  public:
    // The returned function holds a pointer to this object, so the LogLines must outlive whatever
    // logs through it: declare it first.
    LogSink sink() {
        return [this](LogLevel level, std::string_view part, const std::string& text) {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::string(level == LogLevel::Info ? "info " : "warning ") +
                             std::string(part) + " " + text);
        };
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::size_t count(const std::string& part) {
        std::size_t n = 0;
        for (const std::string& line : lines()) {
            n += line.find(part) != std::string::npos ? 1U : 0U;
        }
        return n;
    }
    bool has(const std::string& part) { return count(part) > 0; }
    bool waitFor(const std::string& part,
                 std::chrono::milliseconds within = std::chrono::seconds(30)) {
        return upload::ftptest::WaitUntil([&] { return has(part); }, within);
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace vardeno::events
