#pragma once
// What the two recording buttons say: neither down, the one or the other.

namespace vardeno::app {

enum class RecordMode { Off, Continuous, Motion };

}  // namespace vardeno::app
