#pragma once

#include "WaveguideDelay.h"
#include "XorShift32.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vorlith {

// Pole of a one-pole loss filter for a cut-off given in Hz; the angle is
// formed in float like every loss filter of the strings.
float lossFilterPole(float cutoff, double rate) noexcept;

// A digital waveguide string cut in two at the bow: the nut segment and the
// bridge segment meet in a friction junction driven by the bow.
struct BowedString {
    float muStatic = 0.8f;      // static friction coefficient
    float muDynamic = 0.3f;     // sliding friction coefficient
    float curveVelocity = 0.1f; // characteristic slip velocity of the friction curve
    float staticJitter = 0.0f;  // relative spread of the static limit drawn at each capture
    bool sticking = true;       // the bow holds the string at the contact point
    float slipVelocity = 0.0f;  // |relative velocity| while slipping, 0 while sticking
    float staticLimit = 0.8f;   // current static friction coefficient
    XorShift32 stickRng { 22222 };
    WaveguideDelay nutLine;     // bow -> nut -> bow
    WaveguideDelay bridgeLine;  // bow -> bridge -> bow
    double rate = 96000.0;      // the string's sample rate, Hz
    float bowOffset = 20.0f;    // bow distance from the bridge, samples
    float beta = 0.1f;          // bridge segment over period
    float bridgeDelay = 20.0f;  // read delay of bridgeLine, >= 2
    float nutDelay = 200.0f;    // read delay of nutLine, >= 2
    float bridgePole = 0.5f;    // one-pole loss filter at the bridge
    float nutPole = 0.3f;       // one-pole loss filter at the nut
    float bridgeReflection = 0.99f;
    float nutReflection = 0.98f;
    float bridgeLpState = 0.0f;
    float nutLpState = 0.0f;
    float bridgeOut = 0.0f;     // the wave last read from bridgeLine

    // Friction as a freshly bowed string has it: at rest, sticking, with its
    // own generator, so that every note on it begins with the same grain.
    void restartFriction(float jitter, std::uint32_t seed) noexcept;

    // The losses of the string sounding open at openFreq (Hz) at this rate.
    void setOpenLosses(float openFreq) noexcept;

    // Segment delays and bow position for frequency f (Hz): the whole loop,
    // loss filters included, lasts one period of f.
    void tuneString(float f) noexcept;

    // The segment correction for a loss filter with pole `pole` at the
    // angular frequency w (radians per sample): arg(1 / (1 - pole e^-jw)) / w,
    // formed in double and rounded to float. compensationReference computes
    // it with the library's sin, cos and atan2; compensation gives the same
    // float faster for the angles and poles a string meets.
    static float compensation(float pole, double w) noexcept;
    static float compensationReference(float pole, double w) noexcept;

    // What tuneString sets, for two frequencies at once: out[m] holds the
    // bridgeDelay, nutDelay and beta that tuneString(f[m]) gives a string of
    // this rate and bow offset with the poles bridgePoles[m] and nutPoles[m].
    struct Tuning {
        float bridgeDelay;
        float nutDelay;
        float beta;
    };
    static void tunePair(double rate, float bowOffset, const float f[2], const float bridgePoles[2],
                         const float nutPoles[2], Tuning out[2]) noexcept;
    // The same for four frequencies.
    static void tuneFour(double rate, float bowOffset, const float f[4], const float bridgePoles[4],
                         const float nutPoles[4], Tuning out[4]) noexcept;

    // One sample of the friction junction and both segments; returns bridgeOut.
    float tickString(float bowVelocity, float bowForce, float bridgeInput, float slipNoise, float guide,
                     bool stickPhase) noexcept;

    // tickString with the sample's two reads already made: `bridgeRead` of
    // bridgeLine at bridgeDelay and `nutRead` of nutLine at nutDelay.
    float tickAfterReads(float bridgeRead, float nutRead, float bowVelocity, float bowForce, float bridgeInput,
                         float slipNoise, float guide, bool stickPhase) noexcept;
};

inline float BowedString::tickString(float bowVelocity, float bowForce, float bridgeInput, float slipNoise,
                                     float guide, bool stickPhase) noexcept
{
    const float bridgeRead = bridgeLine.readLagrange(bridgeDelay);
    const float nutRead = nutLine.readLagrange(nutDelay);
    return tickAfterReads(bridgeRead, nutRead, bowVelocity, bowForce, bridgeInput, slipNoise, guide, stickPhase);
}

inline float BowedString::tickAfterReads(float bridgeRead, float nutRead, float bowVelocity, float bowForce,
                                         float bridgeInput, float slipNoise, float guide, bool stickPhase) noexcept
{
    bridgeOut = bridgeRead;
    const float h = nutRead;

    bridgeLpState = (1.0f - bridgePole) * bridgeOut + bridgePole * bridgeLpState;
    nutLpState = (1.0f - nutPole) * h + nutPole * nutLpState;

    // Both ends reflect with inversion; the other string couples in at the bridge.
    const float fromBridge = bridgeInput - bridgeReflection * bridgeLpState;
    const float fromNut = -nutReflection * nutLpState;

    const float vIn = fromBridge + fromNut;
    const float dv = bowVelocity - vIn;
    const float adv = std::fabs(dv);

    float t;
    bool slipping;
    if (bowForce <= 1e-6f) {
        // Bow lifted: the string moves freely past it.
        sticking = false;
        slipVelocity = adv;
        t = 0.0f;
        slipping = true;
    } else if (sticking && adv <= staticLimit * bowForce) {
        // Static friction holds: the string moves with the bow.
        t = dv;
        slipping = false;
    } else {
        // Sliding on the hyperbolic friction curve
        //   mu(v) = muDynamic + (muStatic - muDynamic) curveVelocity / (curveVelocity + v),
        // with |dv| - v = force mu(v) solved as v^2 + B v + C = 0.
        const float B = curveVelocity + bowForce * muDynamic - adv;
        const float C = (bowForce * muDynamic - adv) * curveVelocity
            + (muStatic - muDynamic) * bowForce * curveVelocity;
        const float disc = B * B - 4.0f * C;
        bool captured = disc < 0.0f;
        float root = 0.0f;
        if (!captured) {
            root = (std::sqrt(disc) - B) / 2.0f;
            captured = root <= 0.0f;
        }
        if (captured) {
            // No sliding solution: the bow grabs the string with a fresh limit.
            sticking = true;
            slipVelocity = 0.0f;
            staticLimit = std::max(muStatic * (1.0f + staticJitter * stickRng.uniform()), muDynamic);
            t = dv;
            slipping = false;
        } else {
            sticking = false;
            slipVelocity = root;
            t = dv - std::copysign(root, dv);
            slipping = true;
        }
    }

    // Pull toward the ideal Helmholtz motion timed by the caller.
    if (bowForce > 1e-6f && guide > 0.0f) {
        if (stickPhase) {
            t = t + (dv - t) * guide;
            if (guide >= 1.0f) {
                sticking = true;
                slipVelocity = 0.0f;
                slipping = false;
            }
        } else {
            const float bound = bowForce * muDynamic;
            const float c = std::clamp(dv, -bound, bound);
            t = t + (c - t) * guide;
            if (guide >= 1.0f) {
                sticking = false;
                slipVelocity = std::fabs(dv - c);
                slipping = true;
            }
        }
    }

    // Rosin noise rides on the slip only.
    if (slipping)
        t = t + slipNoise * slipVelocity;

    float toNut = fromBridge + t;
    float toBridge = fromNut + t;
    if (std::fabs(toNut) < 1e-15f)
        toNut = 0.0f;
    if (std::fabs(toBridge) < 1e-15f)
        toBridge = 0.0f;
    nutLine.write(toNut);
    bridgeLine.write(toBridge);
    return bridgeOut;
}

} // namespace vorlith
