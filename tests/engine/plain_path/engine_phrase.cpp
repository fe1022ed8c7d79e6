// engine_phrase: plays a long, automated phrase through the engine it is
// linked with and keeps every output sample. Built twice, against the
// configured engine and against the engine compiled with its plain C++ loops
// in place of the SSE2 ones; the test renders with the plain one and has the
// other compare its own samples with those, bit for bit. Every SSE2 lane
// computes exactly the scalar expression of its plain twin, so any
// difference is a fault in one of the two paths.
//
//   engine_phrase RATE OUTPUT.f32           write the samples (interleaved)
//   engine_phrase RATE --compare OTHER.f32  compare with another build's
//
// The phrase drives every path the loops serve: notes in and out of the
// scale, legato runs with glides, both strings, held chords and all-notes-off,
// pitch bends and the four controllers under every bow-pressure source, the
// continuous parameters swept block by block (the reverb resting at zero for
// stretches), the tuning, scale, intonation, size and concert pitch switched
// while playing, a host reset, and blocks of every length from 0 to 1100.
#include "EsrajEngine.h"
#include "EventPlayback.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace vorlith {
namespace {

constexpr double phraseSeconds = 36.0;

struct Lcg {
    std::uint32_t state;

    std::uint32_t next() noexcept
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    int below(int n) noexcept { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
    // In [0, 1).
    double unit() noexcept { return static_cast<double>(next()) * (1.0 / 16777216.0); }
};

enum class Kind { NoteOn, NoteOff, Bend, Controller, AllNotesOff, Reset };

struct Event {
    double seconds;
    Kind kind;
    int a;
    float b;
};

// The performance, in seconds, the same at every rate.
std::vector<Event> performance()
{
    std::vector<Event> events;
    Lcg rng { 20240611u };

    // The melody: mostly legato, now and then a detached note, a two-note
    // chord or a note outside the instrument's range.
    double t = 0.05;
    int held = -1;
    while (t < phraseSeconds - 1.0) {
        const int note = rng.below(10) == 0 ? 30 + rng.below(90) : 50 + rng.below(36);
        const float velocity = static_cast<float>(0.05 + 0.95 * rng.unit());
        events.push_back({ t, Kind::NoteOn, note, velocity });
        if (rng.below(6) == 0) {
            const int other = note + 3 + rng.below(5);
            events.push_back({ t + 0.01, Kind::NoteOn, other, velocity });
            events.push_back({ t + 0.3 + 0.4 * rng.unit(), Kind::NoteOff, other, 0.0f });
        }
        const double length = 0.12 + 1.1 * rng.unit();
        if (held >= 0)
            events.push_back({ t + 0.02 + 0.06 * rng.unit(), Kind::NoteOff, held, 0.0f });
        held = note;
        t += length;
        if (rng.below(4) == 0) {
            events.push_back({ t, Kind::NoteOff, held, 0.0f });
            held = -1;
            t += 0.6 * rng.unit();
        }
    }
    if (held >= 0)
        events.push_back({ t, Kind::NoteOff, held, 0.0f });

    // Bends: swept up or down and back in small steps, as a wheel sends them.
    for (double at = 1.3; at < phraseSeconds - 2.0; at += 2.5 + 2.0 * rng.unit()) {
        const double depth = 2.0 * rng.unit() - 1.0;
        for (int s = 0; s <= 40; ++s) {
            const double shape = s <= 20 ? s / 20.0 : (40 - s) / 20.0;
            events.push_back({ at + 0.02 * s, Kind::Bend, 0, static_cast<float>(depth * shape) });
        }
    }
    // The modulation wheel, breath, expression and channel pressure.
    for (double at = 0.5; at < phraseSeconds; at += 0.05 + 0.2 * rng.unit())
        events.push_back({ at, Kind::Controller, 1 + rng.below(4), static_cast<float>(rng.unit()) });

    // Everything off twice, and a host reset, each in the middle of a note.
    events.push_back({ 11.37, Kind::AllNotesOff, 0, 0.0f });
    events.push_back({ 23.81, Kind::AllNotesOff, 0, 0.0f });
    events.push_back({ 17.43, Kind::Reset, 0, 0.0f });

    std::stable_sort(events.begin(), events.end(),
                     [](const Event& x, const Event& y) { return x.seconds < y.seconds; });
    return events;
}

// A triangle between `low` and `high` with the given period and phase.
float sweep(double seconds, double period, double phase, float low, float high)
{
    const double x = std::fmod(seconds / period + phase, 1.0);
    const double shape = x < 0.5 ? 2.0 * x : 2.0 - 2.0 * x;
    return low + (high - low) * static_cast<float>(shape);
}

// The parameters as a host's automation leaves them at `seconds`: the
// continuous ones sweep their whole ranges, the choices change every few
// seconds.
EngineParams automation(double seconds)
{
    EngineParams p;
    p.air = sweep(seconds, 7.3, 0.1, 0.0f, 1.0f);
    p.tone = sweep(seconds, 5.9, 0.3, -1.0f, 1.0f);
    p.vibrato = sweep(seconds, 9.1, 0.0, 0.0f, 1.0f);
    p.reverb = std::max(0.0f, sweep(seconds, 10.7, 0.2, -0.4f, 1.0f)); // rests at 0 now and then
    p.room = sweep(seconds, 13.3, 0.6, 0.0f, 1.0f);
    p.glide = sweep(seconds, 6.1, 0.45, 0.0f, 600.0f);
    p.attack = sweep(seconds, 8.3, 0.7, 0.25f, 4.0f);
    p.release = sweep(seconds, 4.7, 0.2, 0.25f, 4.0f);
    p.chiff = sweep(seconds, 3.9, 0.9, 0.0f, 1.0f);
    p.vibRate = sweep(seconds, 12.1, 0.5, 3.0f, 8.0f);
    p.vibDelay = sweep(seconds, 5.3, 0.15, 0.0f, 2.0f);
    p.velCurve = sweep(seconds, 11.9, 0.8, -1.0f, 1.0f);
    p.volume = sweep(seconds, 14.9, 0.35, -24.0f, 12.0f);
    p.eqLow = sweep(seconds, 6.7, 0.05, -12.0f, 12.0f);
    p.eqHigh = sweep(seconds, 7.9, 0.55, -12.0f, 12.0f);
    p.bendRange = sweep(seconds, 9.7, 0.25, 0.0f, 12.0f);
    p.tarab = sweep(seconds, 10.3, 0.65, 0.0f, 1.0f);
    p.helmholtzGuide = sweep(seconds, 4.3, 0.4, 0.0f, 1.0f);

    const int segment = static_cast<int>(seconds / 3.0);
    p.sa = (2 + 5 * segment) % 12;
    p.thaat = (10 + 7 * segment) % 12;
    p.intonation = (segment / 2) % 2;
    p.offNotes = (segment / 3) % 2;
    p.size = segment == 4 || segment == 9 ? 1 : 0;
    p.breath = static_cast<BowControl>(segment % 5);
    p.a4 = segment % 4 == 3 ? 415.0f + static_cast<float>((segment * 13) % 52) : 440.0f;
    return p;
}

void handle(EsrajEngine& engine, const Event& e)
{
    switch (e.kind) {
    case Kind::NoteOn:
        engine.noteOn(e.a, e.b);
        break;
    case Kind::NoteOff:
        engine.noteOff(e.a);
        break;
    case Kind::Bend:
        engine.setPitchBend(e.b);
        break;
    case Kind::Controller:
        engine.setController(e.a, e.b);
        break;
    case Kind::AllNotesOff:
        engine.allNotesOff();
        break;
    case Kind::Reset:
        engine.clearState();
        break;
    }
}

std::vector<float> render(double rate)
{
#if defined(__SSE__) || defined(_M_X64)
    // Flush-to-zero and denormals-are-zero, as the plug-in renders.
    _mm_setcsr(_mm_getcsr() | 0x8040u);
#endif
    const std::vector<Event> events = performance();
    const std::int64_t total = static_cast<std::int64_t>(std::ceil(phraseSeconds * rate));
    std::vector<float> left(static_cast<std::size_t>(total)), right(left.size());

    auto engine = std::make_unique<EsrajEngine>();
    engine->prepare(rate);
    Lcg blocks { 777u };
    std::size_t next = 0;
    for (std::int64_t start = 0; start < total;) {
        // Now and then an empty block, mostly anything up to 1100 samples.
        const int length = blocks.below(50) == 0 ? 0 : 1 + blocks.below(1100);
        const std::int64_t stop = std::min<std::int64_t>(start + length, total);
        engine->setParameters(automation(static_cast<double>(start) / rate));
        renderWithEvents(*engine, left.data(), right.data(), start, stop, events, next, rate, handle);
        start = stop;
    }

    std::vector<float> interleaved(2 * left.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
    return interleaved;
}

std::uint32_t bitsOf(float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

int run(int argc, char** argv)
{
    const bool compare = argc == 4 && std::strcmp(argv[2], "--compare") == 0;
    if (argc != 3 && !compare) {
        std::fprintf(stderr, "usage: engine_phrase RATE OUTPUT.f32 | engine_phrase RATE --compare OTHER.f32\n");
        return 2;
    }
    const double rate = std::atof(argv[1]);
    if (!(rate >= 8000.0 && rate <= 768000.0)) {
        std::fprintf(stderr, "engine_phrase: the rate must lie between 8000 and 768000 Hz\n");
        return 2;
    }
    const std::vector<float> samples = render(rate);
    float peak = 0.0f;
    for (float v : samples)
        peak = std::max(peak, std::fabs(v));
    std::printf("%.0f Hz: %zu frames, peak %.4f\n", rate, samples.size() / 2, static_cast<double>(peak));

    const char* path = argv[argc - 1];
    if (!compare) {
        std::FILE* f = std::fopen(path, "wb");
        const bool written = f != nullptr && std::fwrite(samples.data(), sizeof(float), samples.size(), f) == samples.size();
        if (f == nullptr || std::fclose(f) != 0 || !written) {
            std::fprintf(stderr, "engine_phrase: cannot write %s\n", path);
            return 1;
        }
        return 0;
    }

    std::vector<float> other(samples.size() + 1);
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "engine_phrase: cannot read %s\n", path);
        return 1;
    }
    const std::size_t count = std::fread(other.data(), sizeof(float), other.size(), f);
    std::fclose(f);
    if (count != samples.size()) {
        std::fprintf(stderr, "engine_phrase: %s holds %zu samples, this render %zu\n", path, count, samples.size());
        return 1;
    }
    std::size_t differing = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (bitsOf(samples[i]) == bitsOf(other[i]))
            continue;
        if (differing == 0)
            std::printf("first difference at frame %zu (%.6f s), %s channel: %.9g here, %.9g in %s\n", i / 2,
                        static_cast<double>(i / 2) / rate, i % 2 == 0 ? "left" : "right",
                        static_cast<double>(samples[i]), static_cast<double>(other[i]), path);
        ++differing;
    }
    if (differing != 0) {
        std::printf("%zu of %zu samples differ\n", differing, samples.size());
        return 1;
    }
    std::printf("all %zu samples have the same bits\n", samples.size());
    return 0;
}

} // namespace
} // namespace vorlith

int main(int argc, char** argv)
{
    return vorlith::run(argc, argv);
}
