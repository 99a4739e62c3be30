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

namespace vardeno::app {

enum class LogLevel { Error, Warning, Info };

class EventLog {
  public:
    using Sink = std::function<void(LogLevel level, std::string_view kind, std::string_view text)>;
    // Any steady count of milliseconds: the repeat filter's time.
    using Clock = std::function<std::uint64_t()>;

    // `finishFiles` names the files taken so far and tells each (Session::finishFiles):
    // an event's end line waits for the last of its files.
    EventLog(Sink sink, Clock clock, std::function<void()> finishFiles = {});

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
    void storageText(const std::string& text);
    void fileWritten(const std::string& path);
    // After each tick: the camera's first frame, and motion events starting and ending.
    void afterTick(const RecorderState& state);
    // The files waiting for upload, when there are any.
    void backlog(std::int64_t waitingFiles);
    // Before the close sequence: the event under way and what still fails.
    void closing();

  private:
    // A sighting of the repeating condition `key`, printed as the filter says.
    void sighting(const std::string& key, std::string_view kind, LogLevel level,
                  const std::string& text);

    Sink sink_;
    Clock clock_;
    std::function<void()> finishFiles_;
    RepeatFilter repeats_;
    bool cameraSeen_ = false;  // a frame has come since the start
    bool inMotion_ = false;
    std::int32_t motionEvent_ = 0;
    std::uint64_t motionFiles_ = 0;
    std::string motionFolder_;
};

}  // namespace vardeno::app
