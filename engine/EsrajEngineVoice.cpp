#include "EsrajEngine.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VORLITH_SSE2 1
#endif

namespace vorlith {

namespace {

constexpr float ln2 = std::numbers::ln2_v<float>;

inline float flushTiny(float x) noexcept
{
    return std::fabs(x) < 1e-15f ? 0.0f : x;
}

inline float frac(float x) noexcept
{
    return x - std::floor(x);
}

// One step of a slow noise band; returns its unit-RMS output.
inline float bandStep(NoiseBand& b, XorShift32& rng) noexcept
{
    const float w = rng.uniform();
    b.s1 += (w - b.s1) * b.coef;
    b.s2 += (b.s1 - b.s2) * b.coef;
    return b.s2 * b.gain;
}

} // namespace

// tuneString depends only on the frequency, the rate, the bow offset and the
// two loss poles; while none of them moved its result is already in place.
inline void EsrajEngine::tuneStringMemo(int index, float f) noexcept
{
    BowedString& s = strings[index];
    StringTuneMemo& m = memo.tune[index];
    if (f == m.freq && s.rate == m.rate && s.bowOffset == m.bowOffset && s.bridgePole == m.bridgePole
        && s.nutPole == m.nutPole)
        return;
    s.tuneString(f);
    m.freq = f;
    m.rate = s.rate;
    m.bowOffset = s.bowOffset;
    m.bridgePole = s.bridgePole;
    m.nutPole = s.nutPole;
}

void EsrajEngine::syncTarabLanes() noexcept
{
    for (int j = 0; j < 13; ++j) {
        lanes.pole[j] = tarabs[j].lossPole;
        lanes.gain[j] = tarabs[j].loopGain;
        lanes.lp[j] = tarabs[j].lpState;
    }
    lanes.settled = false;
}

// Each tarab, in index order: glide the delay, read the loop, low-pass it,
// apply the loop gain and write back with the excitation. The reads and the
// filters of four tarabs run side by side; every lane computes exactly the
// scalar expression, and the outputs are summed one by one in index order.
inline float EsrajEngine::runTarabs(float e) noexcept
{
    // Once a glide has run its course the smoothing step no longer moves any
    // delay (the step is below half a unit in the last place), and it stays so
    // until the tarabs are tuned or cleared again.
    if (!lanes.settled) {
        bool moved = false;
        for (int j = 0; j < 13; ++j) {
            TarabString& t = tarabs[j];
            const float before = t.delay;
            t.delay += (t.delayTarget - t.delay) * t.delaySmoothCoef;
            moved = moved || t.delay != before;
            if (t.delay != lanes.tap[j].delay)
                lanes.tap[j].set(t.delay);
        }
        lanes.settled = !moved;
    }

    alignas(16) float out[16];
    alignas(16) float written[16];
#ifdef VORLITH_SSE2
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 excitation = _mm_set1_ps(e);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 tiny = _mm_set1_ps(1e-15f);
    for (int g = 0; g < 16; g += 4) {
        // Weighted taps of up to four tarabs, one tarab per row.
        __m128 rows[4];
        for (int k = 0; k < 4; ++k) {
            const int j = g + k;
            if (j >= 13) {
                rows[k] = _mm_setzero_ps();
                continue;
            }
            const WaveguideDelay& line = tarabs[j].line;
            const LagrangeTap& tap = lanes.tap[j];
            const std::int32_t b = (line.writePos - tap.whole) & line.mask;
            const float* buf = line.buffer.data();
            __m128 taps;
            if (b >= 2 && b < line.mask) // the four taps lie side by side
                taps = _mm_loadu_ps(buf + (b - 2));
            else
                taps = _mm_set_ps(buf[(b + 1) & line.mask], buf[b & line.mask], buf[(b - 1) & line.mask],
                                  buf[(b - 2) & line.mask]);
            rows[k] = _mm_mul_ps(taps, _mm_load_ps(tap.w));
        }
        // Columns: c2 p2, c1 p1, c0 p0 and cm1 pm1 of the four tarabs.
        _MM_TRANSPOSE4_PS(rows[0], rows[1], rows[2], rows[3]);
        const __m128 x = _mm_add_ps(_mm_sub_ps(_mm_add_ps(rows[3], rows[2]), rows[1]), rows[0]);
        const __m128 pole = _mm_load_ps(lanes.pole + g);
        const __m128 lp = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, pole), x),
                                     _mm_mul_ps(pole, _mm_load_ps(lanes.lp + g)));
        _mm_store_ps(lanes.lp + g, lp);
        const __m128 o = _mm_mul_ps(_mm_load_ps(lanes.gain + g), lp);
        _mm_store_ps(out + g, o);
        const __m128 w = _mm_add_ps(excitation, o);
        const __m128 keep = _mm_cmpnlt_ps(_mm_and_ps(w, absMask), tiny);
        _mm_store_ps(written + g, _mm_and_ps(w, keep));
    }
#else
    for (int j = 0; j < 13; ++j) {
        const float x = lanes.tap[j].read(tarabs[j].line);
        lanes.lp[j] = (1.0f - lanes.pole[j]) * x + lanes.pole[j] * lanes.lp[j];
        out[j] = lanes.gain[j] * lanes.lp[j];
        written[j] = flushTiny(e + out[j]);
    }
#endif

    float sum = 0.0f;
    for (int j = 0; j < 13; ++j) {
        TarabString& t = tarabs[j];
        t.lpState = lanes.lp[j];
        t.line.write(written[j]);
        sum += out[j];
    }
    return sum;
}

float EsrajEngine::renderVoiceSample() noexcept
{
    const EngineParams& p = params;
    const float rateF = static_cast<float>(internalRate);
    const float dt = 1.0f / rateF;
    const int a = activeString;
    const int i = 1 - a;

    // 1-2. Bow envelope: two one-pole stages toward the target.
    float tau;
    if (legatoNote && bowTarget > 0.0f) {
        tau = 0.4f;
    } else if (bowTarget > bowEnv) {
        if (p.chiff != memo.chiff) {
            memo.chiff = p.chiff;
            memo.chiffFactor = std::pow(2.0f, 1.0f - 2.0f * p.chiff);
        }
        // Harder notes and more scratch bite faster.
        tau = (1.3f - 0.6f * noteVelocity) * (0.06f * p.attack) * memo.chiffFactor;
    } else {
        tau = 0.05f * p.release;
    }
    if (p.breath != BowControl::Velocity && bowTarget > 0.0f)
        tau = std::min(tau, 0.05f);
    if (tau != memo.tau) {
        memo.tau = tau;
        memo.envCoef = 1.0f - std::exp(-2.0f * dt / tau);
    }
    const float g = memo.envCoef;
    bowEnvStage1 += (bowTarget - bowEnvStage1) * g;
    bowEnv += (bowEnvStage1 - bowEnv) * g;

    // 3-4. Stroke and bow change.
    strokeLeft -= dt * bowEnv / 3.0f;
    if (!reversing && strokeLeft <= 0.0f && bowTarget > 0.0f)
        reversing = true;
    float dip = 1.0f;
    if (reversing) {
        const float old = reversalPhase;
        reversalPhase = old - dt / 0.015f;
        if (old > 0.0f && reversalPhase <= 0.0f)
            bowDirection = -bowDirection;
        if (reversalPhase <= -1.0f) {
            reversalPhase = 1.0f;
            reversing = false;
            strokeLeft = 1.0f + 0.15f * noiseRng.uniform();
            dip = 1.0f;
        } else {
            dip = reversalPhase * reversalPhase;
        }
    }

    // 5-6.
    scratchAmp *= 0.99985f;
    const float bowDrift = bandStep(noise[0], noiseRng);
    const float bowFlutter = bandStep(noise[3], noiseRng);
    const float forceFlutter = bandStep(noise[4], noiseRng);
    const float pitchDrift = bandStep(noise[1], noiseRng);
    const float pitchFlutter = bandStep(noise[5], noiseRng);

    // 7. A bow nearer the bridge needs more force.
    if (p.tone != memo.tone) {
        memo.tone = p.tone;
        memo.toneGain = std::pow(2.0f, p.tone / 2.0f);
    }
    const float toneGain = memo.toneGain;
    const float beta = strings[a].beta;
    if (beta != memo.beta) {
        memo.beta = beta;
        memo.betaFactor = std::pow(beta / 0.1f, -0.5f);
    }
    const float betaFactor = memo.betaFactor;

    // 8-12. Vibrato.
    noteTime += dt;
    const float rateDrift = bandStep(noise[2], noiseRng);
    vibPhase = frac(vibPhase + (1.0f + 0.1f * rateDrift) * p.vibRate * dt);
    const float fade = p.vibDelay <= 0.0f
        ? 1.0f
        : std::clamp((noteTime - 0.5f * p.vibDelay) / p.vibDelay, 0.0f, 1.0f);
    const float wheel = p.breath == BowControl::ModWheel ? 0.0f : controllers[1];
    const float depth = std::min(fade * p.vibrato + wheel, 1.0f);

    // 13. Glide.
    if (targetFreq != memo.target) {
        memo.target = targetFreq;
        memo.logTarget = std::log(targetFreq);
    }
    const float L = memo.logTarget;
    if (glideActive) {
        if (p.glide != memo.glide) {
            memo.glide = p.glide;
            memo.glideCoef = 1.0f - std::exp(-3.0f * dt / std::max(0.001f * p.glide, 0.002f));
        }
        logFreq += memo.glideCoef * (L - logFreq);
    } else if (slideRate > 0.0f) {
        logFreq += std::min(3.0f * slideRate * dt, 1.0f) * (L - logFreq);
    } else {
        logFreq = L;
    }

    // 14-16. Pressure pitch rise and the pitch offset in cents.
    pitchEnv += (bowEnv - pitchEnv) * pitchEnvCoef;
    const float x = vibPhase < 0.5f ? vibPhase : vibPhase - 1.0f;
    const float y = 8.0f * x - 16.0f * x * std::fabs(x);
    const float lfo = y + 0.225f * (y * std::fabs(y) - y);
    if (targetFreq != memo.stTarget || openFreq[a] != memo.stOpen) {
        memo.stTarget = targetFreq;
        memo.stOpen = openFreq[a];
        memo.semitones = 12.0f * std::log2(std::max(targetFreq / openFreq[a], 1.0f));
    }
    const float st = memo.semitones;
    const float press = pitchEnv * (pitchEnv / 0.44f) * (1.0f + 0.15f * st) * (1.0f - p.helmholtzGuide);
    const float cents = 30.0f * depth * lfo + 1.5f * pitchDrift + pitchFlutter + press;

    // 17. The sounding frequency.
    const float f = std::exp(logFreq + cents * ln2 / 1200.0f + (pitchBend * p.bendRange / 12.0f) * ln2);

    // 18. Loss filters follow the stopped length when the pitch moved.
    BowedString& sa = strings[a];
    BowedString& si = strings[i];
    if (std::fabs(f - tunedFreq[a]) > 1e-4f * f) {
        tunedFreq[a] = f;
        if (openFreq[a] != memo.open) {
            memo.open = openFreq[a];
            memo.logOpen = std::log(openFreq[a]);
        }
        const bool open = std::fabs(logFreq - memo.logOpen) < 0.003f;
        const float s = std::sqrt(f / 440.0f);
        const float r = static_cast<float>(sa.rate);
        const float bridgeCut = std::min(0.45f * r, 9000.0f * s);
        const float nutCut = open ? std::min(0.45f * r, 12000.0f) : std::min(0.45f * r, 12000.0f * s);
        sa.bridgePole = static_cast<float>(std::exp(static_cast<double>(-6.2831855f * bridgeCut) / sa.rate));
        sa.nutPole = static_cast<float>(std::exp(static_cast<double>(-6.2831855f * nutCut) / sa.rate));
        sa.bridgeReflection = 0.995f;
        sa.nutReflection = open ? 0.995f : 0.99f;
    }

    // 19-20. The bowed string's pitch moves every sample; the other one's
    // rarely, so only its tuning is worth remembering.
    sa.tuneString(f);
    memo.tune[a].freq = -1.0f;
    const float q = 300.0f / f;
    sa.staticJitter = std::min(q * q, 1.0f) * p.air * 0.5f;
    tuneStringMemo(i, tunedFreq[i]);

    // 21-22.
    const float w7 = noiseRng.uniform();
    rosinNoise = (1.0f - rosinPole) * w7 + rosinPole * rosinNoise;
    for (float& timer : dampTimer) {
        if (timer > 0.0f)
            timer = std::max(timer - dt / 0.3f, 0.0f);
    }

    // 23-24. Bow velocity and force.
    const float v = bowEnv * bowDirection * dip * (1.0f + 0.03f * bowDrift + 0.1f * bowFlutter);
    const float activeGate = voiceActive ? 1.0f : 0.0f;
    const float released = noteHeld ? 0.0f : 1.0f;
    const float F = activeGate * std::max(1.0f + 0.1f * forceFlutter, 0.0f) * (1.0f + 2.0f * scratchAmp)
        * (bowEnv + 0.085f * released) * toneGain * 6.0f * betaFactor * (0.5f * dip + 0.5f);

    // 25. The ideal stick-slip cycle sticks for the first 1 - beta of a period.
    bool stick = true;
    if (p.helmholtzGuide > 0.0f) {
        helmholtzPhase = frac(helmholtzPhase + f * std::pow(2.0f, -press / 1200.0f) / rateF);
        stick = (1.0f - sa.beta) > helmholtzPhase;
    }

    // 26-28. Each string hears the other one sample late.
    const float outA = sa.tickString(v, F, 0.005f * stringOut[i], p.air * 0.25f * rosinNoise,
                                     p.helmholtzGuide, stick);
    const float damping = dampTimer[i] > 0.0f ? 0.5f : 0.0f;
    const float outI = si.tickString(0.0f, damping, 0.005f * stringOut[a], 0.0f, 0.0f, false);
    stringOut[a] = outA;
    stringOut[i] = outI;

    // 29. Tarabs.
    tarabSum = runTarabs(0.02f * (outA + outI));

    // 30-31. Skin.
    const float b = tarabSum * p.tarab + outA + outI;
    float skinSum = 0.0f;
    for (SkinResonator& r : skin) {
        const float yr = r.b0 * (b - r.x2) + r.a1 * r.y1 + r.a2 * r.y2;
        r.x2 = r.x1;
        r.x1 = b;
        r.y2 = r.y1;
        r.y1 = flushTiny(yr);
        skinSum += yr;
    }

    // 32-33. Direct path and body high-pass.
    directHp.y = (directHp.y + b - directHp.x1) * directHp.pole;
    directHp.x1 = b;
    const float body = skinSum + 0.11614484f * directHp.y;
    Biquad& hp = bodyHighpass;
    const float h = hp.b0 * body + hp.b1 * hp.x1 + hp.b2 * hp.x2 - hp.a1 * hp.y1 - hp.a2 * hp.y2;
    hp.x2 = hp.x1;
    hp.x1 = body;
    hp.y2 = hp.y1;
    hp.y1 = flushTiny(h);

    // 34-35. Bow hiss and the final low-passes.
    hissHp.y = (hissHp.y + w7 - hissHp.x1) * hissHp.pole;
    hissHp.x1 = w7;
    bodyLp.state = (1.0f - bodyLp.pole) * h + bodyLp.pole * bodyLp.state;
    hissLp.state = (1.0f - hissLp.pole) * hissHp.y + hissLp.pole * hissLp.state;

    // 36. Silence test.
    if (!noteHeld && bowTarget <= 0.0f && bowEnv < 1e-4f) {
        float energy = 0.0f;
        for (const TarabString& t : tarabs)
            energy += std::fabs(t.lpState);
        for (const BowedString& s : strings) {
            energy += std::fabs(s.nutLpState);
            energy += std::fabs(s.bridgeOut);
        }
        if (energy < 1e-6f)
            voiceActive = false;
    }

    // 37.
    return bodyLp.state + p.air * 0.2f * bowEnv * std::sqrt(std::max(F, 0.0f)) * hissLp.state;
}

} // namespace vorlith
