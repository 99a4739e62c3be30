#pragma once
// Publishes the recorder to an MQTT broker, on a thread of its own (libmosquitto):
// <Topic>/availability ("online", and "offline" as the will, retained), /motion
// (ON/OFF, retained), /event (JSON at each event's start and end), /state (JSON,
// retained: on every change of mode, recording, fault or whether files wait, and the
// rest at most once a minute), /snapshot (the JPEG of each event's first picture,
// retained) and, with discovery on, Home Assistant's configs. Takes <Topic>/set/mode.
// Reconnects with a growing pause (2 s doubling to 60 s; 60 s after a refused
// login); on each connection the retained topics are published again and the event
// messages that could not go out are sent, unless older than 10 minutes. The
// observer calls run on the UI thread and only copy.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/RecordMode.h"
#include "app/SessionObserver.h"
#include "events/Log.h"
#include "events/MqttPayloads.h"

struct mosquitto;
struct mosquitto_message;

namespace vardeno::events {

struct MqttSettings {
    std::string host;  // empty: off
    int port = 0;      // 0: 1883, or 8883 with TLS
    bool tls = false;
    std::string caFile;  // empty: the system's authorities
    std::string user;
    std::string password;
    std::string topic;
    bool discovery = true;
    std::string version;  // the program's, for the discovery device
};

struct MqttTiming {
    std::chrono::milliseconds firstRetry{2000};
    std::chrono::milliseconds longestRetry{60000};
    std::chrono::milliseconds loginRetry{60000};
    std::chrono::milliseconds stateEvery{60000};
    std::chrono::milliseconds eventsKept{600000};
    std::size_t setModeMax = 64;  // bytes; a longer set/mode message is refused
    // A broker that takes the connection but never answers (or a host that drops it).
    std::chrono::milliseconds connectWait{15000};
};

class MqttOut final : public app::SessionObserver {
  public:
    // `mode` is read on the UI thread with each status; `setMode` is called on the MQTT
    // thread for each set/mode command that reads well, and must hand it to the UI thread.
    MqttOut(MqttSettings settings, LogSink log, std::function<app::RecordMode()> mode,
            std::function<void(app::RecordMode)> setMode, MqttTiming timing = {});
    // Publishes "offline", disconnects and joins (a few seconds at most).
    ~MqttOut() override;
    MqttOut(const MqttOut&) = delete;
    MqttOut& operator=(const MqttOut&) = delete;

    void fileNamed(const app::NamedFile& file) override;
    void eventStarted(const app::MotionEvent& event) override;
    void eventEnded(const app::MotionEvent& event) override;
    void statusChanged(const app::StatusView& status) override;
    void faultChanged(app::Fault fault, const std::string& text) override;

  private:
    enum class Phase { Waiting, Connecting, Connected };
    struct Message {
        std::string topic;
        std::string payload;
        std::chrono::steady_clock::time_point queued;
        std::optional<int> mid;  // handed to the library on this connection, not yet acknowledged
        std::uint64_t serial = 0;
    };
    struct MosquittoFree {
        void operator()(mosquitto* m) const noexcept;
    };

    void queueEvent(const app::MotionEvent& event);
    void loop() noexcept;
    void setPhase(Phase phase);
    // A new attempt: the host's address families, each in turn until one answers.
    void connect();
    void connectFamily();
    // This family had no broker: the next one, or the attempt has failed.
    void familyFailed(const std::string& reason);
    // A connection accepted: the subscription, and everything retained published again.
    void connected();
    void failed(const std::string& reason, bool lost);
    void publishDue(bool all);
    void publish(const std::string& topic, const std::string& payload, bool retain,
                 int* mid = nullptr);
    void tell(LogLevel level, const std::string& text);
    std::string where() const;

    static void onConnect(mosquitto* m, void* self, int rc);
    static void onDisconnect(mosquitto* m, void* self, int rc);
    static void onPublish(mosquitto* m, void* self, int mid);
    static void onMessage(mosquitto* m, void* self, const mosquitto_message* message);
    static void onLog(mosquitto* m, void* self, int level, const char* text);

    MqttSettings settings_;
    MqttTiming timing_;
    LogSink log_;
    std::function<app::RecordMode()> mode_;
    std::function<void(app::RecordMode)> setMode_;

    // Shared with the UI thread.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::optional<StateInputs> state_;
    bool motion_ = false;
    bool motionDirty_ = true;
    std::deque<Message> events_;
    std::uint64_t lastSerial_ = 0;
    std::size_t expired_ = 0;                  // dropped for their age, not yet said
    std::optional<std::string> snapshotPath_;  // to read and publish
    // The events under way whose first picture is awaited, as (number, folder).
    std::vector<std::pair<std::int32_t, std::string>> awaitingSnapshot_;
    std::int32_t openEvents_ = 0;

    // The MQTT thread's own.
    std::unique_ptr<mosquitto, MosquittoFree> client_;
    Phase phase_ = Phase::Waiting;
    std::chrono::steady_clock::time_point retryAt_;
    std::chrono::steady_clock::time_point connectStarted_;
    std::chrono::milliseconds retryDelay_;
    std::uint64_t failures_ = 0;  // since the last connection
    bool loginRefusedTold_ = false;
    bool refused_ = false;  // the broker refused this connection
    int refusedCode_ = 0;
    bool lost_ = false;          // the connection ended
    bool connectedNow_ = false;  // accepted in the last loop, not yet published to
    std::string lastError_;      // the library's last error line
    std::vector<int> families_;  // of the host's addresses, in the resolver's order
    std::size_t family_ = 0;     // the one being tried
    std::string familyReasons_;  // why the ones before it failed
    bool nextFamily_ = false;    // the next family is due, in the same attempt
    std::string snapshot_;       // the last one published, again at each connection
    std::string publishedState_;
    std::string publishedKey_;
    std::chrono::steady_clock::time_point stateAt_;
    std::thread thread_;  // last: started once the rest is built
};

}  // namespace vardeno::events
