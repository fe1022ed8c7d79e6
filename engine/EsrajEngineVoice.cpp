// One sample of the voice, stage by stage, in the order the values flow:
//
//   bow envelope           two one-pole stages carry the bow toward its target
//   stroke and bow change  the stroke runs out; the bow slows, turns, speeds up
//   scratch                the attack's scratch dies away
//   noise                  drift and flutter bands, the vibrato's rate drift
//                          and the white noise, drawn together
//   bow position           a bow nearer the bridge needs more force
//   vibrato                phase, fade-in after the note starts, depth
//   glide                  the pitch glides or slides toward the note
//   pressure pitch rise    bow pressure sharpens the note; with the vibrato
//                          and the drift it makes the offset in cents
//   sounding frequency     note, offset and pitch bend
//   loss filters           the bowed string's end losses follow its length
//   string tuning          delays and bow position for the sounding frequency
//   rosin and damping      rosin noise; a left string's damping runs down
//   bow velocity and force
//   stick-slip guide       the phase of the ideal stick-slip cycle
//   junctions              both strings, each hearing the other a sample late
//   tarabs                 the sympathetic strings, excited by both strings
//   skin                   nine resonators driven by strings and tarabs
//   body                   direct path and body high-pass
//   hiss                   the bow hiss and the final low-passes
//   silence test           the voice stops once everything has decayed
//   output                 body plus hiss at the bow's level
//
// controlStage runs the bow, the noise and the pitch through the stick-slip
// guide's phase. The bowed string's tuning, with the guide's stick or slip,
// is left to tuneStage and the bow position's force factor to forceStage,
// which may then take several samples at once; stringStage multiplies the
// force and runs the junctions, runTarabs the tarabs, and bodyStage the
// rest.
#include "EsrajEngine.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Simd.h"

// The voice's stages run in tight loops over a run of samples; each must be
// compiled into its loop rather than called.
#if defined(__GNUC__)
#define VORLITH_STAGE inline __attribute__((always_inline))
#else
#define VORLITH_STAGE inline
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

constexpr std::uint32_t xorshiftStep(std::uint32_t s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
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

// The tarabs of a run of samples, with delays that stand still and reads
// that reach only samples written before the run. Four samples at a time:
// each tarab's reads come from consecutive memory; the loss filters run with
// four tarabs side by side, sample after sample; the writes and the sums
// (each formed from 0 in tarab order) again take the four samples together.
// Every value is the one the sample-by-sample stage computes.
void EsrajEngine::runTarabsAhead(const StringSample* in, float* sums, int run) noexcept
{
#ifdef VORLITH_SSE2
    constexpr int maxRun = tarabRun;
    alignas(16) float excitation[maxRun + 4];
    for (int k = 0; k < run; ++k)
        excitation[k] = 0.02f * (in[k].outA + in[k].outI);
    for (int k = run; k < maxRun + 4; ++k)
        excitation[k] = 0.0f;

    // Per tarab: where the taps of the run start (p2 of its first sample
    // sits at writePos - whole - 2, sample k's four taps follow at offsets
    // k .. k + 3), the four weights, and where its writes go. A stretch that
    // wraps round the ring is copied out first, or written to `late` and
    // copied in last.
    alignas(16) float spans[13][maxRun + 8];
    alignas(16) float late[13][maxRun + 4];
    const float* reads[13];
    float* writes[13];
    __m128 weights[13][4];
    const int padded = (run + 3) & ~3;
    for (int j = 0; j < 13; ++j) {
        WaveguideDelay& line = tarabs[j].line;
        const LagrangeTap& tap = lanes.tap[j];
        const std::int32_t size = line.mask + 1;
        const std::int32_t start = (line.writePos - tap.whole - 2) & line.mask;
        if (start + padded + 3 <= size) {
            reads[j] = line.buffer.data() + start;
        } else {
            for (int m = 0; m < padded + 3; ++m)
                spans[j][m] = line.buffer[static_cast<std::size_t>((start + m) & line.mask)];
            reads[j] = spans[j];
        }
        const std::int32_t first = (line.writePos + 1) & line.mask;
        writes[j] = first + run <= size ? line.buffer.data() + first : late[j];
        for (int c = 0; c < 4; ++c)
            weights[j][c] = _mm_set1_ps(tap.w[c]); // c2, c1, c0, cm1
    }

    __m128 pole[4], gain[4], lp[4], rest[4];
    for (int g = 0; g < 4; ++g) {
        pole[g] = _mm_load_ps(lanes.pole + 4 * g);
        gain[g] = _mm_load_ps(lanes.gain + 4 * g);
        lp[g] = _mm_load_ps(lanes.lp + 4 * g);
        rest[g] = _mm_sub_ps(_mm_set1_ps(1.0f), pole[g]);
    }
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 tiny = _mm_set1_ps(1e-15f);

    for (int k = 0; k < run; k += 4) {
        const int steps = run - k < 4 ? run - k : 4;
        const __m128 e = _mm_load_ps(excitation + k);
        __m128 sum = _mm_setzero_ps();
        for (int g = 0; g < 4; ++g) {
            // Reads of samples k .. k + 3, one vector per tarab, turned into
            // one vector per sample with the group's tarabs side by side.
            __m128 x[4];
            for (int i = 0; i < 4; ++i) {
                const int j = 4 * g + i;
                if (j >= 13) {
                    x[i] = _mm_setzero_ps();
                    continue;
                }
                const float* base = reads[j] + k;
                const __m128 c2p2 = _mm_mul_ps(weights[j][0], _mm_loadu_ps(base));
                const __m128 c1p1 = _mm_mul_ps(weights[j][1], _mm_loadu_ps(base + 1));
                const __m128 c0p0 = _mm_mul_ps(weights[j][2], _mm_loadu_ps(base + 2));
                const __m128 cm1pm1 = _mm_mul_ps(weights[j][3], _mm_loadu_ps(base + 3));
                x[i] = _mm_add_ps(_mm_sub_ps(_mm_add_ps(cm1pm1, c0p0), c1p1), c2p2);
            }
            _MM_TRANSPOSE4_PS(x[0], x[1], x[2], x[3]);
            __m128 o[4];
            for (int r = 0; r < 4; ++r) {
                if (r < steps) {
                    lp[g] = _mm_add_ps(_mm_mul_ps(rest[g], x[r]), _mm_mul_ps(pole[g], lp[g]));
                    o[r] = _mm_mul_ps(gain[g], lp[g]);
                } else {
                    o[r] = _mm_setzero_ps();
                }
            }
            _MM_TRANSPOSE4_PS(o[0], o[1], o[2], o[3]); // back to one vector per tarab

            // Writes of excitation plus output, and the sums in tarab order.
            for (int i = 0; i < 4; ++i) {
                const int j = 4 * g + i;
                if (j >= 13)
                    break;
                sum = _mm_add_ps(sum, o[i]);
                const __m128 w = _mm_add_ps(e, o[i]);
                const __m128 kept = _mm_and_ps(w, _mm_cmpnlt_ps(_mm_and_ps(w, absMask), tiny));
                if (steps == 4) {
                    _mm_storeu_ps(writes[j] + k, kept);
                } else {
                    alignas(16) float tail[4];
                    _mm_store_ps(tail, kept);
                    for (int r = 0; r < steps; ++r)
                        writes[j][k + r] = tail[r];
                }
            }
        }
        _mm_store_ps(sums + k, sum);
    }

    for (int g = 0; g < 4; ++g)
        _mm_store_ps(lanes.lp + 4 * g, lp[g]);
    for (int j = 0; j < 13; ++j) {
        TarabString& t = tarabs[j];
        WaveguideDelay& line = t.line;
        if (writes[j] == late[j]) {
            const std::int32_t first = (line.writePos + 1) & line.mask;
            for (int k = 0; k < run; ++k)
                line.buffer[static_cast<std::size_t>((first + k) & line.mask)] = late[j][k];
        }
        line.writePos = (line.writePos + run) & line.mask;
        t.lpState = lanes.lp[j];
    }
    tarabSum = sums[run - 1];
#else
    for (int k = 0; k < run; ++k)
        sums[k] = runTarabs(0.02f * (in[k].outA + in[k].outI));
    tarabSum = sums[run - 1];
#endif
}

// Seven numbers from noiseRng, as seven calls of uniform() give them: the
// first six step the bands noise[0], [3], [4], [1], [5] and [2] (lanes 0 to
// 5 of noiseLanes, each band exactly its own scalar step), the seventh is
// returned as white noise.
VORLITH_STAGE EsrajEngine::NoiseDraws EsrajEngine::drawNoise() noexcept
{
    std::uint32_t state = noiseRng.state;
    std::int32_t top[8];
    for (int m = 0; m < 7; ++m) {
        state = xorshiftStep(state); // as XorShift32::next
        top[m] = static_cast<std::int32_t>(state >> 8);
    }
    top[7] = 0;
    noiseRng.state = state;

    NoiseLanes& n = noiseLanes;
    NoiseDraws d;
#ifdef VORLITH_SSE2
    const __m128 scale = _mm_set1_ps(1.0f / 8388608.0f);
    const __m128 one = _mm_set1_ps(1.0f);
    alignas(16) float w[8];
    for (int g = 0; g < 8; g += 4) {
        const __m128i bits = _mm_setr_epi32(top[g], top[g + 1], top[g + 2], top[g + 3]);
        const __m128 u = _mm_sub_ps(_mm_mul_ps(_mm_cvtepi32_ps(bits), scale), one);
        _mm_store_ps(w + g, u);
        const __m128 coef = _mm_load_ps(n.coef + g);
        __m128 s1 = _mm_load_ps(n.s1 + g);
        __m128 s2 = _mm_load_ps(n.s2 + g);
        s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_sub_ps(u, s1), coef));
        s2 = _mm_add_ps(s2, _mm_mul_ps(_mm_sub_ps(s1, s2), coef));
        _mm_store_ps(n.s1 + g, s1);
        _mm_store_ps(n.s2 + g, s2);
        _mm_store_ps(d.band + g, _mm_mul_ps(s2, _mm_load_ps(n.gain + g)));
    }
    d.white = w[6];
#else
    for (int m = 0; m < 6; ++m) {
        const float u = static_cast<float>(top[m]) * (1.0f / 8388608.0f) - 1.0f;
        n.s1[m] += (u - n.s1[m]) * n.coef[m];
        n.s2[m] += (n.s1[m] - n.s2[m]) * n.coef[m];
        d.band[m] = n.s2[m] * n.gain[m];
    }
    d.white = static_cast<float>(top[6]) * (1.0f / 8388608.0f) - 1.0f;
#endif
    return d;
}

void EsrajEngine::loadVoiceLanes() noexcept
{
    voiceRate = static_cast<float>(internalRate);
    voiceDt = 1.0f / voiceRate;

    // String tuning, for the string that is not bowed: its tuning inputs
    // stay as they are while the voice runs (only the bowed string is
    // retuned), so its tuning is brought up to date once, before the first
    // sample. The bowed string is tuned every sample, so its memo does not
    // hold.
    memo.tune[activeString].freq = -1.0f;
    tuneStringMemo(1 - activeString, tunedFreq[1 - activeString]);

    // The tarabs' filters as the tarabs hold them (their delays' read
    // weights follow the delays, see runTarabs).
    for (int j = 0; j < 13; ++j) {
        lanes.pole[j] = tarabs[j].lossPole;
        lanes.gain[j] = tarabs[j].loopGain;
        lanes.lp[j] = tarabs[j].lpState;
    }
    for (int m = 0; m < 6; ++m) {
        const NoiseBand& b = noise[noiseLaneBand[m]];
        noiseLanes.coef[m] = b.coef;
        noiseLanes.gain[m] = b.gain;
        noiseLanes.s1[m] = b.s1;
        noiseLanes.s2[m] = b.s2;
    }
    for (int r = 0; r < 9; ++r) {
        const SkinResonator& k = skin[r];
        skinLanes.b0[r] = k.b0;
        skinLanes.a1[r] = k.a1;
        skinLanes.a2[r] = k.a2;
        skinLanes.x1[r] = k.x1;
        skinLanes.x2[r] = k.x2;
        skinLanes.y1[r] = k.y1;
        skinLanes.y2[r] = k.y2;
    }
}

void EsrajEngine::storeVoiceLanes() noexcept
{
    for (int m = 0; m < 6; ++m) {
        NoiseBand& b = noise[noiseLaneBand[m]];
        b.s1 = noiseLanes.s1[m];
        b.s2 = noiseLanes.s2[m];
    }
    for (int r = 0; r < 9; ++r) {
        SkinResonator& k = skin[r];
        k.x1 = skinLanes.x1[r];
        k.x2 = skinLanes.x2[r];
        k.y1 = skinLanes.y1[r];
        k.y2 = skinLanes.y2[r];
    }
}

float EsrajEngine::renderVoiceSample() noexcept
{
    loadVoiceLanes();
    const float y = voiceSample();
    storeVoiceLanes();
    return y;
}

void EsrajEngine::renderVoice(float* first, float* second, int count) noexcept
{
    if (count <= 0)
        return;
    loadVoiceLanes();
    const int total = second != nullptr ? 2 * count : count;
    const auto put = [&](int index, float y) {
        if (second == nullptr)
            first[index] = y;
        else if ((index & 1) == 0)
            first[index >> 1] = y;
        else
            second[index >> 1] = y;
    };
    ControlSample controls[tarabRun];
    StringSample sounds[tarabRun];
    alignas(16) float sums[tarabRun + 4];
    for (int done = 0; done < total;) {
        // Within a run nothing flows back from the strings, the tarabs or the
        // body to the bow, the noise and the pitch, so the control values of
        // the whole run go first, then the bowed string's tunings and force
        // factors. Each stage keeps the order of its own samples, so every
        // value is the one of rendering sample after sample.
        const int run = total - done < tarabRun ? total - done : tarabRun;
        for (int k = 0; k < run; ++k)
            controls[k] = controlStage();
        tuneStage(controls, run);
        for (int k = 0; k < run; ++k)
            forceStage(controls[k]);

        int ahead = tarabsAhead(run);
        if (ahead >= 2) {
            // Neither can the tarabs nor the body reach back to the strings
            // here: the strings go sample by sample, the tarabs take the
            // stretch together, and the body follows sample by sample.
            for (int k = 0; k < ahead; ++k)
                sounds[k] = stringStage(controls[k]);
            runTarabsAhead(sounds, sums, ahead);
            for (int k = 0; k < ahead; ++k)
                put(done + k, bodyStage(sounds[k], sums[k], false, controls[k].bowEnv));
        } else {
            ahead = 0;
        }
        // The rest of the run one sample at a time: the silence test may
        // switch the voice off, which the next sample's force must see, and
        // gliding tarab delays move every sample.
        for (int k = ahead; k < run; ++k) {
            const StringSample sound = stringStage(controls[k]);
            tarabSum = runTarabs(0.02f * (sound.outA + sound.outI));
            put(done + k, bodyStage(sound, tarabSum, true, controls[k].bowEnv));
        }
        done += run;
    }
    storeVoiceLanes();
}

// How many of the next `run` samples the tarabs may take together (0 or 1
// means one by one). That needs delays that stand still, reads that reach no
// sample the stretch itself writes (each tarab's whole delay at least the
// stretch's length and inside its ring), and a voice that cannot fall silent
// inside the stretch: with a note held or the bow pressed the silence test
// cannot pass, and a silent voice stays so.
inline int EsrajEngine::tarabsAhead(int run) const noexcept
{
    if (!lanes.settled || !(noteHeld || bowTarget > 0.0f || !voiceActive))
        return 0;
    for (int j = 0; j < 13; ++j) {
        const std::int32_t whole = lanes.tap[j].whole;
        // A delay the ring cannot hold would read samples of the run itself.
        if (whole > tarabs[j].line.mask - 3)
            return 0;
        run = whole < run ? whole : run;
    }
    return run;
}

VORLITH_STAGE EsrajEngine::ControlSample EsrajEngine::controlStage() noexcept
{
    const EngineParams& p = params;
    const float rateF = voiceRate;
    const float dt = voiceDt;
    const int a = activeString;

    // Bow envelope: two one-pole stages toward the target.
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

    // Stroke and bow change.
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

    // Scratch.
    scratchAmp *= 0.99985f;
    // Noise: the sample's remaining draws, in their order: the drift and
    // flutter bands, the vibrato's rate drift and the white noise of the
    // rosin and the hiss. Nothing else draws in between, so they may all be
    // drawn here.
    const NoiseDraws draws = drawNoise();
    const float bowDrift = draws.band[0];
    const float bowFlutter = draws.band[1];
    const float forceFlutter = draws.band[2];
    const float pitchDrift = draws.band[3];
    const float pitchFlutter = draws.band[4];

    // Bow position: a bow nearer the bridge needs more force.
    if (p.tone != memo.tone) {
        memo.tone = p.tone;
        memo.toneGain = std::pow(2.0f, p.tone / 2.0f);
    }
    const float toneGain = memo.toneGain;
    // The force factor of the previous sample's bow position (its beta) is
    // formed in forceStage, once the bowed string's tuning is known.

    // Vibrato.
    noteTime += dt;
    const float rateDrift = draws.band[5];
    vibPhase = frac(vibPhase + (1.0f + 0.1f * rateDrift) * p.vibRate * dt);
    const float fade = p.vibDelay <= 0.0f
        ? 1.0f
        : std::clamp((noteTime - 0.5f * p.vibDelay) / p.vibDelay, 0.0f, 1.0f);
    const float wheel = p.breath == BowControl::ModWheel ? 0.0f : controllers[1];
    const float depth = std::min(fade * p.vibrato + wheel, 1.0f);

    // Glide.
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

    // Pressure pitch rise and the pitch offset in cents.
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

    // Sounding frequency.
    const float f = std::exp(logFreq + cents * ln2 / 1200.0f + (pitchBend * p.bendRange / 12.0f) * ln2);

    // Loss filters: they follow the stopped length when the pitch moved.
    BowedString& sa = strings[a];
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

    // String tuning: the bowed string's pitch moves every sample, and its
    // tuning is left to tuneStage; the other one's rarely, so only its tuning
    // is worth remembering.
    const float q = 300.0f / f;
    sa.staticJitter = std::min(q * q, 1.0f) * p.air * 0.5f;

    // Rosin and damping: the rosin noise, and the timers that damp the string
    // the bow has left.
    const float w7 = draws.white;
    rosinNoise = (1.0f - rosinPole) * w7 + rosinPole * rosinNoise;
    for (float& timer : dampTimer) {
        if (timer > 0.0f)
            timer = std::max(timer - dt / 0.3f, 0.0f);
    }

    // Bow velocity and force.
    const float v = bowEnv * bowDirection * dip * (1.0f + 0.03f * bowDrift + 0.1f * bowFlutter);
    // The force's factors; they are multiplied, in their order, where the
    // force is needed: its first factor, whether the voice is active, may
    // change from one sample to the next through the silence test.
    const float released = noteHeld ? 0.0f : 1.0f;

    // Stick-slip guide: the ideal cycle sticks for the first 1 - beta of a
    // period; the comparison with beta waits for tuneStage.
    if (p.helmholtzGuide > 0.0f)
        helmholtzPhase = frac(helmholtzPhase + f * std::pow(2.0f, -press / 1200.0f) / rateF);

    ControlSample c;
    c.f = f;
    c.phase = helmholtzPhase;
    c.v = v;
    c.flutterFactor = std::max(1.0f + 0.1f * forceFlutter, 0.0f);
    c.scratchFactor = 1.0f + 2.0f * scratchAmp;
    c.envelopeFactor = bowEnv + 0.085f * released;
    c.toneGain = toneGain;
    c.dipFactor = 0.5f * dip + 0.5f;
    c.bowEnv = bowEnv;
    c.slipNoise = p.air * 0.25f * rosinNoise;
    c.damping = dampTimer[1 - a] > 0.0f ? 0.5f : 0.0f;
    c.bridgePole = sa.bridgePole;
    c.nutPole = sa.nutPole;
    c.bridgeReflection = sa.bridgeReflection;
    c.nutReflection = sa.nutReflection;
    c.staticJitter = sa.staticJitter;
    c.white = w7;
    return c;
}

// String tuning and the stick-slip guide's verdict for the bowed string,
// after the control stage, for `count` samples in turn: its tuning for each
// sample's pitch, with the loss filters that sample's control stage left,
// and the phase comparison with the new beta. Nothing in the control stage
// waits for it, so a run of samples can be tuned after their control values,
// four samples at a time.
VORLITH_STAGE void EsrajEngine::tuneStage(ControlSample* c, int count) noexcept
{
    BowedString& sa = strings[activeString];
    const bool guided = params.helmholtzGuide > 0.0f;
    for (int k = 0; k < count; k += 4) {
        // Four samples at a time (the last group may repeat its final sample
        // to fill the four; the repeats are dropped).
        const int m = count - k < 4 ? count - k : 4;
        float f[4], bridgePoles[4], nutPoles[4];
        for (int j = 0; j < 4; ++j) {
            const ControlSample& cj = c[k + (j < m ? j : m - 1)];
            f[j] = cj.f;
            bridgePoles[j] = cj.bridgePole;
            nutPoles[j] = cj.nutPole;
        }
        BowedString::Tuning t[4];
        BowedString::tuneFour(sa.rate, sa.bowOffset, f, bridgePoles, nutPoles, t);
        for (int j = 0; j < m; ++j) {
            ControlSample& cj = c[k + j];
            // Each sample's force takes the previous sample's beta.
            cj.beta = j == 0 ? sa.beta : t[j - 1].beta;
            cj.bridgeDelay = t[j].bridgeDelay;
            cj.nutDelay = t[j].nutDelay;
            cj.stick = guided ? (1.0f - t[j].beta) > cj.phase : true;
        }
        sa.bridgeDelay = t[m - 1].bridgeDelay;
        sa.nutDelay = t[m - 1].nutDelay;
        sa.beta = t[m - 1].beta;
    }
}

// Bow position for one sample, after its tuning: a bow nearer the bridge
// needs more force, by the bow position the previous sample's tuning left.
VORLITH_STAGE void EsrajEngine::forceStage(ControlSample& c) noexcept
{
    if (c.beta != memo.beta) {
        memo.beta = c.beta;
        memo.betaFactor = std::pow(c.beta / 0.1f, -0.5f);
    }
    c.betaFactor = memo.betaFactor;
}

// Junctions for one sample: both strings' junctions and segments. The
// bowed string's tuning, loss filters and jitter are those that the
// sample's control and tuning stages left.
VORLITH_STAGE EsrajEngine::StringSample EsrajEngine::stringStage(const ControlSample& c) noexcept
{
    const int a = activeString;
    const int i = 1 - a;
    BowedString& sa = strings[a];
    BowedString& si = strings[i];

    // The bow force: A x flutter x scratch x envelope x toneGain x 6 x
    // betaFactor x (0.5 dip + 0.5), multiplied in this order; A is 1 while
    // the voice is active.
    const float activeGate = voiceActive ? 1.0f : 0.0f;
    const float F = activeGate * c.flutterFactor * c.scratchFactor * c.envelopeFactor * c.toneGain * 6.0f
        * c.betaFactor * c.dipFactor;

    sa.bridgeDelay = c.bridgeDelay;
    sa.nutDelay = c.nutDelay;
    sa.bridgePole = c.bridgePole;
    sa.nutPole = c.nutPole;
    sa.bridgeReflection = c.bridgeReflection;
    sa.nutReflection = c.nutReflection;
    sa.staticJitter = c.staticJitter;

    // Each string hears the other one sample late. The two strings' four
    // reads side by side, then each junction.
    const WaveguideDelay* const readLines[4] = { &sa.bridgeLine, &sa.nutLine, &si.bridgeLine, &si.nutLine };
    float reads[4];
    WaveguideDelay::readLagrange4(readLines, sa.bridgeDelay, sa.nutDelay, si.bridgeDelay, si.nutDelay, reads);
    const float outA = sa.tickAfterReads(reads[0], reads[1], c.v, F, 0.005f * stringOut[i], c.slipNoise,
                                         params.helmholtzGuide, c.stick);
    const float outI = si.tickAfterReads(reads[2], reads[3], 0.0f, c.damping, 0.005f * stringOut[a], 0.0f, 0.0f,
                                         false);
    stringOut[a] = outA;
    stringOut[i] = outI;
    // The output's hiss level, while the bow's values are at hand.
    return { outA, outI, c.white, params.air * 0.2f * c.bowEnv * std::sqrt(std::max(F, 0.0f)) };
}

// Skin, body, hiss, silence test and output for one sample, after the
// tarabs. The silence test only matters when it may switch the voice off; `env` is
// the bow envelope as the sample's control stage left it (the member may
// already hold a later sample's).
VORLITH_STAGE float EsrajEngine::bodyStage(const StringSample& in, float sum, bool silenceTest, float env) noexcept
{
    const EngineParams& p = params;
    const float outA = in.outA;
    const float outI = in.outI;
    const float w7 = in.white;
    // Skin, driven by the strings and the tarabs.
    const float b = sum * p.tarab + outA + outI;
    // Each resonator on its own lane, exactly its scalar expression; the nine
    // outputs are summed one by one in order.
    SkinLanes& sk = skinLanes;
    alignas(16) float ys[12];
#ifdef VORLITH_SSE2
    {
        const __m128 bv = _mm_set1_ps(b);
        const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        const __m128 tiny = _mm_set1_ps(1e-15f);
        for (int g = 0; g < 12; g += 4) {
            const __m128 x1 = _mm_load_ps(sk.x1 + g);
            const __m128 x2 = _mm_load_ps(sk.x2 + g);
            const __m128 y1 = _mm_load_ps(sk.y1 + g);
            const __m128 y2 = _mm_load_ps(sk.y2 + g);
            const __m128 yr = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(sk.b0 + g), _mm_sub_ps(bv, x2)),
                                                    _mm_mul_ps(_mm_load_ps(sk.a1 + g), y1)),
                                         _mm_mul_ps(_mm_load_ps(sk.a2 + g), y2));
            _mm_store_ps(ys + g, yr);
            _mm_store_ps(sk.x2 + g, x1);
            _mm_store_ps(sk.x1 + g, bv);
            _mm_store_ps(sk.y2 + g, y1);
            _mm_store_ps(sk.y1 + g, _mm_and_ps(yr, _mm_cmpnlt_ps(_mm_and_ps(yr, absMask), tiny)));
        }
    }
#else
    for (int r = 0; r < 9; ++r) {
        ys[r] = sk.b0[r] * (b - sk.x2[r]) + sk.a1[r] * sk.y1[r] + sk.a2[r] * sk.y2[r];
        sk.x2[r] = sk.x1[r];
        sk.x1[r] = b;
        sk.y2[r] = sk.y1[r];
        sk.y1[r] = flushTiny(ys[r]);
    }
#endif
    float skinSum = 0.0f;
    for (int r = 0; r < 9; ++r)
        skinSum += ys[r];

    // Body: direct path and body high-pass.
    directHp.y = (directHp.y + b - directHp.x1) * directHp.pole;
    directHp.x1 = b;
    const float body = skinSum + 0.11614484f * directHp.y;
    Biquad& hp = bodyHighpass;
    const float h = hp.b0 * body + hp.b1 * hp.x1 + hp.b2 * hp.x2 - hp.a1 * hp.y1 - hp.a2 * hp.y2;
    hp.x2 = hp.x1;
    hp.x1 = body;
    hp.y2 = hp.y1;
    hp.y1 = flushTiny(h);

    // Hiss: bow hiss and the final low-passes.
    hissHp.y = (hissHp.y + w7 - hissHp.x1) * hissHp.pole;
    hissHp.x1 = w7;
    bodyLp.state = (1.0f - bodyLp.pole) * h + bodyLp.pole * bodyLp.state;
    hissLp.state = (1.0f - hissLp.pole) * hissHp.y + hissLp.pole * hissLp.state;

    // Silence test.
    if (silenceTest && !noteHeld && bowTarget <= 0.0f && env < 1e-4f) {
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

    // Output: the body, and the hiss at the bow's level.
    return bodyLp.state + in.hissAmp * hissLp.state;
}

inline float EsrajEngine::voiceSample() noexcept
{
    ControlSample c = controlStage();
    tuneStage(&c, 1);
    forceStage(c);
    const StringSample s = stringStage(c);
    // Tarabs.
    tarabSum = runTarabs(0.02f * (s.outA + s.outI));
    return bodyStage(s, tarabSum, true, c.bowEnv);
}

} // namespace vorlith
