#pragma once
// What events out publishes, as text: the topics under the configured one, the
// event and state JSON, Home Assistant's discovery configs, and the set/mode
// command read back.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/RecordMode.h"
#include "app/SessionObserver.h"

namespace vardeno::events {

// A JSON string literal, quotes included.
std::string JsonString(std::string_view text);

// {"number":3,"folder":"...","start":"...","end":null,"files":0}
std::string EventJson(const app::MotionEvent& event);

// The recorder's state for <Topic>/state.
struct StateInputs {
    app::RecordMode mode = app::RecordMode::Off;
    app::StatusView status;
    std::string faultText;  // what the current fault was told with
};
std::string StateJson(const StateInputs& state);
// The parts whose change is published at once; the others wait for the minute.
std::string StateKey(const StateInputs& state);

const char* ModeName(app::RecordMode mode);
// "off", "continuous", "motion" (case and blanks around them aside); none otherwise.
std::optional<app::RecordMode> ParseMode(std::string_view payload);

// The topic with every character a Home Assistant node or object id cannot hold as "_":
// "vardeno/cam-1" gives "vardeno_cam-1".
std::string NodeId(std::string_view topic);

// (topic, retained JSON config) for the motion binary sensor, the snapshot camera,
// the problem binary sensor and the backlog sensor.
std::vector<std::pair<std::string, std::string>> DiscoveryConfigs(std::string_view topic,
                                                                  std::string_view version);

}  // namespace vardeno::events
