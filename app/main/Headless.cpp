/*
 * Drives one Session from a Qt event loop with no window and turns what it hears into log lines.
 * Texts come in through the TextPost receiver, the session's callbacks and the observer calls, and
 * go to the LogOutput either through events_ or directly. A run is start, event loop, finish:
 * start activates the session and starts the timers, quit() ends the loop, and finish closes the
 * session and gives the exit code. Once closing_ is set, conditions are sorted out here and no
 * longer reach events_.
 */
#include "Headless.h"

#include <QCoreApplication>
#include <string>
#include <string_view>

namespace vardeno::program {

// The receivers are set here and not in start(), so that what creation and activation report is
// logged as well.
HeadlessRunner::HeadlessRunner(app::Session& session, TextPost& texts, LogOutput& log)
    : session_(session),
      texts_(texts),
      log_(log),
      events_([this](Level level, std::string_view kind,
                     std::string_view text) { log_.line(level, kind, text); },
              [this] { return static_cast<std::uint64_t>(clock_.elapsed()); }) {
    // events_ asks this clock for its time through the lambda above, and elapsed() has no defined
    // value before start().
    clock_.start();
    tick_.setTimerType(Qt::PreciseTimer);
    connect(&tick_, &QTimer::timeout, this, &HeadlessRunner::tick);
    duration_.setSingleShot(true);
    connect(&duration_, &QTimer::timeout, this, [] { QCoreApplication::quit(); });
    backlog_.setInterval(60'000);
    // At start and once a minute, while files wait for their upload.
    connect(&backlog_, &QTimer::timeout, this,
            [this] { events_.backlog(session_.waitingFiles()); });
    texts_.setReceiver(this, [this](TextPost::Kind kind, const std::string& text) {
        switch (kind) {
            case TextPost::Kind::FtpStatus:
                events_.ftpText(text);
                break;
            case TextPost::Kind::FtpFile:  // a send begins: said once it is done
                break;
            case TextPost::Kind::FtpUploaded:
                events_.uploaded(text);
                break;
            case TextPost::Kind::S3Status:
                events_.s3Text(text);
                break;
            case TextPost::Kind::S3Uploaded:
                events_.s3Uploaded(text);
                break;
            case TextPost::Kind::Web:
                log_.line(Level::Info, "web", text);
                break;
            case TextPost::Kind::WebError:
                log_.line(Level::Error, "web", text);
                break;
            case TextPost::Kind::WebAddress:  // the Web line says it
                break;
            case TextPost::Kind::EventsInfo:
                events_.eventsText(Level::Info, text);
                break;
            case TextPost::Kind::EventsWarning:
                events_.eventsText(Level::Warning, text);
                break;
        }
    });
    session_.onFileWritten = [this](const std::string& path) { events_.fileWritten(path); };
    session_.onCondition = [this](app::Condition c, const std::string& text) {
        condition(c, text);
    };
    session_.onStorageText = [this](const std::string& text) { events_.storageText(text); };
    session_.addObserver(*this);
}

// The receiver, the callbacks and the observer entry all point to this object, so each is taken
// back; the session and the text post must still exist at this point.
HeadlessRunner::~HeadlessRunner() {
    session_.removeObserver(*this);
    texts_.clearReceiver();
    session_.onFileWritten = nullptr;
    session_.onCondition = nullptr;
    session_.onStorageText = nullptr;
}

// Before the close every text goes on to events_, empty ones too; during the close empty texts are
// dropped.
void HeadlessRunner::condition(app::Condition c, const std::string& text) {
    if (closing_) {
        // The close says itself whether the save went through; the rest is said after it.
        if (c == app::Condition::Settings && !text.empty()) {
            // Kept for later because FormClose is still running: finish() can compare it with the
            // settings error only once the result is there.
            closeNotes_.push_back(text);
        }
        // The last recordings the journal could not take: said as the close finds them.
        if (c == app::Condition::Journal && !text.empty()) {
            log_.line(Level::Warning, "journal", text);
        }
        return;
    }
    events_.condition(c, text);
}

void HeadlessRunner::eventStarted(const app::MotionEvent& event) {
    events_.eventStarted(event);
}

void HeadlessRunner::eventEnded(const app::MotionEvent& event) {
    events_.eventEnded(event, closing_);
}

void HeadlessRunner::start(std::optional<int> durationMs, std::optional<RecordMode> record) {
    signals_ = new StopSignals(this);
    connect(signals_, &StopSignals::stopRequested, this, [this](const QString& name) {
        log_.line(Level::Info, "signal", name.toStdString());
        QCoreApplication::quit();
    });
    session_.FormCreate();
    const app::Activation activation = session_.FormActivate();
    controls_ = activation.controls;
    // These two only follow the buttons for the start line of the log; the session keeps its own
    // state.
    bool recording = activation.recDown;
    bool detecting = activation.detectDown;
    // The buttons pressed as the command line says; the controls, and so the
    // settings file, keep the settings' record at launch.
    if (record == RecordMode::Continuous) {
        session_.BTN_Start_Stop_RecClick(true);
        recording = true;
        detecting = false;
    } else if (record == RecordMode::Motion) {
        session_.BTN_Start_Stop_Rec_DetectClick(true);
        recording = false;
        detecting = true;
    } else if (record == RecordMode::Off) {
        // Only a button that activation left down is released: with motion as the record at
        // launch, `--record off` clicks the detect button alone.
        if (recording) {
            session_.BTN_Start_Stop_RecClick(false);
        }
        if (detecting) {
            session_.BTN_Start_Stop_Rec_DetectClick(false);
        }
        recording = detecting = false;
    }
    // The interval comes from the applied settings, so the tick cannot start before activation.
    tick_.start(activation.applied.Sample_Interval_Ms);
    events_.started(session_.appDir(), activation.applied.Sample_Interval_Ms, recording, detecting,
                    record ? " (--record)" : "", session_.state().Dest_Folder);
    // Counted from here, so the time that creation and activation took is not part of the
    // duration.
    if (durationMs) {
        duration_.start(*durationMs);
    }
    // Said once by hand, as the timer's first timeout comes only after a full minute.
    events_.backlog(session_.waitingFiles());
    backlog_.start();
}

void HeadlessRunner::tick() {
    const app::AppliedSettings applied = session_.TMR_Refresh_IMGTimer(controls_);
    // Setting the interval of a running QTimer starts its wait afresh, so it is touched only when
    // the settings gave another value.
    if (tick_.interval() != applied.Sample_Interval_Ms) {
        tick_.setInterval(applied.Sample_Interval_Ms);
    }
    events_.afterTick(session_.state());
}

// Both failures are logged when both happen, and either makes the exit code 1. Files still waiting
// for their upload do not change the code.
int HeadlessRunner::finish() {
    tick_.stop();
    session_.finishFiles();  // the last batch is named and told before what counts it
    events_.closing();
    closing_ = true;
    const app::CloseResult result = session_.FormClose(controls_);
    int code = 0;
    if (!result.settingsError.empty()) {
        log_.line(Level::Error, "stop", result.settingsError);
        code = 1;
    }
    if (!result.uploadError.empty()) {
        log_.line(Level::Error, "stop", "stopping the upload failed: " + result.uploadError);
        code = 1;
    }
    for (const std::string& note : closeNotes_) {
        // The settings condition can carry the same sentence as the close result, which was
        // already logged as an error above.
        if (note != result.settingsError) {
            log_.line(Level::Warning, "settings", note);
        }
    }
    if (result.waitingFiles > 0) {
        log_.line(Level::Info, "stop",
                  std::to_string(result.waitingFiles) +
                      (result.waitingFiles == 1 ? " file" : " files") +
                      " still waiting for upload");
    }
    if (code == 0) {
        log_.line(Level::Info, "stop", "settings saved");
    }
    return code;
}

int HeadlessRunner::run(std::optional<int> durationMs, std::optional<RecordMode> record) {
    start(durationMs, record);
    QCoreApplication::exec();
    return finish();
}

}  // namespace vardeno::program
