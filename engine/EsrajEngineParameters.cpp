/*
 * Turns a parameter set into the engine's derived state: shelf coefficients, output gain, reverb
 * room, the tuning map and, when that map is rebuilt or the strings were reset, the two bowed
 * strings and thirteen tarabs. setParameters compares the incoming set with the stored one before
 * overwriting it, so each costly step reruns only when its own inputs moved. The stringsTuned
 * flag, cleared on a map rebuild and by clearState, gates the string retune.
 */
#include "EsrajEngine.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace vorlith {

namespace {

constexpr double lowShelfOmega = 942.4777960769379;    // 2 pi x 150 Hz
constexpr double highShelfOmega = 25132.741228718343;  // 2 pi x 4000 Hz

} // namespace

void StereoBiquad::designLowShelf(double fs, float gainDb) noexcept
{
    // A shelf with slope 1 (the root term of alpha reduces to sqrt 2), normalised by a0, with a1
    // and a2 carrying the sign the render loop subtracts. At 0 dB A is 1, b0 is 1, b1 equals a1
    // and b2 equals a2, so the shelf passes the signal unchanged.
    const double A = std::pow(10.0, static_cast<double>(gainDb) / 40.0);
    const double w = lowShelfOmega / fs;
    const double c = std::cos(w);
    const double alpha = (std::sin(w) / 2.0) * std::sqrt(2.0);
    const double beta = 2.0 * std::sqrt(A) * alpha;
    const double a0 = (A + 1.0) + (A - 1.0) * c + beta;
    b0 = static_cast<float>(A * ((A + 1.0) - (A - 1.0) * c + beta) / a0);
    b1 = static_cast<float>(2.0 * A * ((A - 1.0) - (A + 1.0) * c) / a0);
    b2 = static_cast<float>(A * ((A + 1.0) - (A - 1.0) * c - beta) / a0);
    a1 = static_cast<float>(-2.0 * ((A - 1.0) + (A + 1.0) * c) / a0);
    a2 = static_cast<float>(((A + 1.0) + (A - 1.0) * c - beta) / a0);
}

void StereoBiquad::designHighShelf(double fs, float gainDb) noexcept
{
    const double A = std::pow(10.0, static_cast<double>(gainDb) / 40.0);
    const double w = highShelfOmega / fs;
    const double c = std::cos(w);
    const double alpha = (std::sin(w) / 2.0) * std::sqrt(2.0);
    const double beta = 2.0 * std::sqrt(A) * alpha;
    // The low shelf's design mirrored: every sign on c is flipped.
    const double a0 = (A + 1.0) - (A - 1.0) * c + beta;
    b0 = static_cast<float>(A * ((A + 1.0) + (A - 1.0) * c + beta) / a0);
    b1 = static_cast<float>(-2.0 * A * ((A - 1.0) + (A + 1.0) * c) / a0);
    b2 = static_cast<float>(A * ((A + 1.0) + (A - 1.0) * c - beta) / a0);
    a1 = static_cast<float>(2.0 * ((A - 1.0) - (A + 1.0) * c) / a0);
    a2 = static_cast<float>(((A + 1.0) - (A - 1.0) * c - beta) / a0);
}

void TarabString::tuneTarab(double rate, float freq, float t60) noexcept
{
    const float fc = std::min(0.45f * static_cast<float>(rate), 4000.0f);
    lossPole = lossFilterPole(fc, rate);

    // The loop is shortened by the loss filter's phase delay at freq, so that
    // the loop as a whole sounds at freq.
    const double w = static_cast<double>(freq * 6.2831855f) / rate;
    const double p = static_cast<double>(lossPole);
    // phi is the phase at w of the one-pole (1-p)/(1-p z^-1), negative for a positive pole. Adding
    // phi/w therefore takes its phase delay off the period rate/freq. The delay is kept at 2
    // samples or more.
    const double phi = std::arg(1.0 / (1.0 - p * std::polar(1.0, -w)));
    const double target = rate / static_cast<double>(freq) + phi / w;
    delayTarget = static_cast<float>(std::max(target, 2.0));

    // freq x t60 passes through the loop lose 60 dB.
    loopGain = static_cast<float>(
        std::pow(10.0, -3.0 / (static_cast<double>(freq) * static_cast<double>(t60))));
    // A 50 ms one-pole step: at 96 kHz, 1 - exp(-1/4800) is about 2.08e-4 per sample, by which
    // runTarabs glides the delay toward delayTarget.
    delaySmoothCoef = static_cast<float>(1.0 - std::exp(-1.0 / (0.05 * rate)));

    // A delay still at zero, as before any tuning, jumps to the target instead of gliding up from
    // nothing.
    if (delay <= 0.0f)
        delay = delayTarget;
}

void EsrajEngine::setParameters(const EngineParams& p) noexcept
{
    // A NaN A4 compares unequal and so rebuilds, like any other change.
    const bool retuneMap = !paramsApplied || !(p.a4 == params.a4) || p.sa != params.sa
        || p.thaat != params.thaat || p.intonation != params.intonation || p.offNotes != params.offNotes
        || p.size != params.size;
    if (retuneMap) {
        TuningMap map;
        buildTuningMap(map, p.sa, p.thaat, p.intonation == 0, p.offNotes == 0, static_cast<double>(p.a4),
                       p.size == 1);
        tuning = map;
        stringsTuned = false;
    }

    // Overwritten only after the comparisons above, which need the previous set.
    params = p;
    paramsApplied = true;

    // Volume in dB, scaled by 0.22: 0 dB gives 0.22 and -6 dB about 0.11.
    outputGain = std::pow(10.0f, p.volume * 0.05f) * 0.22f;

    // prepare sets both last values to -100, so the first call after it designs both shelves at
    // the new output rate.
    if (std::fabs(p.eqLow - lastEqLow) > 1e-6f) {
        lowShelf.designLowShelf(outputRate, p.eqLow);
        lastEqLow = p.eqLow;
    }
    if (std::fabs(p.eqHigh - lastEqHigh) > 1e-6f) {
        highShelf.designHighShelf(outputRate, p.eqHigh);
        lastEqHigh = p.eqHigh;
    }

    // Without a reverb lastRoom stays put, so the room is applied once one exists. Room 0 gives
    // 0.5 and 0.8 as the first two arguments; room 1 gives 1.8 and 3.5.
    if (std::fabs(p.room - lastRoom) > 1e-6f && roomReverb) {
        roomReverb->setRoom(1.3f * p.room + 0.5f, 2.7f * p.room + 0.8f, 0.45f);
        lastRoom = p.room;
    }

    if (stringsTuned)
        return;

    const bool just = params.intonation == 0;

    // String 0 sounds the lowest note of the map; string 1 a fourth above it.
    openFreq[0] = static_cast<float>(tuning.entries[0].freq);
    // The equal-tempered factor is 2^(5/12).
    openFreq[1] = just ? static_cast<float>(static_cast<double>(openFreq[0]) * 4.0 / 3.0)
                       : static_cast<float>(static_cast<double>(openFreq[0]) * 1.3348398541700344);

    // The tarabs hold the scale's degrees from the octave above string 0; a
    // chromatic scale would crowd them, so it uses the major scale's degrees.
    const int row = (params.thaat >= 0 && params.thaat < 12 && params.thaat != 10) ? params.thaat : 0;
    int offsets[13];
    int found = 0;
    // Scans semitones upward across octaves until 13 set degrees are found, so the row needs at
    // least one set entry.
    for (int c = 0; found < 13; ++c) {
        if (thaatMasks[row][c % 12] != 0)
            offsets[found++] = c;
    }

    const double base = 2.0 * static_cast<double>(openFreq[0]);
    for (int j = 0; j < 13; ++j) {
        const int k = offsets[j] / 12;
        const int s = offsets[j] % 12;
        const double octave = std::ldexp(1.0, k);
        const double raw = just ? base * octave * justRatios[s]
                                : base * octave * std::pow(2.0, static_cast<double>(s) / 12.0);
        const float f = static_cast<float>(raw) * std::pow(2.0f, tarabCents[j] / 1200.0f);
        // The decay falls with pitch: 6 s at 300 Hz, 3 s at 1200 Hz.
        const float t60 = 6.0f * std::sqrt(300.0f / f);
        tarabs[j].tuneTarab(internalRate, f, t60);
    }
    // Unsettles the lanes, so runTarabs resumes gliding the delays.
    syncTarabLanes();

    for (int i = 0; i < 2; ++i) {
        BowedString& s = strings[i];
        s.rate = internalRate;
        // A tenth of the period in samples, at least 3: a 110 Hz string at 96 kHz gets about 87.3.
        s.bowOffset = std::max(0.1f * static_cast<float>(s.rate / static_cast<double>(openFreq[i])), 3.0f);
        s.restartFriction(0.25f, i == 0 ? 24301u : 32220u);
        tunedFreq[i] = openFreq[i];
        s.setOpenLosses(openFreq[i]);
        s.tuneString(openFreq[i]);
        memo.tune[i].freq = -1.0f; // the voice's memo of this string no longer holds
    }

    stringsTuned = true;
}

} // namespace vorlith
