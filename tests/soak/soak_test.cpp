// Ten minutes of a random performance at 48 kHz, rendered offline through the
// processor as a host would run it: phrases of legato and detached notes,
// controller sweeps, pitch bends, parameter moves and preset changes, and a
// stretch of silence at the end of every minute so that the strings, tarabs
// and reverb decay all the way down. The output must stay finite and within
// +-1; the time per block of the last minute must be that of the first (a
// denormal creeping into a decaying filter, or anything that grows with time,
// shows as a slower last minute); the resident memory must not grow.

#include "ProcessorHarness.h"
#include "VorlithEsrajProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <numeric>
#include <unistd.h>
#include <vector>

namespace vorlith
{
namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int minutes = 10;
constexpr int blocksPerMinute = static_cast<int>(sampleRate * 60.0) / blockSize; // 5625
constexpr int totalBlocks = blocksPerMinute * minutes;
constexpr int silentBlocksPerMinute = static_cast<int>(sampleRate * 8.0) / blockSize; // 8 s of silence

// Resident set size in bytes, from /proc/self/statm.
long residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

using test::TempFolder;

// A player: decides, block by block, what the next block's MIDI holds and
// which parameters move before it.
class Performer
{
public:
    Performer(VorlithEsrajProcessor& p) : proc(p) {}

    void fill(int block, juce::MidiBuffer& midi)
    {
        midi.clear();
        const int inMinute = block % blocksPerMinute;

        // The end of every minute is silence: everything released, then
        // nothing but the decay.
        if (inMinute >= blocksPerMinute - silentBlocksPerMinute)
        {
            if (inMinute == blocksPerMinute - silentBlocksPerMinute)
            {
                if (held >= 0)
                    midi.addEvent(juce::MidiMessage::noteOff(1, held), 0);
                midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, 0), 1);
                midi.addEvent(juce::MidiMessage::pitchWheel(1, 8192), 2);
                held = -1;
            }
            return;
        }

        // A new preset at the start of every minute, as a player browsing.
        if (inMinute == 0)
            proc.stepPreset(rng.nextInt(3) - 1);

        // A parameter moves every few seconds.
        if (rng.nextInt(400) == 0)
        {
            const auto& params = proc.getParameters();
            params[rng.nextInt(params.size())]->setValueNotifyingHost(rng.nextFloat());
        }

        if (--untilNextNote <= 0)
        {
            const int pos = rng.nextInt(blockSize);
            const int next = 48 + rng.nextInt(36);
            const bool legato = held >= 0 && rng.nextInt(3) != 0;
            if (held >= 0 && ! legato)
                midi.addEvent(juce::MidiMessage::noteOff(1, held), pos);
            midi.addEvent(juce::MidiMessage::noteOn(1, next, static_cast<juce::uint8>(20 + rng.nextInt(108))), pos);
            if (held >= 0 && legato)
                midi.addEvent(juce::MidiMessage::noteOff(1, held), std::min(blockSize - 1, pos + 1));
            held = next;
            // 0.1 to 2 seconds per note.
            untilNextNote = 10 + rng.nextInt(180);
        }
        else if (held >= 0 && rng.nextInt(150) == 0)
        {
            // A rest.
            midi.addEvent(juce::MidiMessage::noteOff(1, held), rng.nextInt(blockSize));
            held = -1;
        }

        // Slow controller sweeps and the odd bend.
        if (rng.nextInt(4) == 0)
        {
            modWheel = std::clamp(modWheel + rng.nextInt(9) - 4, 0, 127);
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, modWheel), rng.nextInt(blockSize));
        }
        if (rng.nextInt(6) == 0)
            midi.addEvent(juce::MidiMessage::controllerEvent(1, rng.nextBool() ? 2 : 11, rng.nextInt(128)),
                          rng.nextInt(blockSize));
        if (rng.nextInt(8) == 0)
            midi.addEvent(juce::MidiMessage::channelPressureChange(1, rng.nextInt(128)), rng.nextInt(blockSize));
        if (rng.nextInt(40) == 0)
            midi.addEvent(juce::MidiMessage::pitchWheel(1, rng.nextInt(16384)), rng.nextInt(blockSize));
    }

private:
    VorlithEsrajProcessor& proc;
    juce::Random rng { 20240601 };
    int held = -1;
    int untilNextNote = 0;
    int modWheel = 0;
};

double mean(const std::vector<double>& v, int first, int count)
{
    return std::accumulate(v.begin() + first, v.begin() + first + count, 0.0) / count;
}

double median(const std::vector<double>& v, int first, int count)
{
    std::vector<double> copy(v.begin() + first, v.begin() + first + count);
    std::nth_element(copy.begin(), copy.begin() + count / 2, copy.end());
    return copy[static_cast<size_t>(count / 2)];
}

TEST(Soak, TenMinutesOfRandomPerformanceStayBoundedFlatAndLean)
{
    TempFolder temp;
    auto proc = std::make_unique<VorlithEsrajProcessor>(temp.root.getChildFile("data"));
    proc->setNonRealtime(true);
    proc->prepareToPlay(sampleRate, blockSize);

    Performer performer(*proc);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    std::vector<double> blockSeconds(static_cast<size_t>(totalBlocks));

    const long rssStart = residentBytes();
    long rssAfterFirstMinute = 0;
    long badSamples = 0;
    float firstBad = 0.0f;
    double energy = 0.0;
    float peak = 0.0f;

    using Clock = std::chrono::steady_clock;
    const auto renderStart = Clock::now();

    for (int block = 0; block < totalBlocks; ++block)
    {
        performer.fill(block, midi);

        const auto t0 = Clock::now();
        proc->processBlock(buffer, midi);
        const auto t1 = Clock::now();
        blockSeconds[static_cast<size_t>(block)] = std::chrono::duration<double>(t1 - t0).count();

        for (int ch = 0; ch < 2; ++ch)
        {
            const float* data = buffer.getReadPointer(ch);
            for (int i = 0; i < blockSize; ++i)
            {
                const float x = data[i];
                if (! std::isfinite(x) || std::abs(x) > 1.0f)
                {
                    if (badSamples++ == 0)
                        firstBad = x;
                    continue;
                }
                energy += static_cast<double>(x) * x;
                peak = std::max(peak, std::abs(x));
            }
        }

        if (block == blocksPerMinute - 1)
            rssAfterFirstMinute = residentBytes();
    }

    const double renderSeconds = std::chrono::duration<double>(Clock::now() - renderStart).count();
    const long rssEnd = residentBytes();

    const int lastMinute = (minutes - 1) * blocksPerMinute;
    const double firstMean = mean(blockSeconds, 0, blocksPerMinute);
    const double lastMean = mean(blockSeconds, lastMinute, blocksPerMinute);
    const double firstMedian = median(blockSeconds, 0, blocksPerMinute);
    const double lastMedian = median(blockSeconds, lastMinute, blocksPerMinute);

    std::printf("[ figures  ] %d min of audio in %.2f s (%.0fx real time), peak %.3f\n", minutes, renderSeconds,
                minutes * 60.0 / renderSeconds, static_cast<double>(peak));
    std::printf("[ figures  ] time per %d-sample block: first minute mean %.2f us (median %.2f), "
                "last minute mean %.2f us (median %.2f)\n",
                blockSize, firstMean * 1e6, firstMedian * 1e6, lastMean * 1e6, lastMedian * 1e6);
    std::printf("[ figures  ] per-minute means (us):");
    for (int m = 0; m < minutes; ++m)
        std::printf(" %.1f", mean(blockSeconds, m * blocksPerMinute, blocksPerMinute) * 1e6);
    std::printf("\n[ figures  ] RSS: start %.2f MB, after first minute %.2f MB, end %.2f MB\n", rssStart / 1048576.0,
                rssAfterFirstMinute / 1048576.0, rssEnd / 1048576.0);

    EXPECT_EQ(badSamples, 0) << "first bad sample " << firstBad;
    EXPECT_GT(energy, 1.0) << "the performance should be heard";

    // Medians keep a scheduler hiccup from deciding; a real slowdown (a
    // denormal tail, a growing structure) moves every block.
    EXPECT_LT(lastMedian, firstMedian * 1.5);
    EXPECT_LT(lastMean, firstMean * 2.0);

    // The audio path allocates nothing: after the first minute nothing new
    // may stay resident.
    EXPECT_LT(rssEnd - rssAfterFirstMinute, 1L << 20);
    EXPECT_LT(rssEnd - rssStart, 4L << 20);
}

} // namespace
} // namespace vorlith
