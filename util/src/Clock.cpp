/*
 * Turns the system's clocks into the program's own types: a 32-bit millisecond tick from the
 * steady clock, and local calendar time, which TmOf turns back into the C library's form.
 */
#include "util/Clock.h"

#include <chrono>
#include <ctime>

namespace vardeno::util {
namespace {

// The C library's thread-safe local time has one spelling per platform family.
std::tm LocalTimeOf(std::time_t t) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    return local;
}

}  // namespace

std::uint32_t SystemTickClock::now() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // Keeps the low 32 bits, so the tick wraps after about 49.7 days: 4294967301 ms reads as 5.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms.count()));
}

LocalDateTime SystemWallClock::now() {
    const std::time_t t = std::time(nullptr);
    const std::tm local = LocalTimeOf(t);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::tm TmOf(const LocalDateTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    // Negative leaves it to mktime to work out daylight saving.
    tm.tm_isdst = -1;
    return tm;
}

}  // namespace vardeno::util
