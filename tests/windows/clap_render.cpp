// Renders the four-note phrase of vst3_module_check through a CLAP module,
// with the CLAP test host of tests/plugin: built for Windows (run under Wine)
// and for Linux, so that the two CLAP modules can be compared sample by sample.
//
//   clap_render MODULE.clap OUT.f32     (48 kHz stereo float32 frames)

#include "../plugin/ClapTestHost.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace vorlith::test
{
namespace
{
constexpr const char* pluginId = "com.ostrevan-audio.esraj";
// Passed to activate as the largest block and used for every process call except the last.
constexpr std::uint32_t kBlock = 512;
// Three seconds at 48 kHz: 144000 / 512 gives 281 full blocks and a last block of 128 frames.
constexpr std::int64_t kPhraseFrames = 144000;

// on and off are absolute frame positions within the phrase.
struct PhraseNote { int key; double velocity; std::int64_t on, off; };
// The same notes, velocities and times as the VST3 host's phrase.
const PhraseNote phrase[] = {
    {62, 0.80, 0, 24000},
    {64, 0.60, 26400, 43200},
    {66, 0.95, 43200, 62400},
    {69, 0.70, 67200, 96000},
};

int render(const char* modulePath, const char* outPath)
{
    ClapModule module(modulePath);
    if (!module.isLoaded() || module.factory == nullptr)
    {
        std::printf("FAIL  loads %s: %s\n", modulePath, module.error().c_str());
        return 1;
    }
    ClapTestHost host;
    if (!host.create(module, pluginId))
    {
        std::printf("FAIL  creates %s\n", pluginId);
        return 1;
    }
    const clap::Plugin* plugin = host.plugin;
    // Activation at 48 kHz with 1 to kBlock frames per call; either failure ends the render with
    // exit code 1.
    if (!plugin->activate(plugin, 48000.0, 1, kBlock) || !plugin->startProcessing(plugin))
    {
        std::printf("FAIL  activates at 48 kHz\n");
        return 1;
    }

    std::vector<float> frames;
    frames.reserve(static_cast<std::size_t>(kPhraseFrames) * 2);
    bool ok = true;
    // The block loop runs inside the callback given to runOnAudioThread; a process error sets ok
    // and leaves the callback early, so frames stays short and the final size check fails as well.
    runOnAudioThread([&] {
        ClapRenderer renderer(*plugin, kBlock);
        for (std::int64_t start = 0; start < kPhraseFrames; start += kBlock)
        {
            // Only the last block is shorter: 144000 - 281 * 512 = 128 frames.
            const auto count = static_cast<std::uint32_t>(std::min<std::int64_t>(kBlock, kPhraseFrames - start));
            // Note-offs before note-ons at the same time, all in time order.
            struct Timed { std::uint32_t time; bool on; const PhraseNote* note; };
            std::vector<Timed> timed;
            for (const auto& n : phrase)
            {
                // An event belongs to this block when its frame lies in [start, start + count);
                // its time is taken relative to the block start.
                if (n.off >= start && n.off < start + count)
                    timed.push_back({static_cast<std::uint32_t>(n.off - start), false, &n});
                if (n.on >= start && n.on < start + count)
                    timed.push_back({static_cast<std::uint32_t>(n.on - start), true, &n});
            }
            std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) {
                // Note 64 ends at 43200 where note 66 starts: both fall in the block starting at
                // 43008 at time 192, and the off is placed first so the plug-in ends the old note
                // before the new one begins.
                return a.time != b.time ? a.time < b.time : (!a.on && b.on);
            });
            InputEventList events;
            for (const auto& t : timed)
            {
                if (t.on)
                    events.noteOn(t.time, t.note->key, t.note->velocity);
                else
                    events.noteOff(t.time, t.note->key, 0.0);
            }
            if (renderer.process(count, events) == clap::processError)
            {
                ok = false;
                return;
            }
            for (std::uint32_t i = 0; i < count; ++i)
            {
                // Interleaved left, right per frame, the layout the .f32 file holds.
                frames.push_back(renderer.left[i]);
                frames.push_back(renderer.right[i]);
            }
        }
    });
    plugin->stopProcessing(plugin);
    plugin->deactivate(plugin);
    host.destroy();

    float peak = 0.0f;
    for (float v : frames)
        peak = std::max(peak, std::fabs(v));
    // A peak at or below 0.001 counts as silence and fails the render.
    std::printf("%s  renders the phrase (peak %.4f)\n", ok && peak > 0.001f ? "ok  " : "FAIL", static_cast<double>(peak));
    std::ofstream out(outPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size() * sizeof(float)));
    std::printf("%s  writes %s\n", out.good() ? "ok  " : "FAIL", outPath);
    // Exit code 0 needs an error-free render, an audible peak, a good write and exactly 144000
    // frames of two floats.
    return ok && peak > 0.001f && out.good() && frames.size() == static_cast<std::size_t>(kPhraseFrames) * 2 ? 0 : 1;
}
} // namespace
} // namespace vorlith::test

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s MODULE.clap OUT.f32\n", argv[0]);
        return 2;
    }
    return vorlith::test::render(argv[1], argv[2]);
}
