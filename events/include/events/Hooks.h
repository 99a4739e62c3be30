#pragma once
// The hooks of the settings' [events] section, run as the Session tells what happens:
// On_Event_Start once the event's first recording has its name (%f is that picture;
// an event whose recordings all failed runs it at its end, %f empty), On_Event_End
// once every recording of the event has its name, On_File for every recording named,
// On_Fault when a fault begins (%s its text) and when it is over (%s empty).
// Placeholders: %f file, %d event folder, %e event number, %n files in the event,
// %s fault text, %t the time (ISO 8601), %% a percent sign. Runs on the UI thread;
// the commands run on the runner's thread.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/SessionObserver.h"
#include "events/HookRunner.h"
#include "events/Log.h"

namespace vardeno::events {

struct HookSettings {
    std::string On_Event_Start;
    std::string On_Event_End;
    std::string On_File;
    std::string On_Fault;
    bool any() const {
        return !On_Event_Start.empty() || !On_Event_End.empty() || !On_File.empty() ||
               !On_Fault.empty();
    }
};

class Hooks final : public app::SessionObserver {
  public:
    // A command line that cannot be split is said once and that hook stays off.
    Hooks(const HookSettings& settings, LogSink log, HookLimits limits = {});

    void fileNamed(const app::NamedFile& file) override;
    void eventStarted(const app::MotionEvent& event) override;
    void eventEnded(const app::MotionEvent& event) override;
    void faultChanged(app::Fault fault, const std::string& text) override;

    HookRunner& runner() { return runner_; }

  private:
    using Words = std::optional<std::vector<std::string>>;
    void start(const char* hook, const Words& words, const std::map<char, std::string>& values);
    void startEvent(const app::MotionEvent& event, const std::string& firstFile);

    LogSink log_;
    Words onEventStart_;
    Words onEventEnd_;
    Words onFile_;
    Words onFault_;
    // The events under way (a new one may start while the last one's pictures are
    // still being named), with their first picture once named.
    struct Open {
        app::MotionEvent event;
        std::optional<std::string> firstFile;  // set once On_Event_Start ran
    };
    Open* find(const app::MotionEvent& event);
    std::vector<Open> open_;
    HookRunner runner_;  // last: its thread ends first
};

}  // namespace vardeno::events
