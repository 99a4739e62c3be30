/*
 * Turns recorder events into hook commands: the configured lines are split once at construction,
 * their % letters are filled in at each event, and the result goes to runner_. The start command
 * waits for the event's first picture so that it can name it, which is why open_ holds the events
 * from eventStarted() to eventEnded(). An event must therefore be announced before its pictures.
 */
#include "events/Hooks.h"

#include <ctime>
#include <stdexcept>
#include <utility>

#include "events/CommandLine.h"
#include "events/IsoTime.h"

namespace vardeno::events {
namespace {

// None means the hook is off: quietly for an empty or blank line, with a warning for an unclosed
// quote or a final backslash.
std::optional<std::vector<std::string>> Parse(const char* hook, const std::string& line,
                                              const LogSink& log) {
    if (line.empty()) {
        return std::nullopt;
    }
    try {
        std::vector<std::string> words = SplitCommandLine(line);
        if (!words.empty()) {
            return words;
        }
    } catch (const std::invalid_argument& e) {
        if (log) {
            log(LogLevel::Warning, "hook",
                std::string(hook) + " is off: " + e.what() + " in " + line);
        }
    }
    return std::nullopt;
}

}  // namespace

// Members are built in the order the class declares them, and runner_ must come after the Parse
// calls because it moves log away.
Hooks::Hooks(const HookSettings& settings, LogSink log, HookLimits limits)
    : log_(log),
      onEventStart_(Parse("On_Event_Start", settings.On_Event_Start, log)),
      onEventEnd_(Parse("On_Event_End", settings.On_Event_End, log)),
      onFile_(Parse("On_File", settings.On_File, log)),
      onFault_(Parse("On_Fault", settings.On_Fault, log)),
      runner_(std::move(log), limits) {}

void Hooks::start(const char* hook, const Words& words, const std::map<char, std::string>& values) {
    if (!words) {
        return;
    }
    // An event's start runs before its end, a fault's start before its end; pictures side by side.
    const std::string_view name = hook;
    const std::string lane = name.starts_with("On_Event") ? "event"
                             : name == "On_Fault"         ? "fault"
                                                          : "";
    runner_.run({hook, ExpandWords(*words, values), lane});
}

// The hooks give a value for all six letters, empty where they have none; a letter left out would
// stay in the command as typed, such as %s.
void Hooks::startEvent(const app::MotionEvent& event, const std::string& firstFile) {
    start("On_Event_Start", onEventStart_,
          {{'f', firstFile},
           {'d', event.folder},
           {'e', std::to_string(event.number)},
           {'n', "0"},
           {'s', ""},
           {'t', IsoTime(event.start)}});
}

Hooks::Open* Hooks::find(const app::MotionEvent& event) {
    for (Open& open : open_) {
        if (open.event.number == event.number && open.event.folder == event.folder) {
            return &open;
        }
    }
    return nullptr;
}

void Hooks::fileNamed(const app::NamedFile& file) {
    if (file.event != 0) {
        // Only an event without a first file matches, so one with a.jpg and then b.jpg runs its
        // start command once, with a.jpg.
        for (Open& open : open_) {
            if (!open.firstFile && open.event.number == file.event &&
                open.event.folder == file.eventFolder) {
                open.firstFile = file.path;
                startEvent(open.event, file.path);
                break;
            }
        }
    }
    if (!onFile_) {
        return;  // every picture: no time spent on a hook that is off
    }
    start("On_File", onFile_,
          {{'f', file.path},
           {'d', file.eventFolder},
           {'e', std::to_string(file.event)},
           {'n', ""},
           {'s', ""},
           {'t', IsoTime(file.time)}});
}

void Hooks::eventStarted(const app::MotionEvent& event) {
    open_.push_back({event, std::nullopt});
}

void Hooks::eventEnded(const app::MotionEvent& event) {
    std::string firstFile;
    if (Open* open = find(event)) {
        // No picture came, so the start command is queued now with an empty %f, ahead of the end
        // command.
        if (!open->firstFile) {
            startEvent(event, {});
        }
        // Copied before the erase, after which open no longer points to this event.
        firstFile = open->firstFile.value_or(std::string());
        open_.erase(open_.begin() + (open - open_.data()));
    }
    start("On_Event_End", onEventEnd_,
          {{'f', firstFile},
           {'d', event.folder},
           {'e', std::to_string(event.number)},
           {'n', std::to_string(event.files)},
           {'s', ""},
           {'t', IsoTime(event.end.value_or(event.start))}});
}

void Hooks::faultChanged(app::Fault /*fault*/, const std::string& text) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // The fault brings no time of its own, so the current one is used. tm counts years from 1900
    // and months from 0: 126 and 11 give 2026-12.
    const util::LocalDateTime time{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                   local.tm_hour,        local.tm_min,     local.tm_sec};
    start("On_Fault", onFault_,
          {{'f', ""}, {'d', ""}, {'e', ""}, {'n', ""}, {'s', text}, {'t', IsoTime(time)}});
}

}  // namespace vardeno::events
