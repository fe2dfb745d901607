// The one-time measurement of how fast this machine encodes AV1. Its verdict, "Y" or "N" in
// the option "av1-test", decides whether the codec choice may pick AV1 on its own.
#pragma once

#include <chrono>

namespace grabix {

// Starts the measurement on a background thread unless "av1-test" already holds a verdict;
// at most once per process. True when this call started it.
bool start_av1_test();

// Runs the measurement and stores "Y" or "N" in "av1-test".
void av1_usable_test();

// "Y" when the key frame took under 90 ms, the other frames under 30 ms on average, and no
// encode failed; otherwise "N".
const char* av1_verdict(std::chrono::nanoseconds key_frame, std::chrono::nanoseconds non_key_average, bool any_failed);

}  // namespace grabix
