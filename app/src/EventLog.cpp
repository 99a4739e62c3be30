#include "app/EventLog.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "upload/UploadQueue.h"

namespace vardeno::app {
namespace {

// How each condition of the recorder is told.
struct ConditionWords {
    const char* key;    // the log's kind of line
    LogLevel level;     // of its sightings
    const char* count;  // what is counted, for its end: "recording again after 37 failed saves"
    const char* again;  // the end's words
};

ConditionWords WordsOf(Condition condition) {
    switch (condition) {
        case Condition::Grab:
            return {"camera", LogLevel::Error, "failed grabs", "frames again"};
        case Condition::Save:
            return {"save", LogLevel::Error, "failed saves", "recording again"};
        case Condition::Tick:
            return {"tick", LogLevel::Error, "failed ticks", "frame tick running again"};
        case Condition::Destination:
            return {"destination", LogLevel::Warning, "", "destination folder set"};
        case Condition::Settings:
            return {"settings", LogLevel::Warning, "", "settings saved"};
        case Condition::Journal:
            return {"journal", LogLevel::Warning, "failed journal entries", "journal in use again"};
        case Condition::None:
            break;
    }
    return {"status", LogLevel::Error, "", ""};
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

EventLog::EventLog(Sink sink, Clock clock) : sink_(std::move(sink)), clock_(std::move(clock)) {}

void EventLog::started(const std::string& App_Dir, int intervalMs, bool recording, bool detecting,
                       std::string_view why, const std::string& destination) {
    line(LogLevel::Info, "start",
         "settings " + App_Dir + "datas.ini, a frame every " + std::to_string(intervalMs) + " ms" +
             (recording   ? ", recording"
              : detecting ? ", recording after detection"
                          : ", not recording") +
             std::string(why) + ", into " + destination);
}

void EventLog::sighting(const std::string& key, std::string_view kind, LogLevel level,
                        const std::string& text) {
    const RepeatFilter::Sighting s = repeats_.seen(key, clock_());
    if (!s.print) {
        return;
    }
    if (s.left == 0) {
        line(level, kind, text);
        return;
    }
    line(level, kind,
         text + " (and " + std::to_string(s.left) + " more like it since the last line)");
}

void EventLog::condition(Condition c, const std::string& text) {
    const ConditionWords words = WordsOf(c);
    const bool opening = c == Condition::Grab && !cameraSeen_;
    if (!text.empty()) {
        // Until the first frame comes the camera is opening, not failing: that wait
        // is information, a failure to open is not.
        // "camera lost: ..." after the kind "camera" would say it twice.
        const std::string prefix = std::string(words.key) + " ";
        const std::string said =
            std::string_view(text).starts_with(prefix) ? text.substr(prefix.size()) : text;
        if (opening && std::string_view(text).starts_with(kNoFrameYet)) {
            sighting(std::string(kCameraWait), words.key, LogLevel::Info, said);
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
    std::string text2 = words.again;
    if (*words.count != '\0') {
        text2 += " after " + Counted(seen, words.count);
    }
    line(LogLevel::Info, words.key, text2);
}

void EventLog::ftpText(const std::string& text) {
    const std::string_view t = text;
    if (t.starts_with(kUploadFailed) || t.starts_with(kCloseFailed)) {
        sighting("ftp", "ftp", LogLevel::Error, text);
        return;
    }
    if (t.starts_with(kGivenUp)) {
        // A file the server refused is told apart from one that could not be sent at all.
        const bool refused = t.find(kServerRefused) != std::string_view::npos;
        sighting(refused ? "upload" : std::string(kUnsent), "upload", LogLevel::Error, text);
        return;
    }
    if (t.starts_with(kTransferComplete)) {
        const std::uint64_t failed = repeats_.over("ftp");
        if (failed != 0) {
            line(LogLevel::Info, "ftp",
                 "uploading again after " + Counted(failed, "failed attempts"));
        }
        const std::uint64_t refused = repeats_.over("upload");
        if (refused != 0) {
            line(LogLevel::Info, "upload",
                 "the server takes files again after " + Counted(refused, "refused"));
        }
        const std::uint64_t unsent = repeats_.over(std::string(kUnsent));
        if (unsent != 0) {
            line(LogLevel::Info, "upload",
                 "sending again after giving up " +
                     Counted(unsent, unsent == 1 ? "file" : "files") +
                     " the server never saw (missing, unreadable or not a recording)");
        }
    }
    // Each attempt's progress would repeat with every failure: told while all is well.
    if (!repeats_.holds("ftp")) {
        line(LogLevel::Info, "ftp", text);
    }
}

void EventLog::uploaded(const std::string& text) {
    line(LogLevel::Info, "upload", "uploaded " + text);
}

// The object store's lines: its failures a repeating condition of their own, so that a
// store down is told once a minute whatever FTP does.
void EventLog::s3Text(const std::string& text) {
    const std::string_view t = text;
    if (t.starts_with(kUploadFailed) || t.starts_with(kGivenUp)) {
        sighting("s3", "s3", LogLevel::Error, text);
    } else if (!repeats_.holds("s3")) {
        line(LogLevel::Info, "s3", text);
    }
}

void EventLog::s3Uploaded(const std::string& name) {
    if (const std::uint64_t failed = repeats_.over("s3"); failed != 0) {
        line(LogLevel::Info, "s3", "uploading again after " + Counted(failed, "failed attempts"));
    }
    line(LogLevel::Info, "s3", "uploaded " + name);
}

void EventLog::storageText(const std::string& text) {
    if (std::string_view(text).starts_with(kHousekeepingFailed)) {
        sighting("storage", "storage", LogLevel::Error, text);
        return;
    }
    const std::uint64_t failed = repeats_.over("storage");
    if (failed != 0) {
        line(LogLevel::Info, "storage",
             "housekeeping working again after " + Counted(failed, "failed passes"));
    }
    const bool warns =
        std::any_of(std::begin(kStorageWarnings), std::end(kStorageWarnings),
                    [&](std::string_view w) { return text.find(w) != std::string::npos; });
    line(warns ? LogLevel::Warning : LogLevel::Info, "storage", text);
}

void EventLog::eventsText(LogLevel level, const std::string& text) {
    const std::string_view t = text;
    const auto space = t.find(' ');
    line(level, t.substr(0, space),
         space == std::string_view::npos ? std::string_view() : t.substr(space + 1));
}

void EventLog::fileWritten(const std::string& path) {
    line(LogLevel::Info, "file", path);
}

void EventLog::eventStarted(const MotionEvent& event) {
    line(LogLevel::Info, "motion", "event " + std::to_string(event.number) + " started");
}

void EventLog::eventEnded(const MotionEvent& event, bool closing) {
    const auto files = static_cast<std::uint64_t>(event.files);
    line(LogLevel::Info, "motion",
         "event " + std::to_string(event.number) +
             (closing ? " ends with the close: " : " ended: ") +
             Counted(files, files == 1 ? "file" : "files") +
             (event.folder.empty() ? std::string() : " in " + event.folder));
}

void EventLog::afterTick(const RecorderState& s) {
    const frame::Frame& frame = s.IMG_WebCam;
    if (!cameraSeen_ && !frame.empty() && !repeats_.holds("camera")) {
        cameraSeen_ = true;
        line(LogLevel::Info, "camera",
             "opened: " + std::to_string(frame.width()) + "x" + std::to_string(frame.height()) +
                 " frames");
    }
}

void EventLog::backlog(std::int64_t waitingFiles) {
    const std::string text = upload::BacklogText(waitingFiles);
    if (!text.empty()) {
        line(LogLevel::Info, "backlog", text);
    }
}

void EventLog::closing() {
    for (const auto& [key, seen] : repeats_.holding()) {
        if (key == kCameraWait) {
            line(LogLevel::Warning, "camera", "no frame came before the close");
        } else if (key != "destination" && key != "settings") {  // notes, not failures
            line(LogLevel::Warning, key == kUnsent ? std::string("upload") : key,
                 "still failing at the close, seen " + std::to_string(seen) +
                     (seen == 1 ? " time" : " times"));
        }
    }
}

}  // namespace vardeno::app
