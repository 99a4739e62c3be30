/*
 * Thins out repeated messages by key: a sighting prints if it is the key's first or kIntervalMs
 * has passed since the last print, and the others are only counted.
 */
#include "app/RepeatFilter.h"

namespace vardeno::app {

RepeatFilter::Sighting RepeatFilter::seen(const std::string& key, std::uint64_t nowMs) {
    auto [it, first] = conditions_.try_emplace(key);
    Condition& c = it->second;
    ++c.seen;
    // A print hands over the repeats held back since the previous one, then restarts that count;
    // seen keeps the total.
    if (first || nowMs - c.printedAtMs >= kIntervalMs) {
        const Sighting sighting{.print = true, .left = c.left};
        c.left = 0;
        c.printedAtMs = nowMs;
        return sighting;
    }
    ++c.left;
    return {};
}

// Erasing the entry makes the key's next sighting print at once.
std::uint64_t RepeatFilter::over(const std::string& key) {
    const auto it = conditions_.find(key);
    if (it == conditions_.end()) {
        return 0;
    }
    const std::uint64_t seen = it->second.seen;
    conditions_.erase(it);
    return seen;
}

std::vector<std::pair<std::string, std::uint64_t>> RepeatFilter::holding() const {
    std::vector<std::pair<std::string, std::uint64_t>> result;
    for (const auto& [key, c] : conditions_) {
        result.emplace_back(key, c.seen);
    }
    return result;
}

}  // namespace vardeno::app
