// Renders the modules' four-note phrase through the engine alone (no
// framework, no plug-in client), into 48 kHz stereo float32 frames. Built for
// Linux and for Windows, each once with the platform's libm and once with the
// portable functions of portable_math.cpp: comparing the four renders shows
// whether a difference between the platforms comes from their libm.
//
//   engine_render OUT.f32

#include "EngineParams.h"
#include "EsrajEngine.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace
{
struct PhraseNote { int key; float velocity; std::int64_t on, off; };
// The notes and times of the module hosts' phrase (velocity as the processor
// passes it on: MIDI velocity / 127 of the host's rounded value is not needed
// here, only the same input on both platforms).
const PhraseNote phrase[] = {
    {62, 0.80f, 0, 24000},
    {64, 0.60f, 26400, 43200},
    {66, 0.95f, 43200, 62400},
    {69, 0.70f, 67200, 96000},
};
constexpr std::int64_t kFrames = 144000;
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s OUT.f32\n", argv[0]);
        return 2;
    }
    // Flush-to-zero and denormals-are-zero, as the processor sets them per block.
    _mm_setcsr(_mm_getcsr() | 0x8040);

    auto engine = std::make_unique<vorlith::EsrajEngine>();
    engine->prepare(48000.0);
    engine->setParameters(vorlith::EngineParams{});

    struct Event { std::int64_t time; bool on; const PhraseNote* note; };
    std::vector<Event> events;
    for (const auto& n : phrase)
    {
        events.push_back({n.off, false, &n});
        events.push_back({n.on, true, &n});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.time != b.time ? a.time < b.time : (!a.on && b.on);
    });

    std::vector<float> left(static_cast<std::size_t>(kFrames)), right(static_cast<std::size_t>(kFrames));
    std::int64_t done = 0;
    for (const auto& e : events)
    {
        engine->renderBlock(left.data() + done, right.data() + done, static_cast<int>(e.time - done));
        done = e.time;
        if (e.on)
            engine->noteOn(e.note->key, e.note->velocity);
        else
            engine->noteOff(e.note->key);
    }
    engine->renderBlock(left.data() + done, right.data() + done, static_cast<int>(kFrames - done));

    std::vector<float> frames;
    frames.reserve(static_cast<std::size_t>(kFrames) * 2);
    float peak = 0.0f;
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        frames.push_back(left[i]);
        frames.push_back(right[i]);
        peak = std::max({peak, left[i] < 0 ? -left[i] : left[i], right[i] < 0 ? -right[i] : right[i]});
    }
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size() * sizeof(float)));
    std::printf("%s  engine renders the phrase (peak %.4f)\n", out.good() && peak > 0.001f ? "ok  " : "FAIL",
                static_cast<double>(peak));
    return out.good() && peak > 0.001f ? 0 : 1;
}
