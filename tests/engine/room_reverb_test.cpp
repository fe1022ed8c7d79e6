/*
 * Checks the room reverb's sizing, room settings, building blocks and output against fixed
 * numbers, and against a plain reference loop written out below. RoomReverb holds four allpass
 * diffusers (ap), eight ReverbLine rings with a per-line read length, gain and damping state, and
 * one damping coefficient. In each sample the stereo input passes through two diffusers per
 * channel, is fed into the eight lines, and the damped line outputs come back as the wet signal.
 * referenceProcess spells out that order one sample at a time, and reverbBits flattens all state
 * so the block path can be compared bit for bit.
 */
#include "RoomReverb.h"

#include <gtest/gtest.h>

#include "XorShift32.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace vorlith {
namespace {

// Expected sizes at one rate: the delay of each of the four diffusers and the buffer length of
// each of the eight lines.
struct Sizes {
    float rate;
    std::size_t delays[4];
    std::size_t lines[8];
};

TEST(RoomReverb, BuffersHoldTheLargestRoom)
{
    const Sizes table[] = {
        { 48000.0f, { 228, 172, 254, 140 }, { 3016, 3650, 3996, 4552, 5109, 5743, 6530, 7029 } },
        { 44100.0f, { 210, 158, 234, 129 }, { 2772, 3354, 3672, 4183, 4695, 5277, 6000, 6459 } },
    };
    for (const Sizes& t : table) {
        const RoomReverb r(t.rate);
        EXPECT_EQ(r.rate, t.rate);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(r.ap[i].delay, t.delays[i]) << t.rate << " diffuser " << i;
            // Each diffuser buffer is six samples longer than its delay.
            EXPECT_EQ(r.ap[i].buffer.size(), t.delays[i] + 6) << t.rate << " diffuser " << i;
            EXPECT_EQ(r.ap[i].pos, 0u);
        }
        ASSERT_EQ(r.lines.size(), 8u);
        for (std::size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(r.lines[i].buffer.size(), t.lines[i]) << t.rate << " line " << i;
            EXPECT_EQ(r.lines[i].pos, 0u);
        }
    }
}

// Size 2.0 is the largest room, since larger sizes clamp to it. A length of at most buffer size
// minus 3 is the top the Hermite read allows, so the largest room is never cut short by the clamp.
TEST(RoomReverb, LargestRoomFitsItsLinesAtEveryRate)
{
    for (float rate : { 8000.0f, 22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f, 384000.0f }) {
        RoomReverb r(rate);
        r.setRoom(2.0f, 2.0f, 0.5f);
        for (std::size_t i = 0; i < 8; ++i)
            EXPECT_LE(r.length[i], static_cast<float>(r.lines[i].buffer.size() - 3)) << rate << " line " << i;
    }
}

TEST(RoomReverb, ConstructionSetsTheDefaultRoomAt48k)
{
    const RoomReverb r(48000.0f);
    EXPECT_NEAR(r.length[0], 1502.4f, 1e-3f);
    EXPECT_NEAR(r.length[7], 3508.8f, 1e-3f);
    EXPECT_NEAR(r.gain[0], 0.897532f, 1e-6f);
    EXPECT_NEAR(r.gain[7], 0.776873f, 1e-6f);
    for (std::size_t i = 1; i < 8; ++i)
        EXPECT_LT(r.gain[i], r.gain[i - 1]); // longer lines lose more per pass
    // dampCoef = 1 − exp(−2π·fc/rate), where fc = 18000 − 16500·damping. The default damping of
    // 0.5 gives 9750 Hz.
    EXPECT_EQ(r.dampCoef, 0.72092426f); // fc 9750 Hz
    for (float d : r.damp)
        EXPECT_EQ(d, 0.0f);
}

TEST(RoomReverb, SetRoomClampsSizeDecayAndDamping)
{
    RoomReverb r(48000.0f);
    RoomReverb ref(48000.0f);
    const auto sameLengths = [&] {
        for (std::size_t i = 0; i < 8; ++i)
            EXPECT_EQ(r.length[i], ref.length[i]) << "line " << i;
    };

    // Sizes below 0.3 act as 0.3, and sizes above 2.0 act as 2.0.
    r.setRoom(0.1f, 2.0f, 0.5f);
    ref.setRoom(0.3f, 2.0f, 0.5f);
    sameLengths();
    r.setRoom(5.0f, 2.0f, 0.5f);
    ref.setRoom(2.0f, 2.0f, 0.5f);
    sameLengths();

    // Decay times below 0.1 s act as 0.1 s.
    r.setRoom(1.0f, 0.05f, 0.5f);
    ref.setRoom(1.0f, 0.1f, 0.5f);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(r.gain[i], ref.gain[i]) << "line " << i;

    // Damping above 1 is held at 1, which gives fc = 18000 − 16500 = 1500 Hz.
    r.setRoom(1.0f, 2.0f, 1.5f);
    EXPECT_EQ(r.dampCoef, 1.0f - std::exp(1500.0f * -6.2831855f / 48000.0f));
    r.setRoom(1.0f, 2.0f, 0.0f);
    EXPECT_EQ(r.dampCoef, 1.0f - std::exp(18000.0f * -6.2831855f / 48000.0f));
    r.setRoom(1.0f, 2.0f, 0.45f);
    EXPECT_EQ(r.dampCoef, 0.74949199f); // fc 10575 Hz
    // No lower limit: negative damping moves the cut-off above 18 kHz.
    r.setRoom(1.0f, 2.0f, -0.5f);
    // For −0.5 the formula gives 18000 + 8250 = 26250 Hz.
    EXPECT_EQ(r.dampCoef, 1.0f - std::exp(26250.0f * -6.2831855f / 48000.0f));
}

TEST(RoomReverb, GainsGiveSixtyDecibelsPerDecayTime)
{
    RoomReverb r(48000.0f);
    r.setRoom(1.085f, 2.015f, 0.45f);
    for (std::size_t i = 0; i < 8; ++i) {
        // The number of trips through line i in one decay time. The gain per trip, compounded over
        // these, must come to −60 dB.
        const double passes = 2.015 * 48000.0 / r.length[i];
        EXPECT_NEAR(20.0 * std::log10(r.gain[i]) * passes, -60.0, 1e-3) << "line " << i;
    }
}

// setRoom changes only lengths, gains and damping. The buffers, sized for the largest room at
// construction, keep their storage, and the diffuser delays stay fixed.
TEST(RoomReverb, ChangingTheRoomKeepsBuffersAndDiffusers)
{
    RoomReverb r(48000.0f);
    std::vector<const float*> data;
    for (const ReverbLine& l : r.lines)
        data.push_back(l.buffer.data());
    const float before0 = r.length[0];
    const float gain0 = r.gain[0];
    r.setRoom(1.8f, 3.5f, 0.45f);
    EXPECT_NE(r.length[0], before0);
    EXPECT_NE(r.gain[0], gain0);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(r.lines[i].buffer.data(), data[i]);
        EXPECT_EQ(r.lines[i].buffer.size(), RoomReverb(48000.0f).lines[i].buffer.size());
    }
    EXPECT_EQ(r.ap[0].delay, 228u);
}

// A 16-sample line holding 1..40 as the network writes them.
ReverbLine filledLine()
{
    // Writing 1..40 into 16 slots leaves pos at 40 mod 16 = 8 and the ring holding 25..40. Reading
    // i samples back therefore gives 41 − i.
    ReverbLine line;
    line.buffer.assign(16, 0.0f);
    for (int k = 1; k <= 40; ++k) {
        line.buffer[line.pos] = static_cast<float>(k);
        if (++line.pos == line.buffer.size())
            line.pos = 0;
    }
    return line;
}

TEST(ReverbLine, HermiteReadsClampIntoTheRing)
{
    const ReverbLine line = filledLine();
    // Whole delays return the sample written that many steps before.
    for (int i = 2; i <= 13; ++i)
        EXPECT_EQ(line.readHermite(static_cast<float>(i)), static_cast<float>(41 - i)) << "delay " << i;
    // Delays are held within [2, n − 3] = [2, 13]. NaN lands at 2 because both comparisons in the
    // clamp are false for NaN.
    EXPECT_EQ(line.readHermite(0.5f), line.readHermite(2.0f));
    EXPECT_EQ(line.readHermite(-7.0f), line.readHermite(2.0f));
    EXPECT_EQ(line.readHermite(std::numeric_limits<float>::quiet_NaN()), line.readHermite(2.0f));
    for (float big : { 13.5f, 100.0f, 1e30f, std::numeric_limits<float>::infinity() })
        EXPECT_EQ(line.readHermite(big), line.readHermite(13.0f)) << "delay " << big;
    // A ramp is reproduced between samples.
    EXPECT_NEAR(line.readHermite(4.25f), 36.75f, 1e-5f);
}

TEST(AllpassDiffuser, PassesEnergyUnchanged)
{
    RoomReverb r(48000.0f);
    AllpassDiffuser& a = r.ap[0];
    const std::size_t d = a.delay;
    std::vector<float> y;
    for (int k = 0; k < 40000; ++k)
        y.push_back(a.step(k == 0 ? 1.0f : 0.0f));
    // With coefficient 0.6, the first output is −0.6·w with w = 1. At delay d the stored 1 returns
    // as 1 − 0.6·0.6. Every sample in between is zero.
    EXPECT_EQ(y[0], -0.6f);
    EXPECT_EQ(y[d], 1.0f - 0.6f * 0.6f);
    EXPECT_NEAR(y[2 * d], 0.6f * (1.0f - 0.36f), 1e-7f);
    EXPECT_EQ(y[1], 0.0f);
    EXPECT_EQ(y[d - 1], 0.0f);
    double energy = 0.0;
    for (float v : y)
        energy += static_cast<double>(v) * v;
    // An allpass keeps the impulse's total energy of 1, spread over its echoes.
    EXPECT_NEAR(energy, 1.0, 1e-5);
}

TEST(RoomReverb, OutputIsTheSignedSumOfTheDampedLines)
{
    RoomReverb r(48000.0f);
    float l = 1.0f, rr = -0.5f;
    // The impulse and 5000 silent samples fill the lines, so the wet part of the checked sample is
    // nonzero.
    r.process(l, rr, 1.0f);
    for (int k = 0; k < 5000; ++k) {
        l = 0.0f;
        rr = 0.0f;
        r.process(l, rr, 0.0f);
    }
    // The copy starts from identical state, so its wet part equals r's and only the amount
    // differs.
    RoomReverb quarter = r;
    float ql = 0.3f, qr = -0.2f;
    quarter.process(ql, qr, 0.25f);
    l = 0.3f;
    rr = -0.2f;
    r.process(l, rr, 1.0f);
    const auto& d = r.damp;
    const float wetL = 0.5f * ((d[0] - d[2]) + d[4] - d[6]);
    const float wetR = 0.5f * ((d[1] - d[3]) + d[5] - d[7]);
    EXPECT_NE(wetL, 0.0f);
    EXPECT_EQ(l, 0.3f + wetL);
    EXPECT_EQ(rr, -0.2f + wetR);
    EXPECT_EQ(ql, 0.3f + 0.25f * wetL);
    EXPECT_EQ(qr, -0.2f + 0.25f * wetR);
}

TEST(RoomReverb, StereoImageAndCrossFeed)
{
    // The same signal in both channels comes out different.
    RoomReverb both(48000.0f);
    // An impulse in the left channel only reaches the right one too.
    RoomReverb leftOnly(48000.0f);
    bool differ = false;
    float rightEnergy = 0.0f;
    for (int k = 0; k < 20000; ++k) {
        const float x = k == 0 ? 1.0f : 0.0f;
        float l = x, r = x;
        both.process(l, r, 1.0f);
        // Identical input in both channels still gives different outputs, because each channel has
        // its own diffusers and its own set of lines.
        differ |= l != r;
        float l2 = x, r2 = 0.0f;
        leftOnly.process(l2, r2, 1.0f);
        rightEnergy += r2 * r2;
    }
    EXPECT_TRUE(differ);
    EXPECT_GT(rightEnergy, 1e-4f);
}

TEST(RoomReverb, TailDecaysAndClearSilencesIt)
{
    RoomReverb r(48000.0f);
    r.setRoom(1.085f, 2.015f, 0.45f);
    double early = 0.0, late = 0.0;
    // Three seconds at 48 kHz. The early window covers 0.1–0.2 s and the late window covers the
    // same span two seconds later.
    for (int k = 0; k < 48000 * 3; ++k) {
        float l = k == 0 ? 1.0f : 0.0f, rr = l;
        r.process(l, rr, 1.0f);
        ASSERT_TRUE(std::isfinite(l) && std::isfinite(rr));
        const double e = static_cast<double>(l) * l + static_cast<double>(rr) * rr;
        if (k >= 4800 && k < 9600)
            early += e;
        if (k >= 4800 + 2 * 48000 && k < 9600 + 2 * 48000)
            late += e;
    }
    // Two seconds (about one decay time) later the tail is at least 60 dB down.
    EXPECT_GT(early, 0.0);
    EXPECT_LT(10.0 * std::log10(late / early), -60.0);

    const RoomReverb before = r;
    // clear zeroes every buffer and damp value but keeps the ring positions, lengths, gains and
    // dampCoef.
    r.clear();
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(r.lines[i].pos, before.lines[i].pos);
        EXPECT_EQ(r.length[i], before.length[i]);
        EXPECT_EQ(r.gain[i], before.gain[i]);
        EXPECT_EQ(r.damp[i], 0.0f);
        for (float v : r.lines[i].buffer)
            ASSERT_EQ(v, 0.0f);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r.ap[i].pos, before.ap[i].pos);
        for (float v : r.ap[i].buffer)
            ASSERT_EQ(v, 0.0f);
    }
    EXPECT_EQ(r.dampCoef, before.dampCoef);
    // With all state zero and silent input, the output stays exactly zero.
    for (int k = 0; k < 20000; ++k) {
        float l = 0.0f, rr = 0.0f;
        r.process(l, rr, 1.0f);
        ASSERT_EQ(l, 0.0f);
        ASSERT_EQ(rr, 0.0f);
    }
}

// The reverb written out one sample at a time, the plain way: one line after
// another, with no lanes side by side, on a copy of a reverb's state.
void referenceProcess(RoomReverb& r, float& left, float& right, float amount)
{
    // Reads the sample delay steps back, stores w = x + 0.6·v with magnitudes below 1e-15 flushed
    // to zero, and returns v − 0.6·w.
    const auto allpass = [](AllpassDiffuser& a, float x) {
        const std::size_t n = a.buffer.size();
        const float v = a.buffer[a.pos >= a.delay ? a.pos - a.delay : a.pos + n - a.delay];
        const float w = x + 0.6f * v;
        a.buffer[a.pos] = std::fabs(w) < 1e-15f ? 0.0f : w;
        a.pos = a.pos + 1 == n ? 0 : a.pos + 1;
        return v - 0.6f * w;
    };
    // Clamps the delay into [2, n − 3], then fits a cubic through the samples at i − 1 … i + 2
    // back, evaluated at fraction t. Adding 2n keeps the unsigned index from going below zero,
    // since back is at most n − 1.
    const auto hermite = [](const ReverbLine& line, float delay) {
        const std::size_t n = line.buffer.size();
        const float top = static_cast<float>(n - 3);
        const float d = delay > top ? top : (delay > 2.0f ? delay : 2.0f);
        const std::size_t i = static_cast<std::size_t>(d);
        const float t = d - static_cast<float>(i);
        const auto at = [&](std::size_t back) { return line.buffer[(line.pos + 2 * n - back) % n]; };
        const float ym = at(i - 1), y0 = at(i), y1 = at(i + 1), y2 = at(i + 2);
        const float c1 = 0.5f * (y1 - ym);
        const float c2 = ym - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
        const float c3 = 0.5f * (y2 - ym) + 1.5f * (y0 - y1);
        return ((c3 * t + c2) * t + c1) * t + y0;
    };
    // Left passes diffusers 0 then 1; right passes 2 then 3.
    const float dl = allpass(r.ap[1], allpass(r.ap[0], left));
    const float dr = allpass(r.ap[3], allpass(r.ap[2], right));
    for (std::size_t i = 0; i < 8; ++i) {
        // A one-pole lowpass on each line's read, pulling damp toward the read by dampCoef, with
        // tiny values flushed to zero.
        float v = r.damp[i] + (hermite(r.lines[i], r.length[i]) - r.damp[i]) * r.dampCoef;
        r.damp[i] = std::fabs(v) < 1e-15f ? 0.0f : v;
    }
    float sum = 0.0f;
    for (std::size_t i = 0; i < 8; ++i)
        sum += r.gain[i] * r.damp[i];
    // Adding the same −0.25·sum to every gained output mixes the eight lines through the matrix I
    // − (2/8)·J, where J is all ones.
    const float fb = -0.25f * sum;
    for (std::size_t i = 0; i < 8; ++i) {
        ReverbLine& line = r.lines[i];
        // Even lines take half the diffused left signal and odd lines half the diffused right
        // signal, added to the mixed feedback.
        line.buffer[line.pos] = 0.5f * ((i & 1) == 0 ? dl : dr) + (r.gain[i] * r.damp[i] + fb);
        line.pos = line.pos + 1 == line.buffer.size() ? 0 : line.pos + 1;
    }
    const auto& d = r.damp;
    // The dry sample plus amount times the signed sum of the freshly damped lines.
    left = left + amount * (0.5f * ((d[0] - d[2]) + d[4] - d[6]));
    right = right + amount * (0.5f * ((d[1] - d[3]) + d[5] - d[7]));
}

// Flattens every buffer value, ring position and damp value into raw bits. This makes NaN and −0
// compare exactly, and makes the positions count as well.
std::vector<std::uint32_t> reverbBits(const RoomReverb& r)
{
    std::vector<std::uint32_t> out;
    const auto put = [&](float v) {
        std::uint32_t b;
        std::memcpy(&b, &v, 4);
        out.push_back(b);
    };
    for (const ReverbLine& l : r.lines) {
        for (float v : l.buffer)
            put(v);
        out.push_back(static_cast<std::uint32_t>(l.pos));
    }
    for (const AllpassDiffuser& a : r.ap) {
        for (float v : a.buffer)
            put(v);
        out.push_back(static_cast<std::uint32_t>(a.pos));
    }
    for (float v : r.damp)
        put(v);
    return out;
}

// The eight lines side by side and whole stretches at a time must give the
// plain sample-by-sample reverb's values exactly: across the rings' wraps,
// in rooms of every size, after the lengths are changed in the middle, and
// with lengths the read clamps (below 2, beyond the ring, NaN).
TEST(RoomReverb, BlockProcessingEqualsThePlainReverb)
{
    for (float rate : { 8000.0f, 44100.0f, 96000.0f }) {
        SCOPED_TRACE(rate);
        RoomReverb fast(rate);
        RoomReverb slow(rate);
        XorShift32 rng { 99 };
        std::vector<float> l, r;
        int block = 1;
        for (int round = 0; round < 60; ++round) {
            // Rounds 3, 13, 23 and so on pick a new random room on both reverbs.
            if (round % 10 == 3) {
                const float size = 0.3f + 1.7f * (0.5f * rng.uniform() + 0.5f);
                const float t60 = 2.0f + rng.uniform();
                fast.setRoom(size, t60, 0.45f);
                slow.setRoom(size, t60, 0.45f);
            }
            if (round == 20) {
                // Lengths that the read must clamp: below 2, negative, far past the ring, NaN and
                // infinity. Round 30 then restores valid lengths.
                const float odd[8] = { 0.5f, -3.0f, 1e9f, std::numeric_limits<float>::quiet_NaN(), 2.0f,
                                       std::numeric_limits<float>::infinity(), 17.25f, 3.999f };
                for (std::size_t i = 0; i < 8; ++i)
                    fast.length[i] = slow.length[i] = odd[i];
            }
            if (round == 30) {
                fast.setRoom(1.0f, 2.0f, 0.5f);
                slow.setRoom(1.0f, 2.0f, 0.5f);
            }
            // Block lengths run 10, 73, 514, 101 and so on, all below 700. Many cross a ring's
            // wrap partway through.
            block = (block * 7 + 3) % 700;
            l.assign(static_cast<std::size_t>(block), 0.0f);
            r.assign(l.size(), 0.0f);
            for (std::size_t k = 0; k < l.size(); ++k) {
                // Every 50th left sample is loud and the rest are quiet, so differences in
                // rounding show up in the bits.
                l[k] = rng.uniform() * (k % 50 == 0 ? 1.0f : 1e-3f);
                r[k] = rng.uniform() * 1e-2f;
            }
            std::vector<float> wl = l, wr = r;
            // Full wet on rounds divisible by 7, and 0.35 otherwise.
            const float amount = round % 7 == 0 ? 1.0f : 0.35f;
            fast.processBlock(l.data(), r.data(), block, amount);
            for (std::size_t k = 0; k < wl.size(); ++k)
                referenceProcess(slow, wl[k], wr[k], amount);
            for (std::size_t k = 0; k < wl.size(); ++k) {
                std::uint32_t a, b, c, d;
                std::memcpy(&a, &l[k], 4);
                std::memcpy(&b, &wl[k], 4);
                std::memcpy(&c, &r[k], 4);
                std::memcpy(&d, &wr[k], 4);
                ASSERT_EQ(a, b) << "round " << round << " sample " << k;
                ASSERT_EQ(c, d) << "round " << round << " sample " << k;
            }
            ASSERT_EQ(reverbBits(fast), reverbBits(slow)) << "round " << round;
        }
        // process is the one-sample form of the same.
        float a = 0.25f, b = -0.125f, c = a, d = b;
        fast.process(a, b, 0.5f);
        referenceProcess(slow, c, d, 0.5f);
        EXPECT_EQ(a, c);
        EXPECT_EQ(b, d);
        EXPECT_EQ(reverbBits(fast), reverbBits(slow));
    }
}

} // namespace
} // namespace vorlith
