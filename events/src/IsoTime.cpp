/*
 * Writes a local date and time as ISO 8601 text with the offset from UTC in force then, or +00:00
 * when the offset cannot be found.
 */
#include "events/IsoTime.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vardeno::events {

std::string IsoTime(const util::LocalDateTime& t) {
    std::tm tm = util::TmOf(t);
    long offset = 0;
    const std::time_t when = std::mktime(&tm);
    std::tm local{};
    if (when != static_cast<std::time_t>(-1) && ::localtime_r(&when, &local) != nullptr) {
        offset = local.tm_gmtoff;
    }
    // An offset of -12600 s gives 210 minutes, printed as -03:30.
    const long minutes = std::labs(offset) / 60;
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return text;
}

}  // namespace vardeno::events
