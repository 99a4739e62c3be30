#pragma once
// Test doubles for the recorder's outside world.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "frame/FrameSource.h"
#include "util/Clock.h"

namespace vardeno::fakes {

class FakeTickClock final : public util::TickClock {
  public:
    explicit FakeTickClock(std::uint32_t start = 1000) : now_(start) {}
    std::uint32_t now() override { return now_ += step; }
    void set(std::uint32_t value) { now_ = value - step; }
    void advance(std::uint32_t ms) { now_ += ms; }
    std::uint32_t peek() const { return now_; }  // without the step
    std::uint32_t step = 0;  // added on every read, for clocks that move by themselves

  private:
    std::uint32_t now_;
};

class FakeWallClock final : public util::WallClock {
  public:
    // Set by the test while other threads (housekeeping) may read the clock.
    class Reading {
      public:
        explicit Reading(util::LocalDateTime start) : value_(start) {}
        Reading& operator=(const util::LocalDateTime& set) {
            std::lock_guard lock(mutex_);
            value_ = set;
            return *this;
        }
        operator util::LocalDateTime() const {  // NOLINT(google-explicit-constructor)
            std::lock_guard lock(mutex_);
            return value_;
        }

      private:
        mutable std::mutex mutex_;
        util::LocalDateTime value_;
    };
    Reading value{util::LocalDateTime{2010, 12, 21, 16, 50, 40}};
    util::LocalDateTime now() override { return value; }
};

// Plays a list of frames, one new frame per grab; a step with an error is a
// failing grab. After the list, the last frame is returned again, not new (a
// camera slower than the tick).
class FakeFrameSource final : public frame::FrameSource {
  public:
    struct Step {
        frame::Frame frame;
        std::string error;  // non-empty: the grab fails with this reason
    };
    std::deque<Step> steps;
    bool opened = false;
    int grabs = 0;

    void push(frame::Frame frame) { steps.push_back({std::move(frame), {}}); }
    void pushError(std::string reason) { steps.push_back({{}, std::move(reason)}); }

    void OpenCaptureDevice() override { opened = true; }
    frame::Grab GrabFrame() override {
        ++grabs;
        if (steps.empty()) {
            if (last_.empty()) {
                throw std::runtime_error("no frame");
            }
            return {last_, false};
        }
        Step step = std::move(steps.front());
        steps.pop_front();
        if (!step.error.empty()) {
            throw std::runtime_error(step.error);
        }
        last_ = step.frame;
        return {last_, true};
    }

  private:
    frame::Frame last_;
};

// A camera that delivers one frame every periodMs of the tick clock: frame n
// comes at start + n * periodMs and is made by makeFrame(n). Grabs between two
// deliveries return the current frame, not new.
class PacedFrameSource final : public frame::FrameSource {
  public:
    using MakeFrameFn = std::function<frame::Frame(int)>;
    PacedFrameSource(const FakeTickClock& clock, std::uint32_t periodMs, MakeFrameFn makeFrame)
        : clock_(clock), periodMs_(periodMs), makeFrame_(std::move(makeFrame)) {}

    int delivered = 0;  // frames returned as new

    void OpenCaptureDevice() override { start_ = clock_.peek(); }
    frame::Grab GrabFrame() override {
        const auto due = static_cast<int>((clock_.peek() - start_) / periodMs_);
        if (due == index_) {
            return {current_, false};
        }
        index_ = due;
        current_ = makeFrame_(index_);
        ++delivered;
        return {current_, true};
    }

  private:
    const FakeTickClock& clock_;
    std::uint32_t periodMs_;
    MakeFrameFn makeFrame_;
    std::uint32_t start_ = 0;
    int index_ = -1;
    frame::Frame current_;
};

// A frame of one colour, or of a function of (x, y).
inline frame::Frame SolidFrame(int width, int height, std::uint32_t colour) {
    return frame::Frame(
        width, height,
        std::vector<std::uint32_t>(static_cast<std::size_t>(width * height), colour));
}

template <typename F>
frame::Frame MakeFrame(int width, int height, F&& pixel) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels[static_cast<std::size_t>(y * width + x)] = pixel(x, y);
        }
    }
    return frame::Frame(width, height, std::move(pixels));
}

}  // namespace vardeno::fakes
