/*
 * Builds the texts the MQTT side sends and reads its one command. The JSON is put together by
 * hand, with JsonString() quoting the variable text. StateJson() gives the full state, while
 * StateKey() condenses it to the parts whose change is worth sending at once. DiscoveryConfigs()
 * describes the topics to Home Assistant, and its templates read the "faults" and "backlog" fields
 * that StateJson() writes, so these names must change together.
 */
#include "events/MqttPayloads.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "events/IsoTime.h"

namespace vardeno::events {
namespace {

// None gives an empty key, which StateKey() relies on; StateJson() does not ask for it.
const char* FaultKey(app::Fault fault) {
    switch (fault) {
        case app::Fault::CameraLost:
            return "camera_lost";
        case app::Fault::SavesFailing:
            return "saves_failing";
        case app::Fault::TickFailing:
            return "tick_failing";
        case app::Fault::DiskNearlyFull:
            return "disk_nearly_full";
        case app::Fault::UploadsFailing:
            return "uploads_failing";
        case app::Fault::None:
            break;
    }
    return "";
}

std::string Number(double value) {
    // JSON has no way to write NaN or infinity.
    if (!std::isfinite(value)) {
        return "null";
    }
    char text[32];
    // Two decimals also keep tiny movements from changing the state text: 0.121 and 0.124 both
    // give 0.12.
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::int64_t TotalWaiting(const app::StatusView& status) {
    std::int64_t total = 0;
    for (const auto& [target, waiting] : status.waitingPerTarget) {
        total += waiting;
    }
    return total;
}

}  // namespace

// Returns the text with its quotes. Bytes from 0x80 up pass unchanged, so UTF-8 stays as it is.
std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // char may be signed; without the cast bytes from 0x80 up would be negative and be taken
        // for control characters.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// Serves both the start and the end of an event; "end" is null while it is still running.
std::string EventJson(const app::MotionEvent& event) {
    return "{\"number\":" + std::to_string(event.number) +
           ",\"folder\":" + JsonString(event.folder) +
           ",\"start\":" + JsonString(IsoTime(event.start)) +
           ",\"end\":" + (event.end ? JsonString(IsoTime(*event.end)) : std::string("null")) +
           ",\"files\":" + std::to_string(event.files) + "}";
}

const char* ModeName(app::RecordMode mode) {
    switch (mode) {
        case app::RecordMode::Continuous:
            return "continuous";
        case app::RecordMode::Motion:
            return "motion";
        case app::RecordMode::Off:
            break;
    }
    return "off";
}

// Ignores case and surrounding white space, so " Motion\n" gives Motion. An empty or unknown word
// gives nullopt.
std::optional<app::RecordMode> ParseMode(std::string_view payload) {
    // The casts matter: isspace and tolower are undefined for negative values other than EOF.
    while (!payload.empty() && std::isspace(static_cast<unsigned char>(payload.front())) != 0) {
        payload.remove_prefix(1);
    }
    while (!payload.empty() && std::isspace(static_cast<unsigned char>(payload.back())) != 0) {
        payload.remove_suffix(1);
    }
    std::string lower;
    for (const char c : payload) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Comparing with ModeName() keeps the words accepted the same as the words published.
    for (const app::RecordMode mode :
         {app::RecordMode::Off, app::RecordMode::Continuous, app::RecordMode::Motion}) {
        if (lower == ModeName(mode)) {
            return mode;
        }
    }
    return std::nullopt;
}

std::string StateJson(const StateInputs& state) {
    const app::StatusView& s = state.status;
    std::string json =
        "{\"mode\":" + JsonString(ModeName(state.mode)) +
        ",\"recording\":" + (s.health.activity == app::Activity::Recording ? "true" : "false") +
        ",\"change\":" + (s.change ? Number(*s.change) : std::string("null")) + ",\"faults\":[";
    // "faults" is a list with one entry or none; the empty list is what the "problem" template
    // reads as OFF.
    if (s.health.fault != app::Fault::None) {
        json += "{\"fault\":" + JsonString(FaultKey(s.health.fault)) + ",\"text\":" +
                JsonString(state.faultText.empty() ? app::FaultWords(s.health.fault)
                                                   : state.faultText) +
                ",\"since\":" + JsonString(IsoTime(s.health.faultSince)) + "}";
    }
    json += "],\"waiting\":{";
    bool first = true;
    for (const auto& [target, waiting] : s.waitingPerTarget) {
        json += (first ? "" : ",") + JsonString(target) + ":" + std::to_string(waiting);
        first = false;
    }
    json += "},\"backlog\":" + std::to_string(TotalWaiting(s));
    json +=
        ",\"free_bytes\":" + (s.freeBytes ? std::to_string(*s.freeBytes) : std::string("null")) +
        "}";
    return json;
}

// Leaves out the change figure, the free bytes and the exact counts, which move all the time. A
// backlog going from 3 to 5 keeps the key, from 0 to 1 changes it. The fault's start time is in
// it, so the same fault coming back counts as new.
std::string StateKey(const StateInputs& state) {
    const app::StatusView& s = state.status;
    return std::string(ModeName(state.mode)) +
           (s.health.activity == app::Activity::Recording ? "/rec/" : "/idle/") +
           FaultKey(s.health.fault) + IsoTime(s.health.faultSince) +
           (TotalWaiting(s) > 0 ? "/waiting" : "/none");
}

// Replaces everything but letters, digits, "_" and "-": "home/cam 1" becomes "home_cam_1".
// Different topics can meet in one id, as "a/b" and "a_b" do.
std::string NodeId(std::string_view topic) {
    std::string id;
    for (const char c : topic) {
        const bool kept = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
        id += kept ? c : '_';
    }
    return id;
}

std::vector<std::pair<std::string, std::string>> DiscoveryConfigs(std::string_view topic,
                                                                  std::string_view version) {
    const std::string node = NodeId(topic);
    const std::string t(topic);
    // The shared tail of every config. It begins with a comma and its last two braces close the
    // device and the whole object, so a body must have neither a leading nor a trailing comma.
    const std::string common =
        ",\"availability_topic\":" + JsonString(t + "/availability") +
        ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\"" +
        ",\"device\":{\"identifiers\":[" + JsonString(node) +
        "],\"name\":" + JsonString("Vardeno " + t) +
        ",\"manufacturer\":\"Vardeno\",\"model\":\"Vardeno recorder\"" +
        ",\"sw_version\":" + JsonString(version) + "}}";
    // For topic "cam" and object "motion" this gives homeassistant/binary_sensor/cam/motion/config
    // with the unique id "cam_motion". Object names must differ from one another, or two entries
    // would share an id.
    const auto config = [&](const char* component, const char* object, const std::string& body) {
        return std::pair<std::string, std::string>{
            std::string("homeassistant/") + component + "/" + node + "/" + object + "/config",
            "{\"unique_id\":" + JsonString(node + "_" + object) +
                ",\"object_id\":" + JsonString(node + "_" + object) + "," + body + common};
    };
    return {
        config("binary_sensor", "motion",
               "\"name\":\"Motion\",\"device_class\":\"motion\",\"state_topic\":" +
                   JsonString(t + "/motion") + ",\"payload_on\":\"ON\",\"payload_off\":\"OFF\""),
        config("camera", "snapshot",
               "\"name\":\"Snapshot\",\"topic\":" + JsonString(t + "/snapshot")),
        config("binary_sensor", "problem",
               "\"name\":\"Problem\",\"device_class\":\"problem\",\"state_topic\":" +
                   JsonString(t + "/state") +
                   ",\"value_template\":\"{{ 'ON' if value_json.faults else 'OFF' }}\"" +
                   ",\"json_attributes_topic\":" + JsonString(t + "/state")),
        config("sensor", "backlog",
               "\"name\":\"Upload backlog\",\"state_topic\":" + JsonString(t + "/state") +
                   ",\"value_template\":\"{{ value_json.backlog }}\"" +
                   ",\"unit_of_measurement\":\"files\",\"state_class\":\"measurement\"" +
                   ",\"icon\":\"mdi:upload-multiple\""),
    };
}

}  // namespace vardeno::events
