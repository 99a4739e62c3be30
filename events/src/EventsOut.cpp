/*
 * Passes the recorder's events on to two optional outputs, the command hooks and the MQTT
 * publisher, each built by start() only if the settings turn it on. An output that is off is a
 * null pointer, which the observer calls skip. With both on, the hooks are told first.
 */
#include "events/EventsOut.h"

#include "util/Text.h"

namespace vardeno::events {

// Filled by position: the order must follow HookSettings' fields, since two swapped command lines
// would still compile and run at the wrong moment.
HookSettings HookSettingsOf(const settings::Controls& c) {
    return {c.On_Event_Start, c.On_Event_End, c.On_File, c.On_Fault};
}

MqttSettings MqttSettingsOf(const settings::Controls& c, std::string version) {
    return {.host = c.MQTT_Host,
            .port = util::NumericEditValue(c.MQTT_Port),
            .tls = c.MQTT_TLS,
            .caFile = c.MQTT_CA_File,
            .user = c.MQTT_User,
            .password = c.MQTT_Password,
            .topic = c.MQTT_Topic,
            .discovery = c.MQTT_Discovery,
            .version = std::move(version)};
}

void EventsOut::start(const settings::Controls& controls) {
    // Once an output exists a further call changes nothing, so changed settings do not reach it.
    if (hooks_ || mqtt_) {
        return;
    }
    const HookSettings hooks = HookSettingsOf(controls);
    if (hooks.any()) {
        hooks_ = std::make_unique<Hooks>(hooks, parts_.log, parts_.hookLimits);
    }
    MqttSettings mqtt = MqttSettingsOf(controls, parts_.version);
    if (!mqtt.host.empty()) {
        // A topic to publish under may hold no wildcard, nor be empty.
        if (mqtt.topic.empty() || mqtt.topic.find_first_of("+#") != std::string::npos) {
            if (parts_.log) {
                parts_.log(LogLevel::Warning, "mqtt",
                           "off: the [mqtt] Topic \"" + util::EscapeControls(mqtt.topic) +
                               "\" is empty or holds + or #");
            }
            // Only MQTT stays off here: hooks built above keep running.
            return;
        }
        mqtt_ = std::make_unique<MqttOut>(std::move(mqtt), parts_.log, parts_.mode, parts_.setMode,
                                          parts_.mqttTiming);
    }
}

void EventsOut::fileNamed(const app::NamedFile& file) {
    if (hooks_) {
        hooks_->fileNamed(file);
    }
    if (mqtt_) {
        mqtt_->fileNamed(file);
    }
}

void EventsOut::eventStarted(const app::MotionEvent& event) {
    if (hooks_) {
        hooks_->eventStarted(event);
    }
    if (mqtt_) {
        mqtt_->eventStarted(event);
    }
}

void EventsOut::eventEnded(const app::MotionEvent& event) {
    if (hooks_) {
        hooks_->eventEnded(event);
    }
    if (mqtt_) {
        mqtt_->eventEnded(event);
    }
}

// Status goes to MQTT alone; no hook is tied to it.
void EventsOut::statusChanged(const app::StatusView& status) {
    if (mqtt_) {
        mqtt_->statusChanged(status);
    }
}

void EventsOut::faultChanged(app::Fault fault, const std::string& text) {
    if (hooks_) {
        hooks_->faultChanged(fault, text);
    }
    if (mqtt_) {
        mqtt_->faultChanged(fault, text);
    }
}

}  // namespace vardeno::events
