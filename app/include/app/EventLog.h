#pragma once
// The program's log lines for what the session tells its front end: files, motion
// events, the camera, uploads, housekeeping and each condition that repeats (told
// when it starts, at most once a minute with its count, and once when it ends).
// The headless runner and the window write the same lines, each to its own place.
// No Qt. Runs on the UI thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/Recorder.h"
#include "app/RepeatFilter.h"
#include "app/SessionObserver.h"

namespace vardeno::app {

enum class LogLevel { Error, Warning, Info };

class EventLog {
  public:
    using Sink = std::function<void(LogLevel level, std::string_view kind, std::string_view text)>;
    // Any steady count of milliseconds: the repeat filter's time.
    using Clock = std::function<std::uint64_t()>;

    EventLog(Sink sink, Clock clock);

    void line(LogLevel level, std::string_view kind, std::string_view text) const {
        sink_(level, kind, text);
    }

    // The activation's line: the settings file, the tick, what is recorded (and
    // `why`, such as " (--record)") and where.
    void started(const std::string& App_Dir, int intervalMs, bool recording, bool detecting,
                 std::string_view why, const std::string& destination);

    // The session's hooks.
    void condition(Condition condition, const std::string& text);
    void ftpText(const std::string& text);
    // A file the upload worker reports uploaded.
    void uploaded(const std::string& text);
    // The object store's worker: its status, and each file it sent.
    void s3Text(const std::string& text);
    void s3Uploaded(const std::string& name);
    void storageText(const std::string& text);
    // Events out's lines, which start with their part's word ("hook ...", "mqtt ...").
    void eventsText(LogLevel level, const std::string& text);
    void fileWritten(const std::string& path);
    // The Session's motion events: the start with its first picture, the end once all its
    // pictures have their names (so the count is whole); `closing` while the close ends it.
    void eventStarted(const MotionEvent& event);
    void eventEnded(const MotionEvent& event, bool closing);
    // After each tick: the camera's first frame.
    void afterTick(const RecorderState& state);
    // The files waiting for upload, when there are any.
    void backlog(std::int64_t waitingFiles);
    // Before the close sequence: what still fails.
    void closing();

  private:
    // A sighting of the repeating condition `key`, printed as the filter says.
    void sighting(const std::string& key, std::string_view kind, LogLevel level,
                  const std::string& text);

    Sink sink_;
    Clock clock_;
    RepeatFilter repeats_;
    bool cameraSeen_ = false;  // a frame has come since the start
};

}  // namespace vardeno::app
