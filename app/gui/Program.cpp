/*
 * Checks the source text, then builds the program's long-lived parts inside one struct and hands
 * out references to them, valid as long as the Program lives. The order of the struct's members is
 * the order of the start, and its reverse is the order of the shutdown. The recorder is built with
 * a forwarding starter, which gets its target once the worker exists.
 */
#include "Program.h"

#include <optional>
#include <stdexcept>

#include "WorkerSide.h"
#include "capture/GstFrameSource.h"
#include "capture/SourceSpec.h"
#include "settings/AppDir.h"
#include "settings/Settings.h"
#include "util/Clock.h"

namespace vardeno::gui {
namespace {

// The recorder needs a starter when it is built; the worker needs the recorder's
// state when it is built. This breaks the circle.
class ForwardingStarter final : public upload::UploadStarter {
  public:
    upload::UploadStarter* target = nullptr;
    void Start() override {
        // A Start that comes before the worker is built is dropped.
        if (target != nullptr) {
            target->Start();
        }
    }
};

std::optional<std::string> ConfigDir(const Options& options) {
    if (options.configDir.isEmpty()) {
        return std::nullopt;
    }
    return options.configDir.toStdString();
}

}  // namespace

// Members are built in the order of their declaration, whatever the initialiser list says. The
// recorder takes source, starter, ticks, wall and protector, and the worker takes the recorder's
// state, texts and App_Dir, so each has to stand below what it uses.
struct Program::Parts {
    explicit Parts(const Options& options)
        : App_Dir(settings::ResolveAppDir(ConfigDir(options))),
          protector(
              settings::PlatformSecretProtector(settings::SecretKeyFolder(ConfigDir(options)))),
          source(capture::MakeFrameSource(options.source.toStdString())),
          recorder(*source, starter, ticks, wall, *protector),
          upload(recorder.state(), texts, App_Dir) {
        starter.target = &upload;
    }

    std::string App_Dir;
    TextPost texts;
    util::SystemTickClock ticks;
    util::SystemWallClock wall;
    std::unique_ptr<settings::SecretProtector> protector;
    std::unique_ptr<frame::FrameSource> source;
    ForwardingStarter starter;
    app::Recorder recorder;
    WorkerSide upload;  // last: its thread is joined first, while the state still exists
};

Program::Program(const Options& options) {
    // Runs before any part exists, so that a throw here leaves no worker thread behind.
    capture::CheckSourceSpec(options.source.toStdString());
    parts_ = std::make_unique<Parts>(options);
}

// Defined here because unique_ptr can only delete Parts where the struct is complete.
Program::~Program() = default;

app::Recorder& Program::recorder() {
    return parts_->recorder;
}
UploadSide& Program::upload() {
    return parts_->upload;
}
TextPost& Program::texts() {
    return parts_->texts;
}
const std::string& Program::appDir() const {
    return parts_->App_Dir;
}

}  // namespace vardeno::gui
