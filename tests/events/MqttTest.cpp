// The MQTT side against a real mosquitto broker, mosquitto_sub as the client: what is
// published and retained, TLS with a verified certificate, a refused login, a broker
// that goes away, never answers or refuses the connection, the set/mode commands good
// and bad; and the real program, from a motion event made by the test to its will after
// SIGKILL.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <chrono>
#include <mutex>

#include "LogLines.h"
#include "MqttSupport.h"
#include "events/Mqtt.h"
#include "fakes/TempFolder.h"

namespace vardeno::events {
namespace {

using namespace mqtttest;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using TempDir = fakes::TempFolder;

// Text that is not a JSON object gives an empty object, whose fields read as empty or zero, so a
// bad payload shows up as a failed comparison and not as a crash.
QJsonObject Json(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

MqttSettings Plain(const Broker& broker, std::string topic) {
    return {.host = "127.0.0.1",
            .port = broker.port(),
            .tls = false,
            .caFile = {},
            .user = {},
            .password = {},
            .topic = std::move(topic),
            .discovery = true,
            .version = "0.1.0"};
}

// Retries are short to keep the tests quick, while the state interval and the time events are kept
// are so long that neither runs out in a test that does not set its own.
const MqttTiming kQuick{.firstRetry = 100ms,
                        .longestRetry = 400ms,
                        .loginRetry = 300ms,
                        .stateEvery = 60000ms,
                        .eventsKept = 600000ms,
                        .setModeMax = 64,
                        .connectWait = 1000ms};

TEST(Mqtt, PublishesWhatHomeAssistantReads) {
    TempDir dir;
    Broker broker(dir / "broker");
    // The snapshot topic is filtered out with -T, since its picture bytes would break up the lines
    // that this file is read by.
    Subscriber sub(broker, dir / "sub",
                   {"-v", "-t", "cam/one/#", "-T", "cam/one/snapshot", "-t", "homeassistant/#"});
    // With -N no line end is added and with -C 1 the program stops after one message, so the file
    // holds the picture's bytes and nothing else.
    Subscriber snapshot(broker, dir / "snapshot", {"-N", "-C", "1", "-t", "cam/one/snapshot"});
    // Both must be subscribed before anything is published, or messages that are not retained
    // would be missed.
    ASSERT_TRUE(broker.subscribed(2));
    // Any bytes will do: the picture has to arrive unchanged, not to be a valid image.
    const std::string picture = upload::ftptest::PatternBytes(20000, 7);
    WriteFile(dir / "D0002/I_1.jpg", picture);
    LogLines log;
    const app::MotionEvent started{.number = 2,
                                   .folder = dir / "D0002/",
                                   .start = {2026, 12, 22, 16, 50, 44},
                                   .end = std::nullopt,
                                   .files = 0};
    {
        MqttOut mqtt(
            Plain(broker, "cam/one"), log.sink(), [] { return app::RecordMode::Motion; }, nullptr,
            kQuick);
        app::StatusView status;
        status.health.activity = app::Activity::Armed;
        status.change = 1.5;
        status.waitingPerTarget = {{"ftp", 3}};
        status.freeBytes = 1234567;
        mqtt.statusChanged(status);
        ASSERT_TRUE(WaitUntil([&] { return sub.has("cam/one/availability online"); }));
        ASSERT_TRUE(WaitUntil([&] { return !sub.last("cam/one/state").empty(); }));

        mqtt.eventStarted(started);
        mqtt.fileNamed({.path = started.folder + "I_1.jpg",
                        .event = 2,
                        .eventFolder = started.folder,
                        .time = started.start});
        ASSERT_TRUE(WaitUntil([&] { return sub.has("cam/one/motion ON"); }));
        // The file can be read while it is still being written, so the wait is for the full size
        // and the bytes are compared after it.
        ASSERT_TRUE(WaitUntil([&] { return snapshot.bytes().size() == picture.size(); }));
        EXPECT_EQ(picture, snapshot.bytes());

        app::MotionEvent ended = started;
        ended.end = util::LocalDateTime{2026, 12, 22, 16, 51, 5};
        ended.files = 5;
        mqtt.eventEnded(ended);
        ASSERT_TRUE(WaitUntil([&] { return sub.has("cam/one/motion OFF"); }));
    }
    // The block's end destroyed `mqtt`, and that close is what tells the subscribers that it is
    // offline.
    ASSERT_TRUE(WaitUntil([&] { return sub.has("cam/one/availability offline"); }));

    std::vector<QJsonObject> events;
    for (const std::string& line : sub.lines()) {
        if (line.starts_with("cam/one/event ")) {
            // 14 is the length of "cam/one/event " with its blank, so what is left is the JSON.
            events.push_back(Json(line.substr(14)));
        }
    }
    // One message from the start of the event, with a null end and 0 files, and one from its end,
    // with the end time and 5 files.
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(2, events[0]["number"].toInt());
    EXPECT_EQ(QString::fromStdString(started.folder), events[0]["folder"].toString());
    EXPECT_TRUE(events[0]["start"].toString().startsWith("2026-12-22T16:50:44"));
    EXPECT_TRUE(events[0]["end"].isNull());
    EXPECT_EQ(0, events[0]["files"].toInt());
    EXPECT_TRUE(events[1]["end"].toString().startsWith("2026-12-22T16:51:05"));
    EXPECT_EQ(5, events[1]["files"].toInt());

    const QJsonObject state = Json(sub.last("cam/one/state"));
    EXPECT_EQ("motion", state["mode"].toString());
    // Armed is not Recording, so the flag is false although the mode is motion.
    EXPECT_FALSE(state["recording"].toBool());
    EXPECT_DOUBLE_EQ(1.5, state["change"].toDouble());
    EXPECT_TRUE(state["faults"].toArray().isEmpty());
    EXPECT_EQ(3, state["waiting"].toObject()["ftp"].toInt());
    // The backlog is the number over all targets; with ftp as the only one, both values are 3.
    EXPECT_EQ(3, state["backlog"].toInt());
    EXPECT_EQ(1234567, state["free_bytes"].toInteger());

    // Each config has what Home Assistant's MQTT discovery requires of its kind.
    struct Config {
        const char* topic;
        // The camera's config names its topic under "topic", the other kinds under "state_topic".
        const char* stateKey;  // the topic the entity reads
        const char* stateTopic;
        // Empty where the config has no device class: a missing key also reads as an empty string,
        // so one comparison covers both cases.
        const char* deviceClass;
    };
    const Config configs[] = {
        {"homeassistant/binary_sensor/cam_one/motion/config", "state_topic", "cam/one/motion",
         "motion"},
        {"homeassistant/camera/cam_one/snapshot/config", "topic", "cam/one/snapshot", ""},
        {"homeassistant/binary_sensor/cam_one/problem/config", "state_topic", "cam/one/state",
         "problem"},
        {"homeassistant/sensor/cam_one/backlog/config", "state_topic", "cam/one/state", ""},
    };
    for (const Config& c : configs) {
        const std::string text = sub.last(c.topic);
        ASSERT_FALSE(text.empty()) << c.topic;
        QJsonParseError error{};
        const QJsonObject config =
            QJsonDocument::fromJson(QByteArray::fromStdString(text), &error).object();
        ASSERT_EQ(QJsonParseError::NoError, error.error) << text;
        // The topic in the config must be the very one published to, or the entity would never get
        // a value.
        EXPECT_EQ(c.stateTopic, config[c.stateKey].toString().toStdString()) << c.topic;
        EXPECT_FALSE(config["unique_id"].toString().isEmpty()) << c.topic;
        EXPECT_FALSE(config["name"].toString().isEmpty()) << c.topic;
        EXPECT_EQ("cam/one/availability", config["availability_topic"].toString()) << c.topic;
        // The slash of cam/one has become an underscore in the identifier, as it has in the config
        // topics.
        EXPECT_EQ("cam_one", config["device"].toObject()["identifiers"].toArray()[0].toString());
        EXPECT_EQ(c.deviceClass, config["device_class"].toString().toStdString()) << c.topic;
    }
    // Has to be the same word that went out on cam/one/motion above.
    EXPECT_EQ("ON",
              Json(sub.last("homeassistant/binary_sensor/cam_one/motion/config"))["payload_on"]
                  .toString());
    // This sensor reads the state topic, which carries a whole JSON object, so it needs a template
    // to pick out its number.
    EXPECT_FALSE(Json(sub.last("homeassistant/sensor/cam_one/backlog/config"))["value_template"]
                     .toString()
                     .isEmpty());
}

// The mode, recording, the fault and whether files wait go out at once; the change
// value and the like at most once in `stateEvery`.
TEST(Mqtt, TheStateGoesOutOnEveryChangeAndTheRestAtMostOnceInAWhile) {
    TempDir dir;
    Broker broker(dir / "broker");
    Subscriber sub(broker, dir / "sub", {"-v", "-t", "cam/state/state"});
    ASSERT_TRUE(broker.subscribed(1));
    LogLines log;
    // Atomic, because the function that reads it may be called from another thread while the test
    // changes it.
    std::atomic<app::RecordMode> mode = app::RecordMode::Motion;
    MqttTiming timing = kQuick;
    timing.stateEvery = 3000ms;
    MqttOut mqtt(
        Plain(broker, "cam/state"), log.sink(), [&] { return mode.load(); }, nullptr, timing);
    app::StatusView status;
    status.change = 1.0;
    mqtt.statusChanged(status);
    // Takes the topic and its blank off each line, so the list has the published states in the
    // order they came.
    const auto states = [&] {
        std::vector<QJsonObject> all;
        for (const std::string& line : sub.lines()) {
            all.push_back(Json(line.substr(std::string("cam/state/state ").size())));
        }
        return all;
    };
    ASSERT_TRUE(WaitUntil([&] { return states().size() == 1; }));
    // Taken once the first state has arrived. The change to 2.0 then waits, and the new mode and
    // activity about 0.5 s later send the second state at once, well before 2.5 s.
    const auto start = std::chrono::steady_clock::now();
    status.change = 2.0;
    mqtt.statusChanged(status);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(1u, states().size());  // the change value alone waits
    mode = app::RecordMode::Continuous;
    status.health.activity = app::Activity::Recording;
    status.change = 3.0;
    mqtt.statusChanged(status);
    ASSERT_TRUE(WaitUntil([&] { return states().size() == 2; }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    EXPECT_EQ("continuous", states()[1]["mode"].toString().toStdString());
    // The second state carries the newest value, 3.0; the 2.0 that was waiting never goes out by
    // itself.
    EXPECT_DOUBLE_EQ(3.0, states()[1]["change"].toDouble());
    status.change = 4.0;
    mqtt.statusChanged(status);
    ASSERT_TRUE(WaitUntil([&] { return states().size() == 3; }));
    // The change to 4.0 is of the kind that waits, so its state may only follow 3 s after the one
    // before, which itself came after `start`.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3000ms);
    EXPECT_DOUBLE_EQ(4.0, states()[2]["change"].toDouble());
}

TEST(Mqtt, TlsWithAVerifiedCertificateAndAPasswordFile) {
    TempDir dir;
    Broker broker(dir / "broker", {.tls = true, .user = "cam", .password = "s3cret pass"});
    MqttSettings settings{.host = "localhost",
                          .port = broker.port(),
                          .tls = true,
                          .caFile = broker.ca(),
                          .user = "cam",
                          .password = "s3cret pass",
                          .topic = "cam/tls",
                          .discovery = false,
                          .version = "0.1.0"};
    {
        LogLines log;
        MqttOut mqtt(settings, log.sink(), nullptr, nullptr, kQuick);
        EXPECT_TRUE(
            log.waitFor("info mqtt connected to localhost:" + std::to_string(broker.port())))
            << broker.log();
    }
    {
        // The wrong password: said once, however often it is tried again.
        LogLines log;
        settings.password = "wrong";
        MqttOut mqtt(settings, log.sink(), nullptr, nullptr, kQuick);
        ASSERT_TRUE(log.waitFor("warning mqtt cannot log in to localhost:"));
        // With a login retry of 300 ms this leaves time for several more refused tries, and still
        // only one line may be logged.
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(1u, log.count("cannot log in"));
        EXPECT_THAT(log.lines(), Contains(HasSubstr("check User and Password in [mqtt]")));
    }
    {
        // Without the test's authority the broker's certificate is not trusted.
        LogLines log;
        settings.password = "s3cret pass";
        // The password is right again, so the missing authority is the only thing left that can
        // fail.
        settings.caFile.clear();
        MqttOut mqtt(settings, log.sink(), nullptr, nullptr, kQuick);
        ASSERT_TRUE(log.waitFor("warning mqtt cannot connect to localhost:"));
        EXPECT_THAT(log.lines(), Contains(HasSubstr("certificate verify failed")));
        // "cannot connect to" does not contain "connected to", so this counts successful
        // connections alone.
        EXPECT_EQ(0u, log.count("connected to"));
    }
}

TEST(Mqtt, ABrokerThatComesBackGetsTheStateAgainAndNoOldEvents) {
    TempDir dir;
    Broker broker(dir / "broker");
    LogLines log;
    MqttTiming timing = kQuick;
    // Short enough for an event to grow too old within the test; the second half below waits 2 s.
    timing.eventsKept = 1500ms;
    MqttOut mqtt(
        Plain(broker, "cam/back"), log.sink(), [] { return app::RecordMode::Continuous; }, nullptr,
        timing);
    app::StatusView status;
    status.health.activity = app::Activity::Recording;
    mqtt.statusChanged(status);
    ASSERT_TRUE(log.waitFor("connected to"));

    broker.stop();
    ASSERT_TRUE(log.waitFor("warning mqtt lost the connection to 127.0.0.1:"));
    // Told while the broker is down, so the motion state has to be remembered and sent after the
    // new connection.
    mqtt.eventStarted({.number = 7, .folder = "/rec/D0007/", .start = {}, .end = {}, .files = 0});
    broker.start();
    // It may subscribe before or after `mqtt` is back. Either way works, because the messages
    // waited for below are retained.
    Subscriber sub(broker, dir / "sub", {"-v", "-t", "cam/back/#"});
    ASSERT_TRUE(log.waitFor("connected to 127.0.0.1:" + std::to_string(broker.port()) + " again"));
    // The broker kept nothing (no persistence): what is retained came again.
    ASSERT_TRUE(WaitUntil([&] { return sub.has("cam/back/availability online"); }));
    ASSERT_TRUE(WaitUntil([&] { return !sub.last("cam/back/state").empty(); }));
    EXPECT_EQ("continuous", Json(sub.last("cam/back/state"))["mode"].toString().toStdString());
    ASSERT_TRUE(WaitUntil([&] { return sub.has("cam/back/motion ON"); }));

    // An event that waited longer than it is kept is dropped, and said so.
    broker.stop();
    ASSERT_TRUE(log.waitFor("lost the connection"));
    mqtt.eventEnded({.number = 7, .folder = "/rec/D0007/", .start = {}, .end = {}, .files = 3});
    // Longer than the 1.5 s events are kept, so the end event is too old when the broker returns.
    // The motion state has no such limit and must still turn OFF.
    std::this_thread::sleep_for(2s);
    broker.start();
    Subscriber later(broker, dir / "later", {"-v", "-t", "cam/back/#"});
    ASSERT_TRUE(WaitUntil([&] { return later.has("cam/back/motion OFF"); }));
    ASSERT_TRUE(log.waitFor("event messages older than"));
    // Gives an event message that should not come the time to arrive before the lines are checked
    // for it.
    std::this_thread::sleep_for(300ms);
    for (const std::string& line : later.lines()) {
        EXPECT_FALSE(line.starts_with("cam/back/event ")) << line;
    }
}

// A port that takes connections and never says a word: given up after the wait, and
// tried again, said once.
TEST(Mqtt, ABrokerThatNeverAnswersIsGivenUpAndTriedAgain) {
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    const std::uint16_t port = FreePort();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ASSERT_EQ(0, ::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address));
    // Nothing ever calls accept: the kernel completes the connections by itself and keeps them in
    // the backlog, so the client gets connected and then waits for an answer in vain. The 16
    // places leave room for its repeated tries.
    ASSERT_EQ(0, ::listen(silent, 16));
    LogLines log;
    {
        MqttSettings settings{};
        settings.host = "127.0.0.1";
        settings.port = port;
        settings.topic = "cam/silent";
        MqttOut mqtt(settings, log.sink(), nullptr, nullptr, kQuick);
        // The 1 s is `connectWait` from kQuick.
        EXPECT_TRUE(log.waitFor("warning mqtt cannot connect to 127.0.0.1:" + std::to_string(port) +
                                ": no answer within 1 s"));
        // Time for further tries of about one second each, none of which may be logged again.
        std::this_thread::sleep_for(2500ms);
    }
    ::close(silent);
    EXPECT_EQ(1u, log.count("cannot connect"));
}

// Nothing on the port: said at once, plain or in the TLS handshake, long before the wait
// for an answer is over.
TEST(Mqtt, ARefusedConnectionIsSaidAtOnce) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        const std::uint16_t port = FreePort();
        MqttSettings settings{};
        settings.host = "127.0.0.1";
        settings.port = port;
        settings.tls = tls;
        settings.topic = "cam/refused";
        MqttTiming timing = kQuick;
        // Ten minutes, while the message must come within 10 s: it can then only come from the
        // refusal itself and not from this wait running out.
        timing.connectWait = 600000ms;
        LogLines log;
        MqttOut mqtt(settings, log.sink(), nullptr, nullptr, timing);
        EXPECT_TRUE(
            log.waitFor("warning mqtt cannot connect to 127.0.0.1:" + std::to_string(port), 10s));
        EXPECT_EQ(0u, log.count("no answer"));
    }
}

TEST(Mqtt, SetModeTakesTheThreeWordsAndRefusesTheRest) {
    TempDir dir;
    Broker broker(dir / "broker");
    LogLines log;
    std::mutex mutex;
    std::vector<app::RecordMode> modes;
    // The lambda returns nothing because ASSERT_TRUE needs that; a failure ends only this call and
    // not the whole test.
    const auto pub = [&](std::vector<std::string> args) {
        ASSERT_TRUE(Publish(broker, "cam/set/set/mode", std::move(args), dir / "pub.log"))
            << ReadFile(dir / "pub.log");
    };
    // Published with -r before `mqtt` exists, so the broker hands it over, marked as retained, as
    // soon as `mqtt` subscribes.
    pub({"-r", "-m", "continuous"});
    MqttOut mqtt(
        Plain(broker, "cam/set"), log.sink(), nullptr,
        [&](app::RecordMode mode) {
            // The callback may run on a thread other than the test's, so each use of `modes` takes
            // the mutex.
            std::lock_guard lock(mutex);
            modes.push_back(mode);
        },
        kQuick);
    ASSERT_TRUE(log.waitFor("connected to"));
    // `mqtt` is the only subscriber here. The commands below are not retained, so any sent before
    // it has subscribed would be lost.
    ASSERT_TRUE(broker.subscribed(1));
    // Kept by the broker from before: old news, not a command.
    ASSERT_TRUE(log.waitFor("warning mqtt ignored a retained set/mode message \"continuous\""));
    pub({"-m", "motion"});
    // Capital letters and the blanks or line end around the word do not matter: this is taken as
    // continuous.
    pub({"-m", " Continuous\n"});
    pub({"-m", "record everything"});
    // 10 times 1048576 is 10485760 bytes, the number the warning gives, against the 64 that
    // `setModeMax` allows.
    WriteFile(dir / "big", std::string(10u << 20, 'm'));
    pub({"-f", dir / "big"});
    // The last good command comes after the two bad ones, so its arrival also shows that they did
    // not stop the ones that follow.
    pub({"-m", "off"});
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(mutex);
        return modes.size() >= 3;
    })) << ::testing::PrintToString(log.lines());
    // Leaves time for a mode too many to show up, so that the comparison with exactly three means
    // something.
    std::this_thread::sleep_for(300ms);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ((std::vector<app::RecordMode>{app::RecordMode::Motion,
                                                app::RecordMode::Continuous, app::RecordMode::Off}),
                  modes);
    }
    EXPECT_THAT(log.lines(),
                Contains("warning mqtt ignored set/mode \"record everything\": it takes "
                         "off, continuous or motion"));
    EXPECT_THAT(log.lines(),
                Contains("warning mqtt ignored a set/mode message of 10485760 bytes (at most 64)"));
}

}  // namespace
}  // namespace vardeno::events
