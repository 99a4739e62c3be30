/*
 * Keeps one current JPEG for the viewers of the live picture. Frames come in through frameArrived;
 * a recorded file's bytes are reused when they show that very frame, otherwise the feed's thread
 * encodes it while someone watches. A viewer calls join, then next in a loop, then leave. The
 * frames and parts lie under mutex_, and the slow encoding runs with it released.
 */
#include "web/LiveFeed.h"

#include <exception>
#include <utility>

#include <pthread.h>

#include "record/JpegEncoder.h"

namespace vardeno::web {
namespace {

std::shared_ptr<const std::string> Encode(record::JpegEncoder& encoder, const frame::Frame& frame) {
    const auto jpeg = encoder.encode(frame.pixels(), frame.width(), frame.height());
    return std::make_shared<const std::string>(reinterpret_cast<const char*>(jpeg.data()),
                                               jpeg.size());
}

}  // namespace

LiveFeed::LiveFeed(std::function<void()> idle)
    : idle_(std::move(idle)), thread_([this] { run(); }) {}

LiveFeed::~LiveFeed() {
    stop();
    thread_.join();
}

// For its bytes to be reused, a picture has to pass through frameRecorded before its frame comes
// here; one of another frame is dropped.
void LiveFeed::frameArrived(const frame::Frame& frame) {
    std::lock_guard lock(mutex_);
    latest_ = frame;
    ++latestNumber_;
    if (recordedJpeg_ && recordedFrame_.sharesPixelsWith(frame)) {
        // The tick saved this very frame at its own size: its file's bytes are the part.
        partFrame_ = latestNumber_;
        publish(std::move(recordedJpeg_));
        recordedFrame_ = {};
        reused_.fetch_add(1);
        return;
    }
    recordedJpeg_.reset();
    if (viewers_.load() > 0) {
        pending_ = true;
        wake_.notify_one();
    }
}

void LiveFeed::frameRecorded(const app::RecordedPicture& picture) {
    // Copied only for a viewer, and only when a viewer would get this size.
    if (viewers_.load() == 0 || picture.width != picture.frame.width() ||
        picture.height != picture.frame.height()) {
        return;
    }
    auto jpeg = std::make_shared<const std::string>(
        reinterpret_cast<const char*>(picture.jpeg.data()), picture.jpeg.size());
    std::lock_guard lock(mutex_);
    recordedFrame_ = picture.frame;
    recordedJpeg_ = std::move(jpeg);
}

void LiveFeed::nudge() {
    std::lock_guard lock(mutex_);
    nudged_ = true;
    wake_.notify_one();
}

bool LiveFeed::join() {
    int watching = viewers_.load();
    // A failed exchange puts the current count into watching, so the limit is tested again and two
    // viewers cannot both take the last place.
    while (watching < kMaxViewers) {
        if (viewers_.compare_exchange_weak(watching, watching + 1)) {
            return true;
        }
    }
    return false;
}

void LiveFeed::leave() {
    viewers_.fetch_sub(1);
}

Part LiveFeed::next(std::uint64_t after, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (!stop_ && part_.number <= after && partFrame_ != latestNumber_ && !latest_.empty()) {
        // A frame came before anyone watched: encode it at once.
        pending_ = true;
        wake_.notify_one();
    }
    // When the wait runs out, the old part is returned once more; the caller can tell by its
    // number.
    parts_.wait_for(lock, wait, [&] { return stop_ || part_.number > after; });
    if (stop_) {
        return {};
    }
    return part_;
}

std::shared_ptr<const std::string> LiveFeed::snapshot() {
    frame::Frame frame;
    std::uint64_t number = 0;
    {
        std::lock_guard lock(mutex_);
        if (part_.jpeg && partFrame_ == latestNumber_) {
            return part_.jpeg;
        }
        if (snapshot_ && snapshotFrame_ == latestNumber_) {
            return snapshot_;  // a dashboard asking again before the next frame
        }
        frame = latest_;
        number = latestNumber_;
    }
    if (frame.empty()) {
        return nullptr;
    }
    // Encoded outside the lock with an encoder of its own, as several connections may ask at once.
    record::JpegEncoder encoder;
    auto jpeg = Encode(encoder, frame);
    std::lock_guard lock(mutex_);
    // A slower caller with an older frame must not replace a newer snapshot.
    if (number > snapshotFrame_) {
        snapshot_ = jpeg;
        snapshotFrame_ = number;
    }
    return jpeg;
}

void LiveFeed::stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    wake_.notify_all();
    parts_.notify_all();
}

// Callers hold mutex_. Parts have a count of their own, apart from the frames' numbers.
void LiveFeed::publish(std::shared_ptr<const std::string> jpeg) {
    part_ = {std::move(jpeg), part_.number + 1};
    parts_.notify_all();
}

// Runs on the feed's thread.
void LiveFeed::run() noexcept {
    // Named, so that top and the benchmark can tell the stream's cost from the recorder's.
    pthread_setname_np(pthread_self(), "vardeno-live");
    record::JpegEncoder encoder;
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stop_ || pending_ || nudged_; });
        if (stop_) {
            return;
        }
        // idle_ runs unlocked, so frameArrived does not wait for it. A pending frame is kept, and
        // the next wait returns at once.
        if (nudged_) {
            nudged_ = false;
            lock.unlock();
            if (idle_) {
                idle_();
            }
            lock.lock();
            continue;
        }
        pending_ = false;
        const frame::Frame frame = latest_;
        const std::uint64_t number = latestNumber_;
        lock.unlock();
        std::shared_ptr<const std::string> jpeg;
        try {
            jpeg = Encode(encoder, frame);
        } catch (const std::exception&) {
            // A frame libjpeg refuses gives no part; the viewers keep the one before.
        }
        lock.lock();
        // Frame 8 may have been published from its file while 7 was being encoded; partFrame_ is
        // then 8 and the result for 7 is dropped, so viewers do not go back in time.
        if (jpeg && number > partFrame_) {
            partFrame_ = number;
            publish(std::move(jpeg));
            encoded_.fetch_add(1);
        }
    }
}

}  // namespace vardeno::web
