#pragma once
// Which sightings of a repeating condition reach a log that runs for months: the
// first, then at most one a minute with the number left out, and the end with
// the number of all. No Qt, no clock of its own: the caller gives the time.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vardeno::app {

class RepeatFilter {
  public:
    static constexpr std::uint64_t kIntervalMs = 60'000;

    struct Sighting {
        bool print = false;      // false: counted, not printed
        std::uint64_t left = 0;  // sightings not printed since the last printed one
    };

    // A sighting of the condition `key` at `nowMs` (any steady millisecond count).
    Sighting seen(const std::string& key, std::uint64_t nowMs);
    // The condition ended: how often it was seen since it began; 0 when it did not hold.
    std::uint64_t over(const std::string& key);
    bool holds(const std::string& key) const { return conditions_.count(key) != 0; }
    // The conditions that still hold, with how often each was seen.
    std::vector<std::pair<std::string, std::uint64_t>> holding() const;

  private:
    struct Condition {
        std::uint64_t seen = 0;
        std::uint64_t left = 0;
        std::uint64_t printedAtMs = 0;
    };
    std::map<std::string, Condition> conditions_;
};

}  // namespace vardeno::app
