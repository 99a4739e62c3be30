/*
 * Builds the recorder's working parts in one fixed order and owns them until the program ends.
 * Constructing a Program resolves the settings folder, locks it, picks the frame source from the
 * command line or the stored settings, and hands that source to the session. Texts from the
 * upload, events and web sides go out through one shared TextPost. Events and the web view start
 * only when the session reports its activation, and both watch the session as observers.
 */
#include "Program.h"

#include <QCoreApplication>
#include <QObject>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "capture/DeviceList.h"
#include "capture/GstFrameSource.h"
#include "capture/SourceSpec.h"
#include "events/EventsOut.h"
#include "frame/SwitchableSource.h"
#include "settings/AppDir.h"
#include "settings/IniText.h"
#include "settings/Settings.h"
#include "util/Clock.h"
#include "util/Files.h"
#include "util/Text.h"
#include "web/WebView.h"

namespace vardeno::program {
namespace {

// An empty --config becomes nullopt rather than an empty path, so ResolveAppDir and
// SecretKeyFolder can tell "no folder given" from a folder.
std::optional<std::string> ConfigDir(const Options& options) {
    if (options.configDir.isEmpty()) {
        return std::nullopt;
    }
    return options.configDir.toStdString();
}

// The lambdas keep a reference to `texts`, which must outlive whatever holds them; Parts declares
// it before the session, so it is destroyed later.
upload::UploadCallbacks PostedTexts(TextPost& texts) {
    return {
        .onStatus =
            [&texts](const std::string& text) { texts.post(TextPost::Kind::FtpStatus, text); },
        .onFileName =
            [&texts](const std::string& text) { texts.post(TextPost::Kind::FtpFile, text); },
        .onUploaded =
            [&texts](const std::string& text) { texts.post(TextPost::Kind::FtpUploaded, text); }};
}

// TextPost::Kind has no entry for an S3 file in progress, so that callback stays null.
upload::UploadCallbacks PostedS3Texts(TextPost& texts) {
    return {
        .onStatus =
            [&texts](const std::string& text) { texts.post(TextPost::Kind::S3Status, text); },
        .onFileName = nullptr,
        .onUploaded =
            [&texts](const std::string& text) { texts.post(TextPost::Kind::S3Uploaded, text); }};
}

// Only Info keeps its level; any other one arrives as EventsWarning. Part "mqtt" with the text
// "connected" is posted as "mqtt connected".
events::LogSink PostedEventTexts(TextPost& texts) {
    return [&texts](events::LogLevel level, std::string_view part, const std::string& text) {
        texts.post(level == events::LogLevel::Info ? TextPost::Kind::EventsInfo
                                                   : TextPost::Kind::EventsWarning,
                   std::string(part) + " " + text);
    };
}

// One recorder per settings folder: two would save over each other's settings and
// record under the same names. The kernel drops the lock when the process ends.
std::optional<util::FileLock> LockSettingsFolder(const std::string& App_Dir) {
    // No separator is added here, so App_Dir has to end with one: "/data/rec/" gives
    // "/data/rec/vardeno.lock".
    const std::string path = App_Dir + "vardeno.lock";
    std::optional<util::FileLock> lock;
    try {
        lock = util::TryLockFile(path);
    } catch (const std::runtime_error& e) {
        // A folder where no lock can be made keeps no settings either; recording still works.
        std::cerr << "vardeno: " << util::EscapeControls(e.what())
                  << "; a second recorder on this settings folder would go unnoticed" << std::endl;
        return std::nullopt;
    }
    // An empty result without an exception means the lock is held elsewhere. The throw stands
    // outside the try because FolderInUse is itself a std::runtime_error: the catch above would
    // swallow it and let a second recorder start.
    if (!lock) {
        const std::string holder = util::LockHolder(path);
        throw FolderInUse("another recorder" +
                              (holder.empty() ? std::string() : " (process " + holder + ")") +
                              " uses the settings folder " + App_Dir +
                              "; stop it first, or give this one a folder of its own with --config",
                          App_Dir);
    }
    return lock;
}

// The settings' camera, read without creating anything (the activation creates the
// missing keys with the others); an address with a password is kept protected.
std::string StoredCamera(const std::string& App_Dir, settings::SecretProtector& protector) {
    try {
        const auto text = util::ReadWholeFileIfAny(settings::SettingsFilePath(App_Dir));
        if (!text) {
            return {};
        }
        // A missing key is handled like an empty value. If unprotect throws a std::runtime_error,
        // the catch below turns that into an empty spec too.
        return protector.unprotect(settings::IniFindValue(*text, "camera", "Source").value_or(""));
    } catch (const std::runtime_error&) {
        return {};  // the activation reads the file again and says what is wrong with it
    }
}

}  // namespace

// Members are built in declaration order and destroyed in reverse, whatever the initialiser list
// shows, so moving one changes what the others may use.
struct Program::Parts {
    // Later steps lean on earlier ones: the lock needs App_Dir, the stored camera needs the
    // protector, the source needs the spec. A FolderInUse from the lock ends construction before
    // any frame source is made.
    explicit Parts(const Options& options)
        : App_Dir(settings::ResolveAppDir(ConfigDir(options))),
          lock(LockSettingsFolder(App_Dir)),
          protector(
              settings::PlatformSecretProtector(settings::SecretKeyFolder(ConfigDir(options)))),
          spec(options.sourceGiven ? options.source.toStdString()
                                   : StoredCamera(App_Dir, *protector)),
          source(capture::MakeFrameSource(spec)),
          session({.App_Dir = App_Dir,
                   .source = source,
                   .ticks = ticks,
                   .wall = wall,
                   .protector = *protector,
                   .uploadTexts = PostedTexts(texts),
                   .ftp = {},
                   .s3Texts = PostedS3Texts(texts)}),
          events({.log = PostedEventTexts(texts),
                  .mode = [this] { return session.recordMode(); },
                  .setMode =
                      [this](app::RecordMode mode) {
                          // Dropped with the context when the program goes.
                          QMetaObject::invokeMethod(
                              &uiThread, [this, mode] { session.SetRecordMode(mode); },
                              Qt::QueuedConnection);
                      },
                  .version = VARDENO_VERSION}) {
        // Done in the body, when the members the handler uses exist. The lambdas hold `this`, so a
        // Parts object must stay at one address; Program keeps it behind a unique_ptr.
        session.addObserver(events);
        session.onActivated = [this](const settings::Controls& controls) {
            events.start(controls);
            startWeb(controls);
        };
    }

    // The web view, when the settings turn it on; a refusal is said and recording goes on.
    void startWeb(const settings::Controls& controls) {
        web::WebConfig config = web::ConfigFrom(controls);
        // Port 0 is the off switch, and no text is posted for it.
        if (config.port == 0) {
            return;
        }
        // Taken before the config is moved into the view, since its contents cannot be relied on
        // afterwards.
        const std::string address = web::LocalAddress(config);
        try {
            web = std::make_unique<web::WebView>(
                web::WebViewParts{.config = std::move(config),
                                  .version = VARDENO_VERSION,
                                  .wall = wall,
                                  .destination = [this] { return session.state().Dest_Folder; },
                                  .tickTime = [this] { return session.lastTick(); },
                                  .uploads = &session.state().uploads()});
        } catch (const std::exception& e) {
            texts.post(TextPost::Kind::WebError, std::string("not started: ") + e.what());
            return;
        }
        // Reached only when the view was constructed; after a throw the session gets no new
        // observer.
        session.addObserver(*web);
        session.addPictureObserver(*web);
        texts.post(TextPost::Kind::Web, "serving the live view at " + address);
        texts.post(TextPost::Kind::WebAddress, address);
    }

    std::string App_Dir;
    std::optional<util::FileLock> lock;  // held until everything else is gone
    TextPost texts;
    util::SystemTickClock ticks;
    util::SystemWallClock wall;
    std::unique_ptr<settings::SecretProtector> protector;
    std::string spec;
    // The wrapper stays in place while switchSource replaces the frame source inside it, so the
    // session need not be rebuilt.
    frame::SwitchableSource source;
    app::Session session;  // its worker's thread is joined after the events' threads
    // Belongs to the thread that builds Parts, which is where SetRecordMode then runs. Its place
    // matters: it goes after `events`, which posts to it, and before `session`, so queued calls
    // are dropped while the session still exists.
    QObject uiThread;      // what the MQTT side's commands are posted to
    events::EventsOut events;
    // After the session: it stops before the session it watches goes.
    std::unique_ptr<web::WebView> web;
};

std::string SourcesListing() {
    const auto cameras = capture::ListCameras();
    if (cameras.empty()) {
        return "no cameras found (--source test gives a test pattern)\n";
    }
    // Each line carries its own newline, so the caller prints the text as it is.
    std::string listing;
    for (const auto& camera : cameras) {
        listing += capture::CameraLine(camera) + "\n";
    }
    return listing;
}

Program::Program(const Options& options) {
    // Checked before Parts exists, so a rejected --source throws without the settings folder being
    // locked. A camera from the settings skips this check.
    if (options.sourceGiven) {
        capture::CheckSourceSpec(options.source.toStdString());
    }
    parts_ = std::make_unique<Parts>(options);
}

// Defaulted here because deleting Parts needs its complete type, which the header only declares.
Program::~Program() = default;

const std::string& Program::appDir() const {
    return parts_->App_Dir;
}

const std::string& Program::sourceSpec() const {
    return parts_->spec;
}

void Program::switchSource(const std::string& spec) {
    capture::CheckSourceSpec(spec);
    // The new source is made before replace() runs and the spec is stored last, so a throw from
    // the check or from MakeFrameSource leaves both the old source and its spec in use.
    parts_->source.replace(capture::MakeFrameSource(spec));
    parts_->spec = spec;
}

// This reference and the one from texts() point into Parts, so their users must be gone before the
// Program is.
app::Session& Program::session() {
    return parts_->session;
}
TextPost& Program::texts() {
    return parts_->texts;
}

}  // namespace vardeno::program
