#pragma once
// Blocking calls built from asynchronous ones, so that every wait has a
// deadline and another thread can cut it short by posting to the io_context.

#include <asio.hpp>
#include <chrono>
#include <functional>

namespace vardeno::upload::detail {

using Clock = std::chrono::steady_clock;

// Runs `io` on the calling thread until `done` is set. When the deadline comes
// first, calls `cancel` (which must make the pending handlers complete), runs
// until `done` anyway and returns false. Handlers posted by other threads run
// in between.
inline bool RunUntil(asio::io_context& io, const bool& done, Clock::time_point deadline,
                     const std::function<void()>& cancel) {
    io.restart();
    while (!done) {
        if (io.run_one_until(deadline) > 0) {
            continue;
        }
        if (done) {
            break;
        }
        if (Clock::now() < deadline) {
            // Out of work without being done cannot happen with a pending
            // operation; restart rather than spin on a stopped context.
            io.restart();
            continue;
        }
        cancel();
        io.restart();
        while (!done) {
            io.run_one();
        }
        return false;
    }
    return true;
}

}  // namespace vardeno::upload::detail
