#include "app/Recorder.h"

namespace vardeno::app {

Recorder::Recorder(capture::FrameSource& source, upload::UploadStarter& upload,
                   util::TickClock& ticks, util::WallClock& wall,
                   settings::SecretProtector& protector)
    : source_(source), upload_(upload), ticks_(ticks), wall_(wall), protector_(protector) {}

}  // namespace vardeno::app
