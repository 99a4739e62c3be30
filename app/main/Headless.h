#pragma once
// The recorder without a window: the same creation, activation, tick, upload
// worker and close sequence, driven by a QCoreApplication loop, with a log a
// server administrator can use: information on the output (start, camera, files,
// uploads, motion events, what housekeeping removed), warnings and errors on the
// error stream, each condition that repeats told when it starts, at most once a
// minute with its count, and once when it ends.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LogOutput.h"
#include "Options.h"
#include "StopSignals.h"
#include "TextPost.h"
#include "app/EventLog.h"
#include "app/Session.h"
#include "app/SessionObserver.h"
#include "settings/Controls.h"

namespace vardeno::program {

class HeadlessRunner : public QObject, public app::SessionObserver {
    Q_OBJECT
  public:
    HeadlessRunner(app::Session& session, TextPost& texts, LogOutput& log);
    ~HeadlessRunner() override;

    // Creation and activation, then `record` (when given) instead of the settings'
    // record at launch; starts the tick. Then SIGINT, SIGTERM, SIGHUP or the
    // duration ends the loop.
    void start(std::optional<int> durationMs, std::optional<RecordMode> record);
    // The close sequence; the exit code: 0 when it went through, 1 when the
    // settings could not be saved or the upload could not be stopped.
    int finish();
    // Runs start, the loop and finish.
    int run(std::optional<int> durationMs, std::optional<RecordMode> record);

    // The motion events' lines, as the Session tells them.
    void eventStarted(const app::MotionEvent& event) override;
    void eventEnded(const app::MotionEvent& event) override;

  private:
    void tick();
    void condition(app::Condition condition, const std::string& text);

    app::Session& session_;
    TextPost& texts_;
    LogOutput& log_;
    QElapsedTimer clock_;  // the repeat filter's time
    app::EventLog events_;
    settings::Controls controls_;
    QTimer tick_;
    QTimer duration_;
    QTimer backlog_;
    StopSignals* signals_ = nullptr;
    bool closing_ = false;
    std::vector<std::string> closeNotes_;  // what the settings said during the close
};

}  // namespace vardeno::program
