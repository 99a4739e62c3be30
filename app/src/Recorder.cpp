#include "app/Recorder.h"

#include <chrono>
#include <exception>
#include <limits>
#include <utility>

#include "detect/ChangeDetector.h"
#include "util/Files.h"
#include "util/Text.h"

namespace vardeno::app {
namespace {

constexpr std::int32_t kMinimumIntervalMs = 50;

// Seconds to milliseconds in 32 bits, wrapping like the counter it is compared with.
std::uint32_t SecondsToMs(std::string_view edit) {
    return static_cast<std::uint32_t>(util::NumericEditValue(edit)) * 1000u;
}

}  // namespace

Recorder::Recorder(RecorderState& state, frame::FrameSource& source, upload::UploadStarter& upload,
                   util::TickClock& ticks, util::WallClock& wall,
                   settings::SecretProtector& protector, upload::UploadJournal* journal)
    : source_(source),
      upload_(upload),
      ticks_(ticks),
      wall_(wall),
      protector_(protector),
      journal_(journal),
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
            setStatus(e.what(), StatusSource::Journal);
        }
    }
    upload::ResetWindow(state_, journal_ != nullptr, waiting, lastId);
}

Activation Recorder::FormActivate(std::string App_Dir) {
    Activation activation;
    state_.App_Dir = std::move(App_Dir);
    activation.controls =
        settings::LoadControls(settings::SettingsFilePath(state_.App_Dir), protector_);
    activation.applied = ApplySettings(activation.controls);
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
    settings::SaveControls(settings::SettingsFilePath(state_.App_Dir), controls, protector_);
}

AppliedSettings Recorder::ApplySettings(const settings::Controls& controls) {
    auto& s = state_;
    s.Start_Minimized = controls.RGP_Mode_Start == 1;
    s.Sample_Interval_Ms = util::NumericEditValue(controls.EDT_Timer_Refresh);
    s.Dest_Folder.assign(controls.DED_Dest_Folder);  // reuses its buffer: this runs every tick
    s.Dest_Folder += util::kSeparator;
    s.Delay_Before_Ms = SecondsToMs(controls.EDT_Delay_Avant_Rec);
    s.Delay_After_Ms = SecondsToMs(controls.EDT_Delay_Apres_Rec);
    s.Threshold_Percent = static_cast<double>(util::NumericEditValue(controls.EDT_Seuil_Detect));
    s.Launch_Rec_Detect = controls.RGP_Rec_Launch == 2;
    s.Launch_Rec_Now = controls.RGP_Rec_Launch == 1;
    {
        // The upload thread reads these five.
        std::lock_guard lock(s.Upload_Lock);
        s.Use_FTP = controls.CKB_Use_FTP;
        s.Use_Same_File_Name = controls.CKB_Use_Same_File_Name;
        s.File_Name_Prefix = controls.EDT_File_Name;
        s.FTP_Host = controls.EDT_FTP_Server_Name;
        s.FTP_User = controls.EDT_FTP_Login;
        s.FTP_Password = controls.EDT_FTP_Password;
    }
    if (s.Sample_Interval_Ms < kMinimumIntervalMs) {
        s.Sample_Interval_Ms = kMinimumIntervalMs;
    }
    lastApplied_ = {s.Sample_Interval_Ms, s.Use_Same_File_Name};
    return lastApplied_;
}

AppliedSettings Recorder::TMR_Refresh_IMGTimer(const settings::Controls& controls) {
    const std::uint32_t start = ticks_.now();
    indicators_.PNL_Status_Detect = detect::kRed;
    // A failing step ends the tick; what was done stays done and the next tick starts
    // afresh. The grab and the save report their own failures; anything else that
    // escapes a step is a fault and is shown too.
    try {
        tickSteps(controls, start);
    } catch (const std::exception& e) {
        setStatus(std::string("frame tick failed: ") + e.what(), StatusSource::Tick);
    } catch (...) {
        setStatus("frame tick failed: unknown error", StatusSource::Tick);
    }
    return lastApplied_;
}

void Recorder::tickSteps(const settings::Controls& controls, std::uint32_t start) {
    auto& s = state_;
    ApplySettings(controls);

    try {
        s.IMG_WebCam = source_.GrabFrame();
    } catch (const std::exception& e) {
        setStatus(e.what(), StatusSource::Grab);
        return;
    }
    clearStatus(StatusSource::Grab);

    if (s.Use_FTP) {
        upload_.Start();
    }

    if ((s.Rec_Continuous || s.Rec_Motion) && !RecordFrame(controls)) {
        return;
    }
    indicators_.PNL_Rec = detect::UpdateRecLight(s, indicators_.PNL_Rec);

    s.IMG_Old = std::move(s.IMG_New);
    s.IMG_New = s.IMG_WebCam;  // shares the pixels, no copy

    if (detect::CompareImages(s.IMG_New, s.IMG_Old, s.Change_Percent)) {
        if (detect::UpdateTrigger(s, ticks_)) {
            indicators_.PNL_Status_Detect = detect::kGreen;
        }
    }
    indicators_.PGB_Coef_Correl = detect::ChangeBarValue(s.Change_Percent);

    detect::CountMotionEvent(s);

    const std::uint32_t elapsed = ticks_.now() - start;
    indicators_.processingTime =
        " Processing time : " + util::IntToStrDigits(static_cast<std::int32_t>(elapsed), 0) + "ms";
    clearStatus(StatusSource::Tick);
}

bool Recorder::RecordFrame(const settings::Controls& controls) {
    auto& s = state_;
    if (s.Frame_Count < std::numeric_limits<std::int32_t>::max()) {
        ++s.Frame_Count;
    }
    const bool sameName = s.Use_Same_File_Name;
    upload::UploadJournal::Added entered;
    record::SavedFile saved;
    try {
        saved = recorder_.save(
            {.frame = s.IMG_WebCam,
             .Dest_Folder = s.Dest_Folder,
             .Rec_Motion = s.Rec_Motion,
             .Event_Count = s.Event_Count,
             .Frame_Count = s.Frame_Count,
             .Use_Same_File_Name = sameName,
             .File_Name_Prefix = s.File_Name_Prefix,
             .CBX_JPEG_Size = controls.CBX_JPEG_Size,
             .now = wall_.now()},
            [&](const record::SavedFile& file) { entered = enterInJournal(file, sameName); });
    } catch (const std::exception& e) {
        // Nothing was saved: the light must not say it was. A row entered for
        // it is given up, with a status line, when its upload finds no file.
        indicators_.PNL_Rec = detect::kRed;
        setStatus(e.what(), StatusSource::Save);
        return false;
    }
    indicators_.PNL_Nom_File = saved.Remote_Name;
    upload::TFichier entry{std::move(saved.Local_Path), std::move(saved.Remote_Name),
                           std::move(saved.Day_Folder)};
    entry.Journal_Id = entered.id;
    if (onFileWritten) {
        onFileWritten(entry.Local_Path);
    }
    upload::AppendRecorded(state_, std::move(entry), sameName, entered.replaced);
    clearStatus(StatusSource::Save);
    return true;
}

// The tick's only database work: one insert (and in same-name mode the
// removal of the file's earlier rows) on the UI thread's own connection. It
// runs before the rename, so a crash at any moment leaves no file under its
// name that the journal does not know of.
upload::UploadJournal::Added Recorder::enterInJournal(const record::SavedFile& file,
                                                      bool sameName) {
    if (journal_ == nullptr) {
        return {};
    }
    try {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const upload::UploadJournal::Added added = journal_->add(
            {file.Local_Path, file.Remote_Name, file.Day_Folder},
            std::chrono::duration_cast<std::chrono::milliseconds>(now).count(), sameName);
        clearStatus(StatusSource::Journal);
        return added;
    } catch (const upload::JournalError& e) {
        // Kept in memory only: sent in this run, not after a restart.
        setStatus(e.what(), StatusSource::Journal);
        return {};
    }
}

void Recorder::BTN_Start_Stop_RecClick(bool down) {
    indicators_.BTN_FTP_Test_Enabled = detect::BTN_Start_Stop_RecClick(state_, down);
}

void Recorder::BTN_Start_Stop_Rec_DetectClick(bool down) {
    indicators_.BTN_FTP_Test_Enabled = detect::BTN_Start_Stop_Rec_DetectClick(state_, down, ticks_);
}

void Recorder::setStatus(std::string text, StatusSource source) {
    statusSource_ = source;
    if (text == indicators_.statusText) {
        return;
    }
    indicators_.statusText = std::move(text);
    if (onStatusText) {
        onStatusText(indicators_.statusText);
    }
}

void Recorder::clearStatus(StatusSource source) {
    if (statusSource_ == source) {
        setStatus({}, StatusSource::None);
    }
}

}  // namespace vardeno::app
