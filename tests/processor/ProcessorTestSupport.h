#pragma once

// Shared fixtures of the processor tests: the common processor harness, the
// message loop, and the list of every parameter.

#include "ProcessorHarness.h"

namespace vorlith
{
namespace test
{

inline void pumpMessages()
{
    for (int i = 0; i < 50; ++i)
        while (juce::dispatchNextMessageOnSystemQueue(true)) {}
}

inline const char* const parameterIDs[] = {
    "air", "tone", "vibrato", "reverb", "sa", "thaat", "intonation", "off_notes", "size",
    "breath", "a4", "glide", "attack", "release", "chiff", "vib_rate", "vib_delay",
    "vel_curve", "bend_range", "volume", "room", "eq_low", "eq_high", "tarab", "bowing"
};

} // namespace test
} // namespace vorlith
