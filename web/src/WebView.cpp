/*
 * Gathers what the application reports into one status board, passes pictures on to the feed, and
 * owns the HTTP server. The reporting methods update board_ under mutex_, and snapshot() copies it
 * and adds the feed, upload and tick figures. File sizes take a detour: fileNamed() queues paths,
 * and measureFiles() later adds up their bytes, called by the feed or by snapshot().
 */
#include "web/WebView.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "HttpServer.h"
#include "util/Files.h"

namespace vardeno::web {
namespace {

constexpr std::size_t kFaultsKept = 20;
constexpr std::size_t kTicksKept = 1024;
// Files named between two looks at the metrics, measured on the feed's thread beyond it.
constexpr std::size_t kUnmeasuredKept = 256;

}  // namespace

WebView::WebView(WebViewParts parts) : parts_(std::move(parts)), feed_([this] { measureFiles(); }) {
    board_.version = parts_.version;
    // Refused settings throw before a server exists, so none is started with them.
    if (const std::string reason = RefusalReason(parts_.config); !reason.empty()) {
        throw std::runtime_error(reason);
    }
    if (parts_.destination) {
        destination_ = parts_.destination();
    }
    server_ = std::make_unique<HttpServer>(parts_.config, *this);
}

WebView::~WebView() {
    // The feed's callback and the server both reach into this object, so they are ended here,
    // while the mutex and the board still exist.
    feed_.stop();
    server_.reset();
}

std::string WebView::address() const {
    return LocalAddress(parts_.config);
}

void WebView::frameArrived(const frame::Frame& frame) {
    framesSeen_ = true;
    feed_.frameArrived(frame);
}

void WebView::frameRecorded(const app::RecordedPicture& picture) {
    feed_.frameRecorded(picture);
}

void WebView::fileNamed(const app::NamedFile& file) {
    bool many = false;
    {
        std::lock_guard lock(mutex_);
        ++board_.filesRecorded;
        unmeasured_.push_back(file.path);
        // This is a threshold, not a cap: from the 256th waiting path on the feed is nudged, and
        // no path is dropped. The nudge comes after the lock is released, because measureFiles()
        // takes the same mutex.
        many = unmeasured_.size() >= kUnmeasuredKept;
    }
    if (many) {
        feed_.nudge();
    }
}

void WebView::statusChanged(const app::StatusView& status) {
    // The callbacks run before the lock is taken, so a slow one does not hold up readers of the
    // board.
    const std::string text = app::HealthText(status.health, parts_.wall.now());
    const app::TickTime tick = parts_.tickTime ? parts_.tickTime() : app::TickTime{};
    std::string destination = parts_.destination ? parts_.destination() : std::string();
    std::lock_guard lock(mutex_);
    board_.status = status;
    board_.healthText = text;
    if (destination != destination_) {
        destination_ = std::move(destination);
    }
    // Status may change several times within one tick; comparing counts keeps its duration from
    // being added twice. A duration of 2500 microseconds is stored as 0.0025. The sum and count
    // run on, while the quantiles see the last 1024 durations.
    if (tick.count != ticksSeen_) {
        ticksSeen_ = tick.count;
        const double seconds = tick.microseconds / 1e6;
        ++board_.ticks;
        board_.tickSecondsSum += seconds;
        tickSeconds_.push_back(seconds);
        if (tickSeconds_.size() > kTicksKept) {
            tickSeconds_.pop_front();
        }
    }
}

void WebView::faultChanged(app::Fault fault, const std::string& text) {
    // Until its first frame the camera is opening, not lost.
    if (fault == app::Fault::CameraLost && !framesSeen_) {
        return;
    }
    const util::LocalDateTime now = parts_.wall.now();
    std::lock_guard lock(mutex_);
    if (text.empty()) {
        // Empty text means that the fault has ended. The search runs from the newest entry back
        // and closes the latest one still open; if that entry has been pushed out of the list,
        // nothing changes.
        for (auto f = board_.faults.rbegin(); f != board_.faults.rend(); ++f) {
            if (f->fault == fault && !f->until) {
                f->until = now;
                break;
            }
        }
        return;
    }
    if (fault == app::Fault::CameraLost) {
        ++board_.cameraLost;
    } else if (fault == app::Fault::SavesFailing) {
        ++board_.saveFailures;
    }
    board_.faults.push_back({.fault = fault, .text = text, .since = now, .until = std::nullopt});
    if (board_.faults.size() > kFaultsKept) {
        board_.faults.erase(board_.faults.begin());
    }
}

StatusSnapshot WebView::snapshot() {
    // This takes mutex_ itself, so it has to come before the lock below.
    measureFiles();
    std::lock_guard lock(mutex_);
    StatusSnapshot s = board_;
    s.viewers = feed_.viewers();
    if (parts_.uploads != nullptr) {
        s.uploadsDone = parts_.uploads->Uploads_Done.load();
        s.uploadsFailed = parts_.uploads->Upload_Runs_Failed.load();
        s.uploadsGivenUp = parts_.uploads->Uploads_Given_Up.load();
    }
    s.partsEncoded = feed_.partsEncoded();
    s.partsReused = feed_.partsReused();
    std::vector<double> sorted(tickSeconds_.begin(), tickSeconds_.end());
    std::sort(sorted.begin(), sorted.end());
    if (!sorted.empty()) {
        for (const double q : {0.5, 0.9, 0.99}) {
            // The index is cut down to a whole number: five durations give 2, 3 and 3 (from 2, 3.6
            // and 3.96). With no durations, no quantiles are added.
            const auto at = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1));
            s.tickQuantiles.push_back(sorted[at]);
        }
    }
    return s;
}

std::string WebView::destination() {
    // The copy is made under the lock because statusChanged() may replace the string meanwhile.
    std::lock_guard lock(mutex_);
    return destination_;
}

void WebView::measureFiles() {
    std::vector<std::string> paths;
    {
        std::lock_guard lock(mutex_);
        // Swapping the list out hands each queued path to one caller, even if the feed and a
        // snapshot measure together. The disk is then read without the lock, so reports need not
        // wait for it.
        paths.swap(unmeasured_);
    }
    std::uint64_t bytes = 0;
    for (const std::string& path : paths) {
        try {
            bytes += util::FactsOf(path, util::Links::Refuse).size;
        } catch (const std::exception&) {
            // Removed or unreadable since its name: it counts as a file, without bytes.
        }
    }
    std::lock_guard lock(mutex_);
    board_.bytesWritten += bytes;
}

}  // namespace vardeno::web
