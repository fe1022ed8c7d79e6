#pragma once

#include <cstdint>

namespace vorlith {

// What drives the bow pressure. Values 1 to 4 double as indices into the
// engine's controller values, so the enumeration converts to int freely.
enum BowControl : std::int32_t {
    Velocity = 0,   // note velocity
    ModWheel = 1,   // controller 1
    Breath = 2,     // controller 2
    Expression = 3, // controller 11
    Aftertouch = 4  // channel pressure
};

// One value per automatable parameter, in the engine's own units. A default
// constructed block holds the instrument's defaults.
struct EngineParams {
    float a4 = 440.0f;          // concert pitch of A4, Hz
    float air = 0.5f;           // rosin and bow-noise amount, 0-1
    float tone = 0.0f;          // bow-force trim, -1..1
    float vibrato = 0.15f;      // vibrato depth, 0-1
    float reverb = 0.25f;       // reverb amount, 0-1
    float room = 0.45f;         // room size, 0-1
    float glide = 150.0f;       // legato glide time, ms
    float attack = 1.0f;        // bow attack-time factor
    float release = 1.0f;       // bow release-time factor
    float chiff = 0.2f;         // attack scratch amount, 0-1
    float vibRate = 5.5f;       // vibrato rate, Hz
    float vibDelay = 0.3f;      // vibrato onset delay, s
    float velCurve = 0.0f;      // velocity curve, -1..1
    float volume = 0.0f;        // output level, dB
    float eqLow = 0.0f;         // low shelf gain, dB
    float eqHigh = 0.0f;        // high shelf gain, dB
    float bendRange = 2.0f;     // pitch-bend range, semitones
    std::int32_t sa = 2;        // tonic, 0 = C ... 11 = B
    std::int32_t thaat = 10;    // scale, row of thaatMasks
    std::int32_t intonation = 0; // 0 just, 1 equal
    std::int32_t offNotes = 0;  // 0 snap, 1 mute
    std::int32_t size = 0;      // 0 esraj, 1 low esraj
    float tarab = 0.6f;         // sympathetic-string level, 0-1
    float helmholtzGuide = 0.0f; // strength of the ideal stick-slip guide, 0-1
    BowControl breath = BowControl::Velocity; // what drives the bow pressure
};

} // namespace vorlith
