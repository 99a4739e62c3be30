#include "Headless.h"

#include <QCoreApplication>
#include <algorithm>
#include <iterator>
#include <string_view>

namespace vardeno::program {
namespace {

// How each condition of the recorder is told.
struct ConditionWords {
    const char* key;    // the log's kind of line
    Level level;        // of its sightings
    const char* count;  // what is counted, for its end: "recording again after 37 failed saves"
    const char* again;  // the end's words
};

ConditionWords WordsOf(app::Condition condition) {
    switch (condition) {
        case app::Condition::Grab:
            return {"camera", Level::Error, "failed grabs", "frames again"};
        case app::Condition::Save:
            return {"save", Level::Error, "failed saves", "recording again"};
        case app::Condition::Tick:
            return {"tick", Level::Error, "failed ticks", "frame tick running again"};
        case app::Condition::Destination:
            return {"destination", Level::Warning, "", "destination folder set"};
        case app::Condition::Settings:
            return {"settings", Level::Warning, "", "settings saved"};
        case app::Condition::Journal:
            return {"journal", Level::Warning, "failed journal entries", "journal in use again"};
        case app::Condition::None:
            break;
    }
    return {"status", Level::Error, "", ""};
}

// The frame source's text while it waits for the first frame of a new pipeline.
constexpr std::string_view kNoFrameYet = "no frame yet from ";
constexpr std::string_view kCameraWait = "camera wait";  // counted apart from failures

// Of the upload worker's texts, these are failures; the others tell progress.
constexpr std::string_view kUploadFailed = "Upload failed: ";
constexpr std::string_view kCloseFailed = "Closing the connection failed: ";
constexpr std::string_view kGivenUp = "Given up on ";
constexpr std::string_view kServerRefused = ": the server refused it ";
// The repeat key of files given up before any server saw them; told as "upload" lines.
constexpr std::string_view kUnsent = "upload unsent";
constexpr std::string_view kTransferComplete = "Transfer complete";
// Housekeeping's report of a pass that failed; its other reports name what it removed, or
// warn: files given up for upload, a floor out of reach, a destination it leaves alone.
constexpr std::string_view kHousekeepingFailed = "housekeeping failed: ";
constexpr std::string_view kStorageWarnings[] = {"warning: ", " cannot be reached; ",
                                                 "; housekeeping paused"};

std::string Counted(std::uint64_t n, const char* what) {
    return std::to_string(n) + " " + what;
}

}  // namespace

HeadlessRunner::HeadlessRunner(app::Session& session, TextPost& texts, LogOutput& log)
    : session_(session), texts_(texts), log_(log) {
    clock_.start();
    tick_.setTimerType(Qt::PreciseTimer);
    connect(&tick_, &QTimer::timeout, this, &HeadlessRunner::tick);
    duration_.setSingleShot(true);
    connect(&duration_, &QTimer::timeout, this, [] { QCoreApplication::quit(); });
    backlog_.setInterval(60'000);
    connect(&backlog_, &QTimer::timeout, this, &HeadlessRunner::backlogLine);
    texts_.setReceiver(this, [this](TextPost::Kind kind, const std::string& text) {
        switch (kind) {
            case TextPost::Kind::FtpStatus:
                ftpText(text);
                break;
            case TextPost::Kind::FtpFile:  // a send begins: said once it is done
                break;
            case TextPost::Kind::FtpUploaded:
                log_.line(Level::Info, "upload", "uploaded " + text);
                break;
            case TextPost::Kind::S3Status:
                s3Text(text);
                break;
            case TextPost::Kind::S3Uploaded:
                s3Uploaded(text);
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
            case TextPost::Kind::EventsWarning: {
                const auto space = text.find(' ');
                log_.line(kind == TextPost::Kind::EventsInfo ? Level::Info : Level::Warning,
                          std::string_view(text).substr(0, space),
                          space == std::string::npos ? std::string_view()
                                                     : std::string_view(text).substr(space + 1));
                break;
            }
        }
    });
    session_.onFileWritten = [this](const std::string& path) { fileWritten(path); };
    session_.onCondition = [this](app::Condition c, const std::string& text) {
        condition(c, text);
    };
    session_.onStorageText = [this](const std::string& text) { storageText(text); };
    session_.addObserver(*this);
}

HeadlessRunner::~HeadlessRunner() {
    session_.removeObserver(*this);
    texts_.clearReceiver();
    session_.onFileWritten = nullptr;
    session_.onCondition = nullptr;
    session_.onStorageText = nullptr;
}

void HeadlessRunner::sighting(const std::string& key, std::string_view kind, Level level,
                              const std::string& text) {
    const app::RepeatFilter::Sighting s =
        repeats_.seen(key, static_cast<std::uint64_t>(clock_.elapsed()));
    if (!s.print) {
        return;
    }
    if (s.left == 0) {
        log_.line(level, kind, text);
        return;
    }
    log_.line(level, kind,
              text + " (and " + std::to_string(s.left) + " more like it since the last line)");
}

void HeadlessRunner::condition(app::Condition c, const std::string& text) {
    if (closing_) {
        // The close says itself whether the save went through; the rest is said after it.
        if (c == app::Condition::Settings && !text.empty()) {
            closeNotes_.push_back(text);
        }
        // The last recordings the journal could not take: said as the close finds them.
        if (c == app::Condition::Journal && !text.empty()) {
            log_.line(Level::Warning, "journal", text);
        }
        return;
    }
    const ConditionWords words = WordsOf(c);
    const bool opening = c == app::Condition::Grab && !cameraSeen_;
    if (!text.empty()) {
        // Until the first frame comes the camera is opening, not failing: that wait
        // is information, a failure to open is not.
        // "camera lost: ..." after the kind "camera" would say it twice.
        const std::string prefix = std::string(words.key) + " ";
        const std::string said =
            std::string_view(text).starts_with(prefix) ? text.substr(prefix.size()) : text;
        if (opening && std::string_view(text).starts_with(kNoFrameYet)) {
            sighting(std::string(kCameraWait), words.key, Level::Info, said);
        } else {
            sighting(words.key, words.key, words.level, said);
        }
        return;
    }
    if (opening) {
        // The first frame's own line ends both.
        repeats_.over(std::string(kCameraWait));
        repeats_.over(words.key);
        return;
    }
    const std::uint64_t seen = repeats_.over(words.key);
    if (seen == 0) {
        return;
    }
    std::string line = words.again;
    if (*words.count != '\0') {
        line += " after " + Counted(seen, words.count);
    }
    log_.line(Level::Info, words.key, line);
}

void HeadlessRunner::ftpText(const std::string& text) {
    const std::string_view t = text;
    if (t.starts_with(kUploadFailed) || t.starts_with(kCloseFailed)) {
        sighting("ftp", "ftp", Level::Error, text);
        return;
    }
    if (t.starts_with(kGivenUp)) {
        // A file the server refused is told apart from one that could not be sent at all.
        const bool refused = t.find(kServerRefused) != std::string_view::npos;
        sighting(refused ? "upload" : std::string(kUnsent), "upload", Level::Error, text);
        return;
    }
    if (t.starts_with(kTransferComplete)) {
        const std::uint64_t failed = repeats_.over("ftp");
        if (failed != 0) {
            log_.line(Level::Info, "ftp",
                      "uploading again after " + Counted(failed, "failed attempts"));
        }
        const std::uint64_t refused = repeats_.over("upload");
        if (refused != 0) {
            log_.line(Level::Info, "upload",
                      "the server takes files again after " + Counted(refused, "refused"));
        }
        const std::uint64_t unsent = repeats_.over(std::string(kUnsent));
        if (unsent != 0) {
            log_.line(Level::Info, "upload",
                      "sending again after giving up " +
                          Counted(unsent, unsent == 1 ? "file" : "files") +
                          " the server never saw (missing, unreadable or not a recording)");
        }
    }
    // Each attempt's progress would repeat with every failure: told while all is well.
    if (!repeats_.holds("ftp")) {
        log_.line(Level::Info, "ftp", text);
    }
}

// The object store's lines: its failures as a repeating condition of their own, so that
// a store down is told once a minute whatever FTP does.
void HeadlessRunner::s3Text(const std::string& text) {
    if (std::string_view(text).starts_with(kUploadFailed) ||
        std::string_view(text).starts_with(kGivenUp)) {
        sighting("s3", "s3", Level::Error, text);
    } else if (!repeats_.holds("s3")) {
        log_.line(Level::Info, "s3", text);
    }
}

void HeadlessRunner::s3Uploaded(const std::string& name) {
    if (const std::uint64_t failed = repeats_.over("s3"); failed != 0) {
        log_.line(Level::Info, "s3", "uploading again after " + Counted(failed, "failed attempts"));
    }
    log_.line(Level::Info, "s3", "uploaded " + name);
}

void HeadlessRunner::storageText(const std::string& text) {
    if (std::string_view(text).starts_with(kHousekeepingFailed)) {
        sighting("storage", "storage", Level::Error, text);
        return;
    }
    const std::uint64_t failed = repeats_.over("storage");
    if (failed != 0) {
        log_.line(Level::Info, "storage",
                  "housekeeping working again after " + Counted(failed, "failed passes"));
    }
    const bool warns =
        std::any_of(std::begin(kStorageWarnings), std::end(kStorageWarnings),
                    [&](std::string_view w) { return text.find(w) != std::string::npos; });
    log_.line(warns ? Level::Warning : Level::Info, "storage", text);
}

// Files get their names on a thread of their own, a tick or more after they were taken:
// an event's files are those named until its end line, which waits for the last of them.
void HeadlessRunner::fileWritten(const std::string& path) {
    log_.line(Level::Info, "file", path);
}

void HeadlessRunner::eventStarted(const app::MotionEvent& event) {
    log_.line(Level::Info, "motion", "event " + std::to_string(event.number) + " started");
}

void HeadlessRunner::eventEnded(const app::MotionEvent& event) {
    const auto files = static_cast<std::uint64_t>(event.files);
    log_.line(Level::Info, "motion",
              "event " + std::to_string(event.number) +
                  (closing_ ? " ends with the close: " : " ended: ") +
                  Counted(files, files == 1 ? "file" : "files") +
                  (event.folder.empty() ? std::string() : " in " + event.folder));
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
        if (recording) {
            session_.BTN_Start_Stop_RecClick(false);
        }
        if (detecting) {
            session_.BTN_Start_Stop_Rec_DetectClick(false);
        }
        recording = detecting = false;
    }
    tick_.start(activation.applied.Sample_Interval_Ms);
    log_.line(Level::Info, "start",
              "settings " + session_.appDir() + "datas.ini, a frame every " +
                  std::to_string(activation.applied.Sample_Interval_Ms) + " ms" +
                  (recording   ? ", recording"
                   : detecting ? ", recording after detection"
                               : ", not recording") +
                  (record ? " (--record)" : "") + ", into " + session_.state().Dest_Folder);
    if (durationMs) {
        duration_.start(*durationMs);
    }
    backlogLine();
    backlog_.start();
}

// At start and once a minute, while files wait for their upload.
void HeadlessRunner::backlogLine() {
    const std::string text = upload::BacklogText(session_.waitingFiles());
    if (!text.empty()) {
        log_.line(Level::Info, "backlog", text);
    }
}

void HeadlessRunner::tick() {
    const app::AppliedSettings applied = session_.TMR_Refresh_IMGTimer(controls_);
    if (tick_.interval() != applied.Sample_Interval_Ms) {
        tick_.setInterval(applied.Sample_Interval_Ms);
    }
    const frame::Frame& frame = session_.state().IMG_WebCam;
    if (!cameraSeen_ && !frame.empty() && !repeats_.holds("camera")) {
        cameraSeen_ = true;
        log_.line(Level::Info, "camera",
                  "opened: " + std::to_string(frame.width()) + "x" +
                      std::to_string(frame.height()) + " frames");
    }
}

int HeadlessRunner::finish() {
    tick_.stop();
    session_.finishFiles();  // the last batch is named and told before what counts it
    for (const auto& [key, seen] : repeats_.holding()) {
        if (key == kCameraWait) {
            log_.line(Level::Warning, "camera", "no frame came before the close");
        } else if (key != "destination" && key != "settings") {  // notes, not failures
            log_.line(Level::Warning, key == kUnsent ? std::string("upload") : key,
                      "still failing at the close, seen " + std::to_string(seen) +
                          (seen == 1 ? " time" : " times"));
        }
    }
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
        if (note != result.settingsError) {
            log_.line(Level::Warning, "settings", note);
        }
    }
    if (result.waitingFiles > 0) {
        log_.line(Level::Info, "stop",
                  Counted(static_cast<std::uint64_t>(result.waitingFiles),
                          result.waitingFiles == 1 ? "file" : "files") +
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
