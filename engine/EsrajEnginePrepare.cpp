#include "EsrajEngine.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

namespace {

// The float value of 2 pi that every design of the voice uses.
constexpr double twoPiF = static_cast<double>(6.2831855f);

std::int32_t nextPowerOfTwo(std::int32_t required)
{
    std::int32_t size = 1;
    while (size < required)
        size *= 2;
    return size;
}

// Pole of a one-pole filter with cut-off fc at `rate`.
float onePole(double fc, double rate)
{
    return static_cast<float>(std::exp(-twoPiF * fc / rate));
}

// The rate the engine actually runs at for a host's request: hosts supply
// ordinary rates, anything else is brought to one that keeps the delay lines
// bounded and the filters stable.
double usableRate(double sampleRate)
{
    if (!std::isfinite(sampleRate) || !(sampleRate > 0.0))
        return EsrajEngine::fallbackSampleRate;
    return std::clamp(sampleRate, EsrajEngine::minSampleRate, EsrajEngine::maxSampleRate);
}

} // namespace

// Every member starts from its initialiser; the strings' own defaults are the
// friction reset values and the placeholder tuning that the first retune
// replaces, and the decimator designs its taps in its constructor.
EsrajEngine::EsrajEngine() = default;

void EsrajEngine::prepare(double sampleRate)
{
    const double hostRate = usableRate(sampleRate);

    // Above 80 kHz the strings' highest partials already sit far below Nyquist.
    oversampling = hostRate < 80000.0 ? 2 : 1;
    internalRate = static_cast<double>(oversampling) * hostRate;

    // The nut segment must hold a full period of the lowest string (55 Hz);
    // the bridge segment at most about a third of it.
    const std::int32_t n = static_cast<std::int32_t>(internalRate / 55.0);
    for (BowedString& s : strings) {
        s.nutLine.resize(nextPowerOfTwo(n + 16));
        s.bridgeLine.resize(nextPowerOfTwo((n + 8) / 3 + 8));
    }
    // Tarabs start an octave above the lowest string.
    const std::int32_t tarabSize = nextPowerOfTwo(static_cast<std::int32_t>(internalRate / 120.0) + 16);
    for (TarabString& t : tarabs)
        t.line.resize(tarabSize);

    outputRate = hostRate;
    roomReverb = std::make_unique<RoomReverb>(static_cast<float>(hostRate));

    lastRoom = -1.0f;
    lastEqLow = -100.0f;
    lastEqHigh = -100.0f;

    // Slow noise for drift (0.8 Hz) and flutter (8 Hz). The gain makes the
    // cascade's output unit-RMS for white noise of variance 1/3: the sum of the
    // squared impulse response of two one-poles is a^4 (1 + b^2) / (1 - b^2)^3.
    for (int i = 0; i < 6; ++i) {
        const double fc = i < 3 ? 0.8 : 8.0;
        const float coef = static_cast<float>(1.0 - std::exp(-twoPiF * fc / internalRate));
        const double a = static_cast<double>(coef);
        const double b = 1.0 - a;
        const double oneMinusB2 = 1.0 - b * b;
        noise[i].coef = coef;
        noise[i].gain = static_cast<float>(
            1.0 / std::sqrt(a * a * a * a * (1.0 + b * b) / (oneMinusB2 * oneMinusB2 * oneMinusB2 * 3.0)));
    }

    pitchEnvCoef = static_cast<float>(1.0 - std::exp(-1.0 / (0.05 * internalRate)));

    rosinPole = onePole(4000.0, internalRate);
    hissHp.pole = onePole(2500.0, internalRate);
    directHp.pole = onePole(8988.0, internalRate);
    hissLp.pole = onePole(4000.0, internalRate);
    bodyLp.pole = onePole(12000.0, internalRate);

    // Removes the rumble below the body's lowest useful resonance.
    {
        const double w = twoPiF * 450.0 / internalRate;
        const double alpha = std::sin(w) / std::sqrt(2.0);
        const double a0 = 1.0 + alpha;
        const double cosw = std::cos(w);
        bodyHighpass.b0 = static_cast<float>((1.0 + cosw) / 2.0 / a0);
        bodyHighpass.a1 = static_cast<float>(-2.0 * cosw / a0);
        bodyHighpass.a2 = static_cast<float>((1.0 - alpha) / a0);
        bodyHighpass.b1 = -2.0f * bodyHighpass.b0;
        bodyHighpass.b2 = bodyHighpass.b0;
    }

    for (int i = 0; i < 9; ++i) {
        const float g = std::pow(10.0f, 0.05f * skinGainDb[i]);
        // No resonance above 0.45 of the rate, where the pole angle would fold.
        const float f = std::min(skinFreq[i], 0.45f * static_cast<float>(internalRate));
        const double w = static_cast<double>(6.2831855f * f) / internalRate;
        const double r = std::exp(-w / (2.0 * static_cast<double>(skinQ[i])));
        skin[i].b0 = static_cast<float>((1.0 - r * r) * static_cast<double>(g) / 2.0);
        skin[i].a1 = static_cast<float>(2.0 * r * std::cos(w));
        skin[i].a2 = static_cast<float>(-(r * r));
    }

    // The memo's coefficients depend on the rate.
    memo = VoiceMemo {};

    clearState();
    paramsApplied = false;
}

void EsrajEngine::clearState() noexcept
{
    for (BowedString& s : strings) {
        s.nutLine.clear();
        s.bridgeLine.clear();
        s.bridgeOut = 0.0f;
        s.bridgeLpState = 0.0f;
        s.nutLpState = 0.0f;
        s.restartFriction(0.0f, 22222);
    }

    for (SkinResonator& r : skin) {
        r.x1 = 0.0f;
        r.x2 = 0.0f;
        r.y1 = 0.0f;
        r.y2 = 0.0f;
    }
    bodyHighpass.x1 = 0.0f;
    bodyHighpass.x2 = 0.0f;
    bodyHighpass.y1 = 0.0f;
    bodyHighpass.y2 = 0.0f;

    for (TarabString& t : tarabs) {
        t.line.clear();
        t.lpState = 0.0f;
        t.delay = t.delayTarget;
    }
    syncTarabLanes();
    tarabSum = 0.0f;

    lowShelf.left = {};
    lowShelf.right = {};
    highShelf.left = {};
    highShelf.right = {};

    decimator.clear();

    if (roomReverb)
        roomReverb->clear();

    pitchEnv = 0.0f;
    bowEnv = 0.0f;
    bowEnvStage1 = 0.0f;
    helmholtzPhase = 0.0f;
    scratchAmp = 0.0f;
    reversalPhase = 1.0f;
    bowDirection = 1.0f;
    strokeLeft = 1.0f;
    reversing = false;

    for (NoiseBand& b : noise) {
        b.s1 = 0.0f;
        b.s2 = 0.0f;
    }
    vibPhase = 0.0f;
    noteTime = 0.0f;
    rosinNoise = 0.0f;

    bodyLp.state = 0.0f;
    hissLp.state = 0.0f;
    directHp.y = 0.0f;
    directHp.x1 = 0.0f;
    hissHp.y = 0.0f;
    hissHp.x1 = 0.0f;

    dampTimer[0] = 0.0f;
    dampTimer[1] = 0.0f;
    heldCount = 0;
    noteHeld = false;
    // With no note held the bow must rest. A target left over from before the
    // reset would keep the silent bow moving, and its rosin noise would hiss
    // on for ever with nothing being played.
    bowTarget = 0.0f;
    voiceActive = false;
    dcIn = 0.0f;
    dcOut = 0.0f;

    stringsTuned = false;
}

} // namespace vorlith
