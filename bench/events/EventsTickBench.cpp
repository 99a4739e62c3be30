// The Session's recording tick (1280 x 720 in, a 640 x 480 JPEG written, in a motion
// event) without observers and with events out on: hooks on every file and on the
// event, and MQTT to a real mosquitto broker on loopback. The observers only copy;
// the commands and the publishing run on their own threads, so the two should not
// differ beyond the noise. Run with --benchmark_enable_random_interleaving=true to
// have the repetitions of both side by side.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "BenchStatistics.h"
#include "BenchSupport.h"
#include "TickFakes.h"
#include "app/Session.h"
#include "events/EventsOut.h"
#include "events/MqttSupport.h"

namespace {

using vardeno::bench::AlternatingSource;
using vardeno::bench::BenchFolder;
using vardeno::bench::FixedTime;
using vardeno::bench::MinAndMax;
using vardeno::bench::NoProtection;
using vardeno::bench::RecordingControls;
using vardeno::bench::SteadyTicks;
namespace app = vardeno::app;
namespace events = vardeno::events;

class NoUploadSide final : public app::UploadSide {
  public:
    void Start() override {}
    void ConnectionTest(app::ConnectionTestView&) override {}
    void CloseStep() override {}
};

void SessionTick(benchmark::State& state, bool eventsOn) {
    BenchFolder dir;
    std::unique_ptr<events::mqtttest::Broker> broker;
    AlternatingSource source;
    SteadyTicks ticks;
    FixedTime wall;
    NoProtection protector;
    NoUploadSide upload;
    app::Session session({.App_Dir = dir.dest(),
                          .source = source,
                          .ticks = ticks,
                          .wall = wall,
                          .protector = protector,
                          .uploadTexts = {},
                          .ftp = {},
                          .upload = &upload});
    vardeno::settings::Controls controls = RecordingControls(dir.path().string(), false);
    controls.EDT_Seuil_Detect = "0";  // the two scenes differ only in their noise
    controls.EDT_Delay_Avant_Rec = "0";
    controls.EDT_Delay_Apres_Rec = "60";
    std::unique_ptr<events::EventsOut> out;
    if (eventsOn) {
        broker = std::make_unique<events::mqtttest::Broker>(dir.path() / "broker");
        controls.On_File = "true %f";
        controls.On_Event_Start = "true %f %d %e";
        controls.MQTT_Host = "127.0.0.1";
        controls.MQTT_Port = std::to_string(broker->port());
        controls.MQTT_Topic = "bench/tick";
        out = std::make_unique<events::EventsOut>(
            events::EventsParts{.log = {},
                                .mode = [&session] { return session.recordMode(); },
                                .setMode = {},
                                .version = "bench"});
        out->start(controls);
        session.addObserver(*out);
    }
    session.FormCreate();
    session.FormActivate();
    session.BTN_Start_Stop_Rec_DetectClick(true);
    // The queue holds a window of the journal's waiting files, so it does not grow.
    for (auto _ : state) {
        session.TMR_Refresh_IMGTimer(controls);
    }
    session.FormClose(controls);
    out.reset();
    // From the third tick on, one event under way (the first tick has nothing to compare).
    if (state.iterations() > 2 && session.state().Event_Count != 1) {
        state.SkipWithError(("not one motion event: " + session.indicators().statusText).c_str());
    }
}

void BM_SessionTick_EventsOff(benchmark::State& state) {
    SessionTick(state, false);
}
void BM_SessionTick_EventsOn(benchmark::State& state) {
    SessionTick(state, true);
}

#define TICK_BENCHMARK(name)            \
    BENCHMARK(name)                     \
        ->Unit(benchmark::kMillisecond) \
        ->MinTime(1.0)                  \
        ->Repetitions(7)                \
        ->Apply(MinAndMax)              \
        ->ReportAggregatesOnly(true)

TICK_BENCHMARK(BM_SessionTick_EventsOff);
TICK_BENCHMARK(BM_SessionTick_EventsOn);

}  // namespace

BENCHMARK_MAIN();
