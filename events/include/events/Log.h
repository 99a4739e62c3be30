#pragma once
// How events out tells what it did: a level, the part ("hook", "mqtt") and a line.
// Called on the threads of events out; the program carries it to its log.

#include <functional>
#include <string>
#include <string_view>

namespace vardeno::events {

enum class LogLevel { Info, Warning };
using LogSink = std::function<void(LogLevel, std::string_view part, const std::string& text)>;

}  // namespace vardeno::events
