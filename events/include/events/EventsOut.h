#pragma once
// Events out as the program builds it: the hooks and the MQTT side, each made only
// when the settings ask for it, observing the Session. Runs on the UI thread.

#include <functional>
#include <memory>
#include <string>

#include "app/RecordMode.h"
#include "app/SessionObserver.h"
#include "events/HookRunner.h"
#include "events/Hooks.h"
#include "events/Log.h"
#include "events/Mqtt.h"
#include "settings/Controls.h"

namespace vardeno::events {

struct EventsParts {
    LogSink log;
    std::function<app::RecordMode()> mode;         // read on the UI thread
    std::function<void(app::RecordMode)> setMode;  // called on the MQTT thread
    std::string version;
    HookLimits hookLimits{};
    MqttTiming mqttTiming{};
};

HookSettings HookSettingsOf(const settings::Controls& controls);
MqttSettings MqttSettingsOf(const settings::Controls& controls, std::string version);

class EventsOut final : public app::SessionObserver {
  public:
    explicit EventsOut(EventsParts parts) : parts_(std::move(parts)) {}
    // With the settings as the activation loaded them; once.
    void start(const settings::Controls& controls);

    void fileNamed(const app::NamedFile& file) override;
    void eventStarted(const app::MotionEvent& event) override;
    void eventEnded(const app::MotionEvent& event) override;
    void statusChanged(const app::StatusView& status) override;
    void faultChanged(app::Fault fault, const std::string& text) override;

  private:
    EventsParts parts_;
    std::unique_ptr<Hooks> hooks_;
    std::unique_ptr<MqttOut> mqtt_;
};

}  // namespace vardeno::events
