#pragma once
// Local times as events out writes them: ISO 8601 with the UTC offset the machine's
// time zone has at that time ("2026-12-22T16:50:44+01:00").

#include <string>

#include "util/Clock.h"

namespace vardeno::events {

std::string IsoTime(const util::LocalDateTime& time);

}  // namespace vardeno::events
