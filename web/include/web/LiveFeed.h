#pragma once
// The live picture for the web's viewers: each new camera frame becomes one JPEG
// part, encoded on a thread of its own and only while someone watches (the
// recorded JPEG is taken as it is when it is the same frame at the same size).
// Viewers always take the newest part, so a slow one skips parts instead of
// piling them up.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/RecordedPicture.h"
#include "frame/Frame.h"

namespace vardeno::web {

// One JPEG of the stream; number counts the parts made, from 1.
struct Part {
    std::shared_ptr<const std::string> jpeg;
    std::uint64_t number = 0;
};

class LiveFeed {
  public:
    static constexpr int kMaxViewers = 16;

    // `idle` runs on the feed's thread when it wakes with no frame to encode (the
    // web view's other work off the UI thread).
    explicit LiveFeed(std::function<void()> idle = {});
    ~LiveFeed();
    LiveFeed(const LiveFeed&) = delete;
    LiveFeed& operator=(const LiveFeed&) = delete;

    // UI thread: a new frame, and the JPEG a tick recorded of it. Neither waits on
    // an encoding.
    void frameArrived(const frame::Frame& frame);
    void frameRecorded(const app::RecordedPicture& picture);
    // Wakes the thread for `idle`.
    void nudge();

    // Server threads. A viewer joins before its first part and leaves after its last;
    // false when kMaxViewers watch already.
    bool join();
    void leave();
    int viewers() const { return viewers_.load(); }
    // A part newer than `after` once there is one, or the newest after `wait` (none
    // before the first); an empty part once the feed stops.
    Part next(std::uint64_t after, std::chrono::milliseconds wait);
    // The newest frame as JPEG, encoded here when the stream has no part of it; none
    // before the first frame.
    std::shared_ptr<const std::string> snapshot();
    // Ends every wait; next() returns empty parts from then on.
    void stop();

    std::uint64_t partsEncoded() const { return encoded_.load(); }
    std::uint64_t partsReused() const { return reused_.load(); }

  private:
    void run() noexcept;
    void publish(std::shared_ptr<const std::string> jpeg);  // under mutex_

    std::function<void()> idle_;
    std::atomic<int> viewers_{0};
    std::atomic<std::uint64_t> encoded_{0};
    std::atomic<std::uint64_t> reused_{0};

    mutable std::mutex mutex_;
    std::condition_variable wake_;   // the feed's thread: a frame to encode, a nudge, the stop
    std::condition_variable parts_;  // viewers: a new part, the stop
    frame::Frame latest_;
    std::uint64_t latestNumber_ = 0;  // counts frames arrived
    bool pending_ = false;            // latest_ waits for its part
    bool nudged_ = false;
    frame::Frame recordedFrame_;  // the frame of recordedJpeg_
    std::shared_ptr<const std::string> recordedJpeg_;
    Part part_;
    std::uint64_t partFrame_ = 0;                  // latestNumber_ of the frame part_ shows
    std::shared_ptr<const std::string> snapshot_;  // encoded for a snapshot, not a viewer
    std::uint64_t snapshotFrame_ = 0;
    bool stop_ = false;
    std::thread thread_;  // last: started once the rest is built
};

}  // namespace vardeno::web
