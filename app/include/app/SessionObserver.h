#pragma once
// What the Session tells those who watch it from outside the tick (the web view,
// events out). Every call is made on the UI thread after the tick's own work; an
// observer copies what it needs, hands it to a thread of its own and returns at
// once: the tick never waits for an observer. No Qt.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Health.h"
#include "frame/Frame.h"
#include "util/Clock.h"

namespace vardeno::app {

// A recording that got its final name.
struct NamedFile {
    std::string path;         // full path
    std::int32_t event = 0;   // motion event number in its day folder (Dnnnn), 0 outside events
    std::string eventFolder;  // full path of the event folder, empty outside events
    util::LocalDateTime time{};
};

// A motion event, at its start (files 0, no end) and at its end.
struct MotionEvent {
    std::int32_t number = 0;  // Dnnnn
    std::string folder;       // full path of the event folder
    util::LocalDateTime start{};
    std::optional<util::LocalDateTime> end;
    std::int64_t files = 0;  // files that got their names in the event
};

// The recorder at a glance, as of the last tick.
struct StatusView {
    Health health;
    std::optional<double> change;  // the change value in percent; none for a uniform picture
    std::string lastFile;          // full path of the last file named, empty before the first
    std::vector<std::pair<std::string, std::int64_t>> waitingPerTarget;  // ("ftp", 12)
    std::optional<std::uint64_t> freeBytes;  // where the files go, when known
};

class SessionObserver {
  public:
    virtual ~SessionObserver() = default;
    // Each new camera frame (not every tick: a tick without a new frame calls nothing).
    virtual void frameArrived(const frame::Frame& /*frame*/) {}
    virtual void fileNamed(const NamedFile& /*file*/) {}
    virtual void eventStarted(const MotionEvent& /*event*/) {}
    virtual void eventEnded(const MotionEvent& /*event*/) {}
    // After every tick and click.
    virtual void statusChanged(const StatusView& /*status*/) {}
    // A fault begins (text set) or ends (text empty).
    virtual void faultChanged(Fault /*fault*/, const std::string& /*text*/) {}
};

}  // namespace vardeno::app
