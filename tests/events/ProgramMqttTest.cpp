// The real program with a real broker: a motion event made by the test (the moving
// test pattern, a threshold of 0, a long hold) seen as motion ON, its event JSON and
// its first picture as the snapshot; set/mode switching the recording; the hooks run;
// and the will saying "offline" once the program is killed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "MqttSupport.h"
#include "fakes/TempFolder.h"

namespace vardeno::events {
namespace {

using namespace mqtttest;
using TempDir = fakes::TempFolder;

// Runs the built program as a child process against a broker started for the test, and checks it
// from outside through MQTT messages, files on disk and its log. A test writes a settings file,
// attaches its subscribers, and only then starts the program, so that early messages are caught.
// From there it publishes a mode, polls until the state topic shows it, and compares the published
// values with the pictures found in the folders. One test ends the program with a kill, the other
// lets it run out its set duration and reads the exit status.
QJsonObject Json(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// Looks at this folder only, not below it, so a day folder's count leaves out pictures in its
// event folders. The directory iterator gives no fixed order; the sort makes front() the first
// picture by name.
std::vector<fs::path> Pictures(const fs::path& folder) {
    std::vector<fs::path> pictures;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".jpg") {
            pictures.push_back(entry.path());
        }
    }
    std::sort(pictures.begin(), pictures.end());
    return pictures;
}

TEST(ProgramMqtt, AMotionEventTheModeCommandsAndTheWillAfterAKill) {
    TempDir dir;
    Broker broker(fs::path(dir.dest()) / "broker");
    const std::string topic = "vardeno/program-" + std::to_string(::getpid());
    const std::string rec = dir / "rec";
    // The end hook leaves a file whose name carries its two values: event 1 with 12 files gives
    // "ended-1-12", which is looked for below. The quotes keep the path one argument for touch.
    WriteFile(dir / "cfg/datas.ini",
              "[integer]\nRGP_Rec_Launch=2\nEDT_Timer_Refresh=100\nEDT_Seuil_Detect=0\n"
              "EDT_Delay_Avant_Rec=0\nEDT_Delay_Apres_Rec=600\nCBX_JPEG_Size=3\n"
              "[string]\nDED_Dest_Folder=" +
                  rec + "\n[mqtt]\nHost=127.0.0.1\nPort=" + std::to_string(broker.port()) +
                  "\nTopic=" + topic + "\n[events]\nOn_Event_End=/usr/bin/touch '" +
                  (dir / "ended") + "-%e-%n'\n");
    // With -v a line reads "topic payload", the form the checks compare. The -T filter keeps the
    // snapshot's binary JPEG out of this line-based output.
    Subscriber sub(broker, dir / "sub",
                   {"-v", "-t", topic + "/#", "-T", topic + "/snapshot", "-t", "homeassistant/#"});
    // Takes one message and stops; -N adds no newline, which would spoil the byte comparison.
    Subscriber snapshot(broker, dir / "snapshot", {"-N", "-C", "1", "-t", topic + "/snapshot"});
    // Both subscriptions must stand before the program starts, or a message that is not retained
    // could be missed.
    ASSERT_TRUE(broker.subscribed(2));

    const fs::path log = dir / "program.log";
    ProcessGuard program(SpawnLogged(
        {VARDENO_PROGRAM, "--headless", "--config", dir / "cfg", "--source", "test"}, log));
    const auto seen = [&](const std::string& line) {
        return WaitUntil([&] { return sub.has(line); });
    };
    ASSERT_TRUE(seen(topic + "/availability online")) << ReadFile(log);
    ASSERT_TRUE(seen(topic + "/motion ON")) << ReadFile(log);
    ASSERT_TRUE(WaitUntil([&] { return !sub.last(topic + "/event").empty(); }));
    const QJsonObject started = Json(sub.last(topic + "/event"));
    EXPECT_EQ(1, started["number"].toInt());
    // A missing key would give an undefined value, for which isNull() is false, so "end" must be
    // present and null while the event runs.
    EXPECT_TRUE(started["end"].isNull());
    const fs::path event = started["folder"].toString().toStdString();
    EXPECT_EQ("D0001", event.parent_path().filename());

    // The snapshot is the event's first picture, byte for byte.
    ASSERT_TRUE(WaitUntil([&] { return !snapshot.bytes().empty(); })) << ReadFile(log);
    // Must stop the test here, as front() on an empty list is undefined.
    ASSERT_FALSE(Pictures(event).empty());
    EXPECT_EQ(ReadFile(Pictures(event).front()), snapshot.bytes());
    ASSERT_TRUE(WaitUntil([&] {
        const QJsonObject state = Json(sub.last(topic + "/state"));
        return state["mode"].toString() == "motion" && state["recording"].toBool();
    }));

    // Off, as the button would: the event ends with every picture it has counted.
    ASSERT_TRUE(Publish(broker, topic + "/set/mode", {"-m", "off"}, dir / "pub.log"));
    ASSERT_TRUE(seen(topic + "/motion OFF")) << ReadFile(log);
    // The event topic already holds the start message, whose "end" is null, so this waits for a
    // later message with an end set.
    ASSERT_TRUE(WaitUntil([&] { return !Json(sub.last(topic + "/event"))["end"].isNull(); }));
    const QJsonObject ended = Json(sub.last(topic + "/event"));
    EXPECT_EQ(1, ended["number"].toInt());
    // Counted only after the end is published, when the number should no longer grow; the hook's
    // file name and the log line are held to the same number.
    const auto files = static_cast<int>(Pictures(event).size());
    EXPECT_EQ(files, ended["files"].toInt());
    ASSERT_TRUE(WaitUntil([&] {
        const QJsonObject state = Json(sub.last(topic + "/state"));
        return state["mode"].toString() == "off" && !state["recording"].toBool();
    }));
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(dir / ("ended-1-" + std::to_string(files))); }))
        << ReadFile(log);
    // The log's count is the same whole one.
    EXPECT_NE(std::string::npos,
              ReadFile(log).find(" motion event 1 ended: " + std::to_string(files) + " files in " +
                                 event.string()))
        << ReadFile(log);

    // Continuous: files come into the day folder itself.
    const fs::path day = event.parent_path().parent_path();
    // Taken before the switch, so that the later check asks for at least three new pictures.
    const std::size_t before = Pictures(day).size();
    ASSERT_TRUE(Publish(broker, topic + "/set/mode", {"-m", "continuous"}, dir / "pub.log"));
    ASSERT_TRUE(WaitUntil([&] {
        const QJsonObject state = Json(sub.last(topic + "/state"));
        return state["mode"].toString() == "continuous" && state["recording"].toBool();
    }));
    EXPECT_TRUE(WaitUntil([&] { return Pictures(day).size() > before + 2; }));

    ASSERT_TRUE(Publish(broker, topic + "/set/mode", {"-m", "bogus"}, dir / "pub.log"));
    EXPECT_TRUE(WaitUntil([&] {
        return ReadFile(log).find("mqtt ignored set/mode \"bogus\"") != std::string::npos;
    }));
    const std::vector<std::string> lines = sub.lines();
    EXPECT_EQ(4, std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                  return line.starts_with("homeassistant/");
              }));

    // Killed: the broker tells the will.
    StopProcess(program.pid(), SIGKILL);
    EXPECT_TRUE(WaitUntil([&] { return sub.last(topic + "/availability") == "offline"; }))
        << broker.log();
}

#ifdef VARDENO_WITH_WINDOW
// The window runs events out too: set/mode presses its button, and its close says
// "offline"; the settings file keeps its record at launch.
TEST(ProgramMqtt, TheWindowTakesTheModeAndSaysOfflineAtItsClose) {
    TempDir dir;
    Broker broker(fs::path(dir.dest()) / "broker");
    const std::string topic = "vardeno/window-" + std::to_string(::getpid());
    const std::string rec = dir / "rec";
    WriteFile(dir / "cfg/datas.ini",
              "[integer]\nRGP_Rec_Launch=0\nEDT_Timer_Refresh=100\nCBX_JPEG_Size=4\n"
              "[string]\nDED_Dest_Folder=" +
                  rec + "\n[mqtt]\nHost=127.0.0.1\nPort=" + std::to_string(broker.port()) +
                  "\nTopic=" + topic + "\nDiscovery=0\n");
    Subscriber sub(broker, dir / "sub", {"-v", "-t", topic + "/#", "-T", topic + "/snapshot"});
    ASSERT_TRUE(broker.subscribed(1));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const fs::path log = dir / "program.log";
    // The child takes its environment at the spawn, so the offscreen setting is made just before
    // and removed just after.
    ProcessGuard program(SpawnLogged(
        {VARDENO_PROGRAM, "--config", dir / "cfg", "--source", "test", "--duration", "8"}, log));
    ::unsetenv("QT_QPA_PLATFORM");
    ASSERT_TRUE(WaitUntil([&] { return sub.has(topic + "/availability online"); }))
        << ReadFile(log);
    ASSERT_TRUE(Publish(broker, topic + "/set/mode", {"-m", "continuous"}, dir / "pub.log"));
    ASSERT_TRUE(WaitUntil([&] {
        const QJsonObject state = Json(sub.last(topic + "/state"));
        return state["mode"].toString() == "continuous" && state["recording"].toBool();
    })) << ReadFile(log);
    int status = 0;
    ASSERT_EQ(program.pid(), ::waitpid(program.pid(), &status, 0));
    // The child has been reaped and the system may reuse its pid, so the guard must no longer hold
    // it.
    program.pid() = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(log);
    std::size_t files = 0;
    // Searches below the destination too, since pictures go into a day folder there.
    for (const auto& entry : fs::recursive_directory_iterator(rec)) {
        files += entry.path().extension() == ".jpg" ? 1U : 0U;
    }
    EXPECT_GE(files, 2u);
    EXPECT_TRUE(WaitUntil([&] { return sub.last(topic + "/availability") == "offline"; }));
    EXPECT_NE(std::string::npos, ReadFile(dir / "cfg/datas.ini").find("RGP_Rec_Launch=0"));
}
#endif

}  // namespace
}  // namespace vardeno::events
