#include "app/Recorder.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <utility>

#include "detect/ChangeDetector.h"
#include "settings/AppDir.h"
#include "upload/JournalRows.h"
#include "util/Files.h"
#include "util/Text.h"

namespace vardeno::app {
namespace {

constexpr std::int32_t kMinimumIntervalMs = 50;

// A delay edit's seconds as milliseconds: a negative edit stays negative (no
// delay); a longer delay than the tick count can measure is the longest it can.
std::int64_t DelayMs(std::string_view edit) {
    const std::int64_t seconds = util::NumericEditValue(edit);
    return std::min(seconds, detect::kLongestDelaySeconds) * 1000;
}

}  // namespace

Recorder::Recorder(RecorderState& state, frame::FrameSource& source, upload::UploadStarter& upload,
                   util::TickClock& ticks, util::WallClock& wall,
                   settings::SecretProtector& protector, upload::UploadJournal* journal,
                   record::CommitOptions commit)
    : source_(source),
      upload_(upload),
      ticks_(ticks),
      wall_(wall),
      protector_(protector),
      journal_(journal),
      names_(journal != nullptr ? std::make_unique<JournalNames>(*journal, state.uploads())
                                : nullptr),
      committer_(names_.get(), commit),
      namedAtOnce_(commit.onCallersThread),
      state_(state) {}

void Recorder::FormCreate() {
    source_.OpenCaptureDevice();
    state_.Event_Count = 0;
    std::int64_t waiting = 0;
    std::int64_t lastId = 0;
    if (journal_ != nullptr) {
        try {
            waiting = journal_->waitingCount();
            lastId = journal_->lastId();
        } catch (const upload::JournalError& e) {
            // New entries are still entered; the earlier ones wait for a start that can read them.
            report(Condition::Journal, e.what());
        }
    }
    upload::ResetWindow(state_.uploads(), journal_ != nullptr, waiting, lastId);
}

Activation Recorder::FormActivate(std::string App_Dir) {
    Activation activation;
    state_.App_Dir = std::move(App_Dir);
    settings::SettingsWarnings warnings;
    activation.controls =
        settings::LoadControls(settings::SettingsFilePath(state_.App_Dir), protector_, &warnings);
    activation.applied = ApplySettings(activation.controls);
    showWarnings(warnings);
    recorder_.removeStaleFilesAtStart(state_.Dest_Folder, wall_.now());
    activation.minimize = state_.Start_Minimized;

    state_.Rec_Motion = false;
    state_.Rec_Continuous = false;
    state_.Detect_Armed = false;
    state_.Frame_Count = 0;

    if (state_.Launch_Rec_Now) {
        activation.recDown = true;
        BTN_Start_Stop_RecClick(true);
    }
    if (state_.Launch_Rec_Detect) {
        activation.detectDown = true;
        BTN_Start_Stop_Rec_DetectClick(true);
    }
    return activation;
}

void Recorder::FormClose(const settings::Controls& controls) {
    settings::SettingsWarnings warnings;
    try {
        settings::SaveControls(settings::SettingsFilePath(state_.App_Dir), controls, protector_,
                               &warnings);
    } catch (const std::exception& e) {
        // The failure first; a warning that says the same is not said twice.
        std::erase(warnings, std::string(e.what()));
        warnings.insert(warnings.begin(), e.what());
        showWarnings(warnings);
        throw;
    }
    if (warnings.empty()) {
        recover(Condition::Settings);
    }
    showWarnings(warnings);
}

// Shown until another text replaces them: nothing a tick does clears them.
void Recorder::showWarnings(const settings::SettingsWarnings& warnings) {
    std::string text;
    for (const std::string& warning : warnings) {
        text.append(text.empty() ? "" : " ").append(warning);
    }
    if (!text.empty()) {
        report(Condition::Settings, std::move(text));
    }
}

AppliedSettings Recorder::ApplySettings(const settings::Controls& controls) {
    auto& s = state_;
    s.Start_Minimized = controls.RGP_Mode_Start == 1;
    s.Sample_Interval_Ms = util::NumericEditValue(controls.EDT_Timer_Refresh);
    // This runs every tick: the folder is worked out again only when its text changes.
    if (destinationText_ != controls.DED_Dest_Folder) {
        destinationText_ = controls.DED_Dest_Folder;
        s.Dest_Folder = util::WithSeparator(settings::DestinationFolder(*destinationText_));
        if (destinationText_->empty()) {
            report(Condition::Destination,
                   "no destination folder set: recording into " + s.Dest_Folder);
        } else {
            recover(Condition::Destination);
        }
    }
    s.Delay_Before_Ms = DelayMs(controls.EDT_Delay_Avant_Rec);
    s.Delay_After_Ms = DelayMs(controls.EDT_Delay_Apres_Rec);
    s.Threshold_Percent = static_cast<double>(util::NumericEditValue(controls.EDT_Seuil_Detect));
    s.Launch_Rec_Detect = controls.RGP_Rec_Launch == 2;
    s.Launch_Rec_Now = controls.RGP_Rec_Launch == 1;
    applyDetection(controls);
    s.File_Name_Prefix = fileName(controls.EDT_File_Name);
    applyPicture(controls);
    // The upload threads read these.
    upload::ApplyUploadSettings(s.uploads(),
                                {.Use_FTP = controls.CKB_Use_FTP,
                                 .Use_Same_File_Name = controls.CKB_Use_Same_File_Name,
                                 .ftp = {.host = controls.EDT_FTP_Server_Name,
                                         .user = controls.EDT_FTP_Login,
                                         .password = controls.EDT_FTP_Password,
                                         .fingerprint = controls.EDT_FTP_TLS_Fingerprint},
                                 .maxConnections = maxConnections(controls.Max_Connections),
                                 .Use_S3 = controls.Use_S3,
                                 .s3 = {.endpoint = controls.S3_Endpoint,
                                        .region = controls.S3_Region,
                                        .bucket = controls.S3_Bucket,
                                        .prefix = controls.S3_Prefix,
                                        .accessKey = controls.S3_Access_Key,
                                        .secretKey = controls.S3_Secret_Key,
                                        .pathStyle = controls.S3_Path_Style,
                                        .caFile = controls.S3_CA_File}});
    upload::SetUploadRoot(s.uploads(), s.Dest_Folder);
    if (s.Sample_Interval_Ms < kMinimumIntervalMs) {
        s.Sample_Interval_Ms = kMinimumIntervalMs;
    }
    lastApplied_ = {s.Sample_Interval_Ms, controls.CKB_Use_Same_File_Name};
    return lastApplied_;
}

// Runs every tick too: the texts are read again only when they change, so a bad
// value is said once.
void Recorder::applyDetection(const settings::Controls& controls) {
    std::array<std::string, 3> texts{controls.Detection_Method, controls.Min_Frames, controls.Mask};
    if (detectionTexts_ == texts) {
        return;
    }
    detectionTexts_ = std::move(texts);
    std::vector<std::string> problems;
    const detect::DetectionSettings settings = detect::ParseDetectionSettings(
        controls.Detection_Method, controls.Min_Frames, controls.Mask, problems);
    detector_.configure(settings);
    state_.Min_Frames = settings.minFrames;
    showWarnings(problems);
}

// The one file's name must stay one name inside the destination, on the disk and on
// the server alike: anything else is refused once per text typed, and the default used.
std::string Recorder::fileName(const std::string& typed) {
    if (fileNameText_ == typed) {
        return fileName_;
    }
    fileNameText_ = typed;
    const std::string problem = util::PlainNameProblem(typed + ".jpg");
    if (problem.empty()) {
        fileName_ = typed;
        return fileName_;
    }
    fileName_ = settings::Controls{}.EDT_File_Name;
    report(Condition::Settings, "the file name \"" + typed + "\" is refused: it " + problem + "; " +
                                    fileName_ + ".jpg is used");
    return fileName_;
}

// Said once per text typed, as the file name is.
int Recorder::maxConnections(const std::string& typed) {
    if (connectionsText_ == typed) {
        return connections_;
    }
    connectionsText_ = typed;
    const int asked = util::NumericEditValue(typed);
    connections_ = std::clamp(asked, 1, upload::kMaxConnections);
    if (connections_ != asked) {
        report(Condition::Settings, "[ftp] Max_Connections=" + typed + " is out of range (1 to " +
                                        std::to_string(upload::kMaxConnections) +
                                        "): " + std::to_string(connections_) + " is used");
    }
    return connections_;
}

// Runs every tick too: the texts are read again only when they change, so a bad
// value is said once.
void Recorder::applyPicture(const settings::Controls& controls) {
    std::array<std::string, 3> texts{controls.Pre_Capture, controls.Timestamp, controls.Privacy};
    if (pictureTexts_ == texts) {
        return;
    }
    pictureTexts_ = std::move(texts);
    std::vector<std::string> problems;
    pictures_.configure(picture::ParsePictureSettings(controls.Pre_Capture, controls.Timestamp,
                                                      controls.Privacy, problems),
                        problems);
    showWarnings(problems);
}

AppliedSettings Recorder::TMR_Refresh_IMGTimer(const settings::Controls& controls) {
    const std::uint32_t start = ticks_.now();
    // A failing step ends the tick; what was done stays done and the next tick starts
    // afresh. The grab and the save report their own failures; anything else that
    // escapes a step is a fault and is shown too.
    try {
        tickSteps(controls, start);
    } catch (const std::exception& e) {
        report(Condition::Tick, std::string("frame tick failed: ") + e.what());
    } catch (...) {
        report(Condition::Tick, "frame tick failed: unknown error");
    }
    return lastApplied_;
}

void Recorder::tickSteps(const settings::Controls& controls, std::uint32_t start) {
    auto& s = state_;
    ApplySettings(controls);
    // Red at the start of every tick, new frame or not; green only on a tick that saw motion.
    indicators_.PNL_Status_Detect = detect::kRed;
    // A recording that could not be named shows as a failed save, as one not written does.
    const bool namingFailed = !takeNamedFiles();

    bool isNew = false;
    try {
        auto grab = source_.GrabFrame();
        // Masked once here: the detector, the preview, the files and the observers read it.
        s.IMG_WebCam = pictures_.enter(grab.frame);
        isNew = grab.isNew;
    } catch (const std::exception& e) {
        report(Condition::Grab, e.what());
        return;
    }
    recover(Condition::Grab);

    if (s.usesUploads()) {
        upload_.Start();
    }

    // Without a new frame (a camera slower than the tick) nothing is recorded or
    // compared: the frame with itself would read as "no motion" and end the event.
    if (isNew) {
        if ((s.Rec_Continuous || s.Rec_Motion) && !RecordFrame(controls)) {
            return;
        }
        if (!s.Detect_Armed || s.Rec_Continuous) {
            pictures_.ring().clear();
        } else if (!s.Rec_Motion && pictures_.ring().capacity() > 0) {
            // Only frames no event saved: the ring never hands out a file twice.
            const int width = record::JpegWidth(controls.CBX_JPEG_Size);
            pictures_.ring().keep(s.IMG_WebCam, width, width * 3 / 4, wall_.now());
        }
    }
    if (!namingFailed) {
        indicators_.PNL_Rec = detect::UpdateRecLight(s, indicators_.PNL_Rec);
    }

    if (isNew) {
        s.IMG_Old = std::move(s.IMG_New);
        s.IMG_New = s.IMG_WebCam;  // shares the pixels, no copy

        switch (detector_.compare(s.IMG_New, s.IMG_Old, s.Change_Percent)) {
            case detect::Comparison::Computed:
                change_ = s.Change_Percent;
                if (detect::UpdateTrigger(s, ticks_)) {
                    indicators_.PNL_Status_Detect = detect::kGreen;
                }
                break;
            case detect::Comparison::Uniform:
            case detect::Comparison::Learning:
                change_.reset();
                // A covered lens or a dark room is a still scene: a recording ends after its hold.
                detect::UpdateTriggerStill(s, ticks_);
                break;
            case detect::Comparison::NoValue:
                break;
        }
        indicators_.PGB_Coef_Correl = detect::ChangeBarValue(s.Change_Percent);

        detect::CountMotionEvent(s);
    }

    const std::uint32_t elapsed = ticks_.now() - start;
    indicators_.processingTime =
        " Processing time : " + util::IntToStrDigits(static_cast<std::int32_t>(elapsed), 0) + "ms";
    recover(Condition::Tick);
}

bool Recorder::RecordFrame(const settings::Controls& controls) {
    auto& s = state_;
    try {
        if (s.Rec_Motion && !s.sameFileName()) {
            savePreCapture(controls);
        }
        writeFile(controls, s.IMG_WebCam, wall_.now());
    } catch (const std::exception& e) {
        // Nothing was saved: the light must not say it was.
        indicators_.PNL_Rec = detect::kRed;
        report(Condition::Save, e.what());
        const auto* fileError = dynamic_cast<const util::FileError*>(&e);
        if (fileError != nullptr && util::IsOutOfSpace(fileError->code()) && onOutOfSpace) {
            onOutOfSpace();
        }
        return false;
    }
    // Named by the time a later tick takes it, or already when naming is not threaded.
    return !namedAtOnce_ || takeNamedFiles();
}

void Recorder::savePreCapture(const settings::Controls& controls) {
    for (const picture::HeldFrame& held : pictures_.ring().take()) {
        writeFile(controls, held.frame, held.time);
    }
}

void Recorder::writeFile(const settings::Controls& controls, const frame::Frame& frame,
                         const util::LocalDateTime& time) {
    auto& s = state_;
    if (s.Frame_Count < std::numeric_limits<std::int32_t>::max()) {
        ++s.Frame_Count;
    }
    record::WrittenFile written = recorder_.write({.frame = frame,
                                                   .Dest_Folder = s.Dest_Folder,
                                                   .Rec_Motion = s.Rec_Motion,
                                                   .Event_Count = s.Event_Count,
                                                   .Frame_Count = s.Frame_Count,
                                                   .Use_Same_File_Name = s.sameFileName(),
                                                   .File_Name_Prefix = s.File_Name_Prefix,
                                                   .CBX_JPEG_Size = controls.CBX_JPEG_Size,
                                                   .now = time,
                                                   .draw = pictures_.stampOf(time)});
    if (onRecorded) {
        const record::RecordedJpeg jpeg = recorder_.lastJpeg();
        onRecorded(
            {.frame = frame, .jpeg = jpeg.bytes, .width = jpeg.width, .height = jpeg.height});
    }
    const record::SavedFile saved = onHanded ? written.saved : record::SavedFile{};
    const bool sameName = written.sameName;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::uint64_t sequence = committer_.hand(
        std::move(written), std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    if (onHanded) {
        onHanded({.sequence = sequence,
                  .saved = saved,
                  .sameName = sameName,
                  .inEvent = s.Rec_Motion,
                  .time = time});
    }
}

bool Recorder::takeNamedFiles() {
    bool allNamed = true;
    // Read before the take: whatever was done by then is in what is taken.
    const std::uint64_t done = committer_.done();
    for (record::NamedFile& file : committer_.takeNamed()) {
        if (onTaken) {
            onTaken(file);
        }
        if (!file.logError.empty()) {
            // Kept in memory only: sent in this run, not after a restart.
            report(Condition::Journal, file.logError);
        } else if (file.logId != 0) {
            recover(Condition::Journal);
        }
        if (!file.error.empty()) {
            allNamed = false;
            indicators_.PNL_Rec = detect::kRed;
            report(Condition::Save, file.error);
            if (util::IsOutOfSpace(file.code) && onOutOfSpace) {
                onOutOfSpace();
            }
            continue;
        }
        indicators_.PNL_Nom_File = file.saved.Remote_Name;
        upload::TFichier entry{std::move(file.saved.Local_Path), std::move(file.saved.Remote_Name),
                               std::move(file.saved.Day_Folder)};
        entry.Journal_Id = file.logId;
        if (onFileWritten) {
            onFileWritten(entry.Local_Path);
        }
        upload::AppendRecorded(state_.uploads(), std::move(entry), file.sameName, file.replaced);
        recover(Condition::Save);
    }
    takenUpTo_ = done;
    return allNamed;
}

void Recorder::finishFiles() {
    committer_.finish();
    takeNamedFiles();
    if (names_ == nullptr) {
        return;
    }
    // What lives in memory only would be lost with the run: entered now, or counted.
    try {
        names_->enterAtClose();
    } catch (const std::exception& e) {
        const std::size_t left = names_->memoryOnly(true);
        report(Condition::Journal,
               std::to_string(left) + (left == 1 ? " recorded file is" : " recorded files are") +
                   " kept in memory only and not sent after a restart: " + e.what());
        return;
    }
    if (holding_[static_cast<std::size_t>(Condition::Journal)]) {
        recover(Condition::Journal);
    }
}

void Recorder::BTN_Start_Stop_RecClick(bool down) {
    indicators_.BTN_FTP_Test_Enabled = detect::BTN_Start_Stop_RecClick(state_, down);
}

void Recorder::BTN_Start_Stop_Rec_DetectClick(bool down) {
    indicators_.BTN_FTP_Test_Enabled = detect::BTN_Start_Stop_Rec_DetectClick(state_, down, ticks_);
}

Fault Recorder::fault() const {
    switch (statusSource_) {
        case StatusSource::Grab:
            return Fault::CameraLost;
        case StatusSource::Save:
            return Fault::SavesFailing;
        case StatusSource::Tick:
            return Fault::TickFailing;
        case StatusSource::Settings:     // said once in the status text; recording goes on
        case StatusSource::Destination:  // a note: recording into the default folder
        case StatusSource::Journal:      // files still recorded and uploaded, from memory
        case StatusSource::None:
            break;
    }
    return Fault::None;
}

void Recorder::setStatus(std::string text, StatusSource source) {
    statusSource_ = source;
    // GStreamer's messages and file names come from outside: no terminal escapes.
    text = util::EscapeControls(text);
    if (text == indicators_.statusText) {
        return;
    }
    indicators_.statusText = std::move(text);
    if (onStatusText) {
        onStatusText(indicators_.statusText);
    }
}

void Recorder::report(Condition condition, std::string text) {
    // GStreamer's messages and file names come from outside: no terminal escapes.
    text = util::EscapeControls(text);
    holding_[static_cast<std::size_t>(condition)] = true;
    if (onCondition) {
        onCondition(condition, text);
    }
    setStatus(std::move(text), condition);
}

void Recorder::recover(Condition condition) {
    clearStatus(condition);
    bool& holding = holding_[static_cast<std::size_t>(condition)];
    if (holding) {
        holding = false;
        if (onCondition) {
            onCondition(condition, {});
        }
    }
}

void Recorder::clearStatus(StatusSource source) {
    if (statusSource_ == source) {
        setStatus({}, StatusSource::None);
    }
}

}  // namespace vardeno::app
