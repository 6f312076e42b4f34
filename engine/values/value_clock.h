#pragma once
// The calendar clock that settings code reads (history merge times, list identifiers). Tests
// replace it so that times are exact.
#include <cstdint>
#include <functional>

// Milliseconds since 1970 (seconds x 1000 + milliseconds).
uint64_t CurrentTimeMilliseconds();
// Whole seconds since 1970.
int64_t CurrentTimeSeconds();

// Replaces the clock (an empty function restores the system clock); returns the previous one.
std::function<uint64_t()> SetSettingsClock(std::function<uint64_t()> clock);
