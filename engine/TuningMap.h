#pragma once

#include <array>
#include <cstdint>

namespace vorlith {

// One playable note of the current tuning.
struct TuningEntry {
    std::int32_t midiNote = 0;
    double freq = 0.0; // Hz
};

// The notes the current tuning can play and the rule that sends every MIDI
// note to one of them (or to none).
struct TuningMap {
    std::array<TuningEntry, 32> entries {}; // ascending; only the first `count` are used
    std::int32_t count = 0;
    std::array<std::int32_t, 128> noteToFret {}; // index into entries, or -1
    std::int32_t lowNote = 0;
    std::int32_t highNote = 0; // always lowNote + 31
};

// Scale degrees (semitones above Sa) of each thaat, in the order of the
// "thaat" choice. Every row holds Sa (0) and Pa (7).
inline constexpr std::uint8_t thaatMasks[12][12] = {
    { 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1 }, // Bilawal
    { 1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1 }, // Kalyan
    { 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0 }, // Khamaj
    { 1, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0, 1 }, // Bhairav
    { 1, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 1 }, // Poorvi
    { 1, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 1 }, // Marwa
    { 1, 0, 1, 1, 0, 1, 0, 1, 0, 1, 1, 0 }, // Kafi
    { 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0 }, // Asavari
    { 1, 1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0 }, // Bhairavi
    { 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1 }, // Todi
    { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 }, // Chromatic
    { 1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0 }, // Pentatonic
};

// Just-intonation ratio of each degree above Sa.
inline constexpr double justRatios[12] = {
    1.0, 16.0 / 15.0, 9.0 / 8.0, 6.0 / 5.0, 5.0 / 4.0, 4.0 / 3.0,
    45.0 / 32.0, 3.0 / 2.0, 8.0 / 5.0, 5.0 / 3.0, 9.0 / 5.0, 15.0 / 8.0,
};

// Overwrites `out` with the map of a tuning. Pure and allocation-free, so the
// audio thread and the editor's keyboard may both call it.
void buildTuningMap(TuningMap& out, int sa, int thaat, bool just, bool snap, double a4, bool lowEsraj);

} // namespace vorlith
