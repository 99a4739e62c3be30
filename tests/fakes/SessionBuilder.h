#pragma once
// SessionParts as the tests build them: the settings folder and the test's fakes
// first, then only what a test changes; the rest as the program has it.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/Session.h"

namespace vardeno::fakes {

// An upload side that does nothing, for sessions whose tests do not upload.
class NoUpload final : public app::UploadSide {
  public:
    void Start() override {}
    void ConnectionTest(app::ConnectionTestView&) override {}
    void CloseStep() override {}
};

class SessionBuilder {
  public:
    SessionBuilder(std::string App_Dir, frame::FrameSource& source, util::TickClock& ticks,
                   util::WallClock& wall, settings::SecretProtector& protector)
        : parts_{.App_Dir = std::move(App_Dir),
                 .source = source,
                 .ticks = ticks,
                 .wall = wall,
                 .protector = protector,
                 .uploadTexts = {},
                 .ftp = {}} {}

    // Replaces the upload worker.
    SessionBuilder&& upload(app::UploadSide& side) && {
        parts_.upload = &side;
        return std::move(*this);
    }
    SessionBuilder&& uploadTexts(upload::UploadCallbacks texts) && {
        parts_.uploadTexts = std::move(texts);
        return std::move(*this);
    }
    SessionBuilder&& freeSpace(
        std::function<std::optional<app::DiskSpace>(const std::string&)> probe) && {
        parts_.freeSpace = std::move(probe);
        return std::move(*this);
    }
    SessionBuilder&& housekeepingInterval(std::chrono::milliseconds interval) && {
        parts_.housekeepingInterval = interval;
        return std::move(*this);
    }
    // Recordings get their names in the tick that wrote them.
    SessionBuilder&& namedInTheTick() && {
        parts_.commit = {.onCallersThread = true};
        return std::move(*this);
    }

    app::SessionParts build() && { return std::move(parts_); }

  private:
    app::SessionParts parts_;
};

}  // namespace vardeno::fakes
