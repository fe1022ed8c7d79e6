#pragma once

#include "BowedString.h"
#include "EngineParams.h"
#include "HalfbandDecimator.h"
#include "RoomReverb.h"
#include "TuningMap.h"
#include "WaveguideDelay.h"
#include "XorShift32.h"

#include <cstdint>
#include <memory>

namespace vorlith {

// One two-pole resonance of the skin: y = b0 (x - x2) + a1 y1 + a2 y2. The zero
// pair at DC and Nyquist keeps the skin from passing the bow's slow drift.
struct SkinResonator {
    float b0 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float x1 = 0.0f;
    float x2 = 0.0f;
    float y1 = 0.0f;
    float y2 = 0.0f;
};

// Mono direct-form-I biquad, coefficients already divided by a0:
// y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
struct Biquad {
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float x1 = 0.0f;
    float x2 = 0.0f;
    float y1 = 0.0f;
    float y2 = 0.0f;
};

// Slow random modulation: white noise through two identical one-pole
// low-passes, scaled to unit RMS by `gain`.
struct NoiseBand {
    float coef = 0.0f;
    float gain = 0.0f;
    float s1 = 0.0f;
    float s2 = 0.0f;
};

// The state of one channel of a StereoBiquad.
struct BiquadState {
    float x1 = 0.0f;
    float x2 = 0.0f;
    float y1 = 0.0f;
    float y2 = 0.0f;
};

// One set of biquad coefficients run on a left and a right state: the shelving
// equaliser of the output stage.
struct StereoBiquad {
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    BiquadState left;
    BiquadState right;

    float run(BiquadState& s, float x) const noexcept
    {
        const float y = b0 * x + b1 * s.x1 + b2 * s.x2 - a1 * s.y1 - a2 * s.y2;
        s.x2 = s.x1;
        s.x1 = x;
        s.y2 = s.y1;
        s.y1 = y;
        return y;
    }

    // Cookbook shelves with slope 1 at the host rate `fs`, gain in dB. The
    // states are left alone so a gain change does not click.
    void designLowShelf(double fs, float gainDb) noexcept;
    void designHighShelf(double fs, float gainDb) noexcept;
};

// A sympathetic string: a single loop with a one-pole loss filter and a gain
// per pass, excited by both bowed strings.
struct TarabString {
    WaveguideDelay line;
    float lossPole = 0.5f;
    float loopGain = 0.99f;
    float lpState = 0.0f;
    float delay = 0.0f;
    float delayTarget = 100.0f;
    float delaySmoothCoef = 0.001f;

    // Tunes the loop to `freq` Hz with a 60 dB decay time of `t60` seconds. A
    // tarab that has sounded glides to its new delay instead of jumping.
    void tuneTarab(double rate, float freq, float t60) noexcept;
};

// One entry of the held-note stack.
struct HeldNote {
    std::int32_t note = 0;
};

// One-pole high-pass y = pole (y + x - x1).
struct OnePoleHighpass {
    float y = 0.0f;
    float x1 = 0.0f;
    float pole = 0.9f;
};

// One-pole low-pass state = x (1 - pole) + state pole.
struct OnePoleLowpass {
    float state = 0.0f;
    float pole = 0.5f;
};

// The physically modelled esraj: two bowed strings through a friction
// junction, thirteen tarabs, a nine-resonance skin, noise, the bow and its
// changes, vibrato and glide, rendered at twice the host rate below 80 kHz and
// decimated, then DC-blocked, equalised, reverberated and soft-limited.
//
// Life cycle: construct, prepare(rate), setParameters(block), then render and
// play notes. Only prepare allocates; everything else runs on the audio thread
// without allocating or locking.
//
// The members are plain fields on purpose: the engine is one object of state
// that its operations advance, and the tests inspect that state directly.
class EsrajEngine {
public:
    EsrajEngine();

    // Sizes every delay line for `sampleRate` (host rate, Hz), designs the voice
    // filters at the internal rate (twice the host rate below 80 kHz), builds
    // the reverb and clears the state. A rate that is zero, negative or not
    // finite is taken as 44100 Hz; finite rates are held inside 8000 to
    // 768000 Hz, so line sizes stay bounded and every index stays in range.
    void prepare(double sampleRate);

    // Silences the engine and forgets its held notes, keeping its design.
    // Allocates nothing, so a host may reset from the audio thread.
    void clearState() noexcept;

    // Applies a parameter block; retunes, redesigns the shelves and sets the
    // room only when their inputs changed.
    void setParameters(const EngineParams& p) noexcept;

    void noteOn(int note, float velocity) noexcept;
    void noteOff(int note) noexcept;
    void allNotesOff() noexcept;
    void setPitchBend(float value) noexcept;
    void setController(int index, float value) noexcept;

    void removeHeldNote(int note) noexcept;
    void selectString(float freq, bool legato) noexcept;
    void updateBowTarget() noexcept;

    // One mono sample at the internal rate.
    float renderVoiceSample() noexcept;

    // `count` voice samples in a row: into first[k] alone, or, when `second`
    // is given, in pairs into first[k] and second[k]. The same samples and
    // state as that many calls of renderVoiceSample.
    void renderVoice(float* first, float* second, int count) noexcept;

    // Overwrites left[0..numSamples-1] and right[0..numSamples-1].
    void renderBlock(float* left, float* right, int numSamples) noexcept;

    // The output's soft limiter: identity up to 0.8, then a curve that leaves
    // with slope 1 and approaches 1.0 from below. A NaN passes unchanged.
    static float softLimit(float v) noexcept
    {
        constexpr float knee = 0.8f;
        constexpr float k = 1.0f - knee; // 0.19999999 in single precision
        const float m = v < 0.0f ? -v : v;
        if (!(m > knee))
            return v;
        const float t = (m - knee) / k;
        const float limited = knee + k * t / (t + 1.0f);
        return v < 0.0f ? -limited : limited;
    }

    // Fixed detuning of each tarab, cents: a real set is never tuned exactly.
    static constexpr float tarabCents[13] = { 1.5f, -2.0f, 0.5f, 2.0f, -1.0f, -0.5f, 1.0f,
                                              -1.5f, 2.0f, 0.0f, -2.0f, 1.5f, -0.5f };
    // The skin's measured body modes.
    static constexpr float skinFreq[9] = { 154.0f, 1062.0f, 1064.0f, 1342.0f, 1341.0f,
                                           2933.0f, 678.0f, 2149.0f, 3698.0f };
    static constexpr float skinQ[9] = { 10.0f, 9.0f, 10.0f, 10.0f, 9.7f, 9.1f, 2.4f, 10.0f, 10.0f };
    static constexpr float skinGainDb[9] = { -37.6f, -14.6f, 0.4f, -1.5f, -14.9f,
                                             -11.0f, -31.5f, -6.5f, -7.9f };

    static constexpr double minSampleRate = 8000.0;
    static constexpr double maxSampleRate = 768000.0;
    static constexpr double fallbackSampleRate = 44100.0;

    TuningMap tuning {};
    EngineParams params {};
    bool paramsApplied = false;
    bool stringsTuned = false;
    StereoBiquad lowShelf;
    StereoBiquad highShelf;
    std::unique_ptr<RoomReverb> roomReverb;
    double outputRate = 48000.0;
    float lastRoom = -1.0f;
    float lastEqLow = -100.0f;
    float lastEqHigh = -100.0f;
    BowedString strings[2];
    SkinResonator skin[9] {};
    TarabString tarabs[13];
    float tarabSum = 0.0f;
    XorShift32 noiseRng { 59296 };
    HalfbandDecimator decimator;
    HeldNote heldNotes[16] {};
    float controllers[5] = { 0.0f, 0.0f, 0.0f, 1.0f, 0.0f };
    float dcIn = 0.0f;
    float dcOut = 0.0f;
    float openFreq[2] = { 293.66f, 440.0f };
    float tunedFreq[2] = { 293.66f, 440.0f };
    float dampTimer[2] = { 0.0f, 0.0f };
    float stringOut[2] = { 0.0f, 0.0f };
    double internalRate = 96000.0;
    std::int32_t oversampling = 2;
    std::int32_t heldCount = 0;
    std::int32_t activeString = 0;
    bool noteHeld = false;
    bool voiceActive = false;
    bool glideActive = false;
    bool legatoNote = false;
    float targetFreq = 440.0f;
    float logFreq = 6.0f;
    float pitchBend = 0.0f;
    float noteVelocity = 0.6f;
    float slideRate = 0.0f;
    float pitchEnv = 0.0f;
    float pitchEnvCoef = 0.0001f;
    float bowEnvStage1 = 0.0f;
    float helmholtzPhase = 0.0f;
    float bowEnv = 0.0f;
    float bowTarget = 0.0f;
    float scratchAmp = 0.0f;
    float bowDirection = 1.0f;
    float strokeLeft = 1.0f;
    float reversalPhase = 1.0f;
    bool reversing = false;
    NoiseBand noise[6] {};
    float vibPhase = 0.0f;
    float noteTime = 0.0f;
    float rosinNoise = 0.0f;
    float rosinPole = 0.5f;
    OnePoleHighpass hissHp;
    OnePoleHighpass directHp;
    OnePoleLowpass bodyLp;
    float outputGain = 1.0f;
    OnePoleLowpass hissLp;
    Biquad bodyHighpass;

private:
    // Memo of values the voice derives from slowly changing inputs. Each entry
    // holds the input it was computed from and is recomputed whenever the
    // input differs, so the results are exactly those of computing afresh.
    struct StringTuneMemo {
        float freq = -1.0f;
        double rate = -1.0;
        float bowOffset = -1.0f;
        float bridgePole = -1.0f;
        float nutPole = -1.0f;
    };
    // The four Lagrange weights of a read at `delay`, computed exactly as
    // WaveguideDelay::readLagrange computes them and kept in the order of the
    // taps in memory (2, 1, 0 and -1 samples from the newest one). A tarab's
    // delay settles once its glide is over; from then on its weights stay.
    struct LagrangeTap {
        float delay = -1.0f;
        std::int32_t whole = 0;
        alignas(16) float w[4] = { 0.0f, 0.0f, 0.0f, 0.0f }; // c2, c1, c0, cm1

        void set(float newDelay) noexcept
        {
            delay = newDelay;
            float d = newDelay - 1.0f;
            d = d > 0.0f ? d : 0.0f;
            d = d < 16777216.0f ? d : 16777216.0f;
            whole = static_cast<std::int32_t>(d);
            const float x = d - static_cast<float>(whole);
            const float xm1 = x - 1.0f;
            const float xm2 = x - 2.0f;
            const float xp1 = x + 1.0f;
            w[3] = -x * xm1 * xm2 / 6.0f;
            w[2] = xp1 * xm1 * xm2 / 2.0f;
            w[1] = xp1 * x * xm2 / 2.0f;
            w[0] = xp1 * x * xm1 / 6.0f;
        }

        float read(const WaveguideDelay& line) const noexcept
        {
            const std::int32_t b = line.writePos - whole;
            const float* buf = line.buffer.data();
            const float pm1 = buf[(b + 1) & line.mask];
            const float p0 = buf[b & line.mask];
            const float p1 = buf[(b - 1) & line.mask];
            const float p2 = buf[(b - 2) & line.mask];
            return w[3] * pm1 + w[2] * p0 - w[1] * p1 + w[0] * p2;
        }
    };

    // The tarabs' loss filters side by side, so that four run at once. Every
    // render call loads the poles, gains and states from the tarabs (as does
    // syncTarabLanes when they are tuned or cleared), and the states go back
    // into each TarabString as they move.
    struct TarabLanes {
        alignas(16) float pole[16] {};
        alignas(16) float gain[16] {};
        alignas(16) float lp[16] {};
        LagrangeTap tap[13];
        bool settled = false; // no delay moved in the last smoothing step
    };

public:
    // Test access to the read the tarabs use: it must equal readLagrange.
    static float tarabRead(const WaveguideDelay& line, float delay) noexcept
    {
        LagrangeTap tap;
        tap.set(delay);
        return tap.read(line);
    }

private:
    struct VoiceMemo {
        float tau = -1.0f, envCoef = 0.0f;
        float chiff = -1.0f, chiffFactor = 0.0f;
        float tone = -100.0f, toneGain = 0.0f;
        float glide = -1.0f, glideCoef = 0.0f;
        float target = -1.0f, logTarget = 0.0f;
        float stTarget = -1.0f, stOpen = -1.0f, semitones = 0.0f;
        float open = -1.0f, logOpen = 0.0f;
        float beta = -1.0f, betaFactor = 0.0f;
        StringTuneMemo tune[2];
    };
    VoiceMemo memo;
    TarabLanes lanes;

    // The nine skin resonators side by side (lanes 9 to 11 stay idle), so
    // that four run at once. `skin` holds the state between render calls:
    // every call loads the lanes from it first and stores them back last.
    struct SkinLanes {
        alignas(16) float b0[12] {};
        alignas(16) float a1[12] {};
        alignas(16) float a2[12] {};
        alignas(16) float x1[12] {};
        alignas(16) float x2[12] {};
        alignas(16) float y1[12] {};
        alignas(16) float y2[12] {};
    };
    SkinLanes skinLanes;
    float voiceRate = 96000.0f; // internalRate as float, set when a render call starts
    float voiceDt = 1.0f / 96000.0f;

    // What the voice's string stage (both strings) leaves for the later
    // stages of the same sample.
    struct StringSample {
        float outA;    // the bowed string's output
        float outI;    // the other string's output
        float white;   // the sample's white noise, for the hiss
        float hissAmp; // the hiss level: air, bow envelope and force
    };
    // The longest run of voice samples whose stages are computed together.
    static constexpr int tarabRun = 64;

    // What the voice's control stages (the bow, the noise, the pitch, the
    // bowed string's tuning and force: everything from the bow envelope to
    // the stick-slip guide) leave for the strings of the same sample.
    struct ControlSample {
        float f;            // the sounding frequency
        float phase;        // the stick-slip guide's phase
        float v;            // bow velocity
        float flutterFactor;  // the force's factors, in their order: max(1 + 0.1 forceFlutter, 0),
        float scratchFactor;  // 1 + 2 scratchAmp,
        float envelopeFactor; // bowEnv, plus 0.085 once the note is released,
        float toneGain;       // and toneGain
        float beta;         // the bow position the force factor is taken from
        float betaFactor;   // the force factor of that position
        float dipFactor;    // 0.5 dip + 0.5
        float bowEnv;       // bow envelope, for the hiss
        float slipNoise;    // rosin noise scaled by air
        bool stick;         // phase of the ideal stick-slip cycle
        float damping;      // the other string's damping force
        // The bowed string's fields as this sample leaves them.
        float bridgeDelay, nutDelay, bridgePole, nutPole, bridgeReflection, nutReflection, staticJitter;
        float white; // the sample's white noise, for the hiss
    };

    inline ControlSample controlStage() noexcept;
    inline void tuneStage(ControlSample* c, int count) noexcept;
    inline void forceStage(ControlSample& c) noexcept;
    inline StringSample stringStage(const ControlSample& c) noexcept;
    inline float bodyStage(const StringSample& in, float sum, bool silenceTest, float env) noexcept;
    inline int tarabsAhead(int run) const noexcept;
    // The tarabs for `run` samples of string output at once; sums[k] receives
    // the sum of the tarabs' outputs of sample k.
    void runTarabsAhead(const StringSample* in, float* sums, int run) noexcept;

    // The six noise bands side by side, in the order the voice draws for
    // them (lanes 6 and 7 stay idle); loaded and stored like the skin's.
    static constexpr int noiseLaneBand[6] = { 0, 3, 4, 1, 5, 2 };
    struct NoiseLanes {
        alignas(16) float coef[8] {};
        alignas(16) float gain[8] {};
        alignas(16) float s1[8] {};
        alignas(16) float s2[8] {};
    };
    NoiseLanes noiseLanes;
    struct NoiseDraws {
        alignas(16) float band[8]; // outputs in lane order
        float white;
    };
    inline NoiseDraws drawNoise() noexcept;

    void loadVoiceLanes() noexcept;
    void storeVoiceLanes() noexcept;
    // One voice sample on the lanes; renderVoiceSample without the loading
    // and storing around it.
    inline float voiceSample() noexcept;

    void syncTarabLanes() noexcept;
    // Runs the thirteen tarabs for one sample with excitation e; returns the
    // sum of their outputs in index order. Used by the voice only.
    inline float runTarabs(float e) noexcept;
    // Tunes a string unless its tuning inputs are those of the last call.
    // Used by the voice only.
    inline void tuneStringMemo(int index, float f) noexcept;
};

} // namespace vorlith
