#pragma once
// The two clocks the recorder reads, behind interfaces so tests can set them.

#include <cstdint>
#include <ctime>

namespace vardeno::util {

// Milliseconds since some fixed start, unsigned 32-bit, wrapping after about 49.7 days.
class TickClock {
  public:
    virtual ~TickClock() = default;
    virtual std::uint32_t now() = 0;
};

struct LocalDateTime {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    int hour = 0;   // 0..23
    int minute = 0;
    int second = 0;
    friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// The same local time as the C library's broken-down time, its daylight saving left to
// mktime (tm_isdst -1); the weekday and the day of the year unset.
std::tm TmOf(const LocalDateTime& t);

// Local date and time, for names of recorded files and folders.
class WallClock {
  public:
    virtual ~WallClock() = default;
    virtual LocalDateTime now() = 0;
};

// The system's monotonic clock in milliseconds, truncated to 32 bits.
class SystemTickClock final : public TickClock {
  public:
    std::uint32_t now() override;
};

class SystemWallClock final : public WallClock {
  public:
    LocalDateTime now() override;
};

}  // namespace vardeno::util
