// vorlith_render: renders a phrase through the engine into a WAV file, the
// way the plug-in would play it: parameters applied per block, MIDI events
// handled between stretches of rendering, flush-to-zero on.
//
//   vorlith_render [--rate HZ] [--float] [--tail SECONDS] [--block N]
//                  [--set ID=VALUE]... [input.mid] output.wav
//
// Without a MIDI file a short built-in phrase is played. IDs and values are
// the plug-in's parameters in their own units ("glide=0", "sa=4",
// "bowing=0.8"); choices take their index.
#include "EsrajEngine.h"
#include "EventPlayback.h"
#include "MidiFile.h"
#include "WavWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace vorlith {
namespace {

// A parameter as the plug-in lays it out: its range, and where its value
// goes in the engine's block.
struct ParameterSlot {
    // Matched exactly against the text before '=' in --set, and listed by usage.
    const char* id;
    // Values from --set are clamped to [low, high]; defaults are stored as written.
    float low;
    float high;
    float defaultValue;
    // For choice slots, store rounds the value to an integer index.
    bool choice;
    // Writes the value into its EngineParams field, converting it as that field needs.
    void (*store)(EngineParams&, float);
};

int rounded(float v)
{
    // nearbyint follows the current rounding mode, which by default rounds to nearest with ties to
    // even: 2.5 gives 2 and 3.5 gives 4.
    return static_cast<int>(std::nearbyint(static_cast<double>(v)));
}

// Table order is the order usage lists the IDs. The bowing slot is inverted: bowing 0.8 stores
// helmholtzGuide 0.2, and the default 0.3 stores 0.7.
const ParameterSlot parameterSlots[] = {
    { "air", 0, 1, 0.5f, false, [](EngineParams& p, float v) { p.air = v; } },
    { "tone", -1, 1, 0, false, [](EngineParams& p, float v) { p.tone = v; } },
    { "vibrato", 0, 1, 0.15f, false, [](EngineParams& p, float v) { p.vibrato = v; } },
    { "reverb", 0, 1, 0.25f, false, [](EngineParams& p, float v) { p.reverb = v; } },
    { "sa", 0, 11, 2, true, [](EngineParams& p, float v) { p.sa = rounded(v); } },
    { "thaat", 0, 11, 10, true, [](EngineParams& p, float v) { p.thaat = rounded(v); } },
    { "intonation", 0, 1, 0, true, [](EngineParams& p, float v) { p.intonation = rounded(v); } },
    { "off_notes", 0, 1, 0, true, [](EngineParams& p, float v) { p.offNotes = rounded(v); } },
    { "size", 0, 1, 0, true, [](EngineParams& p, float v) { p.size = rounded(v); } },
    { "breath", 0, 4, 0, true, [](EngineParams& p, float v) { p.breath = static_cast<BowControl>(rounded(v)); } },
    { "a4", 415, 466, 440, false, [](EngineParams& p, float v) { p.a4 = v; } },
    { "glide", 0, 600, 150, false, [](EngineParams& p, float v) { p.glide = v; } },
    { "attack", 0.25f, 4, 1, false, [](EngineParams& p, float v) { p.attack = v; } },
    { "release", 0.25f, 4, 1, false, [](EngineParams& p, float v) { p.release = v; } },
    { "chiff", 0, 1, 0.2f, false, [](EngineParams& p, float v) { p.chiff = v; } },
    { "vib_rate", 3, 8, 5.5f, false, [](EngineParams& p, float v) { p.vibRate = v; } },
    { "vib_delay", 0, 2, 0.3f, false, [](EngineParams& p, float v) { p.vibDelay = v; } },
    { "vel_curve", -1, 1, 0, false, [](EngineParams& p, float v) { p.velCurve = v; } },
    { "bend_range", 0, 12, 2, false, [](EngineParams& p, float v) { p.bendRange = v; } },
    { "volume", -24, 12, 0, false, [](EngineParams& p, float v) { p.volume = v; } },
    { "room", 0, 1, 0.45f, false, [](EngineParams& p, float v) { p.room = v; } },
    { "eq_low", -12, 12, 0, false, [](EngineParams& p, float v) { p.eqLow = v; } },
    { "eq_high", -12, 12, 0, false, [](EngineParams& p, float v) { p.eqHigh = v; } },
    { "tarab", 0, 1, 0.6f, false, [](EngineParams& p, float v) { p.tarab = v; } },
    { "bowing", 0, 1, 0.3f, false, [](EngineParams& p, float v) { p.helmholtzGuide = 1.0f - v; } },
};

// The plug-in's default parameter values, carried into the engine's block.
EngineParams defaultParams()
{
    EngineParams p;
    for (const ParameterSlot& s : parameterSlots)
        s.store(p, s.defaultValue);
    return p;
}

bool setParameter(EngineParams& p, const std::string& assignment)
{
    // Splits at the first '=': "glide=0" gives id "glide" and text "0".
    const std::size_t eq = assignment.find('=');
    if (eq == std::string::npos)
        return false;
    const std::string id = assignment.substr(0, eq);
    const char* text = assignment.c_str() + eq + 1;
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    // The whole text must parse as a finite number, so "0.8x", an empty value and "inf" are
    // refused.
    if (end == text || *end != '\0' || !std::isfinite(value))
        return false;
    for (const ParameterSlot& s : parameterSlots) {
        if (id == s.id) {
            // Out-of-range values are clamped rather than refused: "sa=20" stores 11 and
            // "volume=-40" stores -24. An unknown id falls through and returns false.
            s.store(p, std::clamp(value, s.low, s.high));
            return true;
        }
    }
    return false;
}

// A short phrase in the default tuning (Sa on D): a bowed Sa, a legato climb
// with a glide, a slide back, a low Pa on the Sa string and a held Sa with
// the wheel adding vibrato.
std::vector<MidiEvent> builtInPhrase()
{
    struct Step {
        double at;
        std::uint8_t status, d1, d2;
    };
    // Steps are in time order, as renderWithEvents requires. Pitch bend 0,72 gives (72 << 7) -
    // 8192 = 1024, so 0.125, and 0,64 returns to 0.
    const Step steps[] = {
        { 0.00, 0x90, 62, 96 },  { 1.40, 0x90, 64, 80 },  { 1.50, 0x80, 62, 0 },  { 2.10, 0x90, 66, 84 },
        { 2.20, 0x80, 64, 0 },   { 2.80, 0x90, 69, 100 }, { 2.90, 0x80, 66, 0 },  { 3.90, 0x90, 67, 70 },
        { 4.00, 0x80, 69, 0 },   { 4.50, 0x80, 67, 0 },   { 4.70, 0x90, 57, 90 }, { 5.60, 0x80, 57, 0 },
        { 5.80, 0x90, 62, 110 }, { 6.60, 0xB0, 1, 40 },   { 7.40, 0xB0, 1, 90 },  { 8.20, 0xE0, 0, 72 },
        { 8.60, 0xE0, 0, 64 },   { 9.40, 0x80, 62, 0 },   { 9.40, 0xB0, 1, 0 },
    };
    std::vector<MidiEvent> events;
    for (const Step& s : steps)
        events.push_back({ s.at, s.status, s.d1, s.d2 });
    return events;
}

// What the plug-in's MIDI decoder does with one channel message.
void handle(EsrajEngine& engine, const MidiEvent& e)
{
    const std::uint8_t kind = e.status & 0xF0u;
    // A note-on with velocity 0 is handled as note-off. The channel nibble is ignored throughout.
    // Velocity is scaled by 1/127, so 127 gives 1.0 and 64 gives about 0.504.
    if (kind == 0x90 && e.data2 > 0) {
        engine.noteOn(e.data1, static_cast<float>(e.data2) * 0.007874016f);
    } else if (kind == 0x80 || kind == 0x90) {
        engine.noteOff(e.data1);
    } else if (kind == 0xB0) {
        const float value = static_cast<float>(e.data2) / 127.0f;
        if (e.data1 == 1)
            engine.setController(1, value);
        else if (e.data1 == 2)
            engine.setController(2, value);
        else if (e.data1 == 11)
            engine.setController(3, value);
        else if (e.data1 == 120 || e.data1 == 123)
            engine.allNotesOff();
    } else if (kind == 0xD0) {
        engine.setController(4, static_cast<float>(e.data1) / 127.0f);
    } else if (kind == 0xE0) {
        // Fourteen bits, with data2 high and data1 low, centred on 8192 and scaled by 1/8192: 0,0
        // gives -1.0, and 127,127 gives 8191, about 0.99988.
        const int bend = (static_cast<int>(e.data2) << 7) + static_cast<int>(e.data1) - 8192;
        engine.setPitchBend(static_cast<float>(bend) * 0.00012207031f);
    }
}

int usage(const char* why)
{
    if (why != nullptr)
        std::fprintf(stderr, "vorlith_render: %s\n", why);
    std::fprintf(stderr,
                 "usage: vorlith_render [--rate HZ] [--float] [--tail SECONDS] [--block N]\n"
                 "                      [--set ID=VALUE]... [input.mid] output.wav\n"
                 "parameter IDs:");
    for (const ParameterSlot& s : parameterSlots)
        std::fprintf(stderr, " %s", s.id);
    std::fprintf(stderr, "\n");
    // Exit status 2 for every usage message, including --help.
    return 2;
}

int run(int argc, char** argv)
{
    double rate = 48000.0;
    double tail = 3.0;
    int block = 512;
    WavWriter writer;
    EngineParams params = defaultParams();
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last without its value starts with '-', so it lands in the
        // unknown-option branch.
        const bool hasValue = i + 1 < argc;
        if (arg == "--rate" && hasValue) {
            rate = std::atof(argv[++i]);
            // The negated range test refuses NaN, and also text that atof reads as 0.
            if (!(rate >= 8000.0 && rate <= 768000.0))
                return usage("the rate must lie between 8000 and 768000 Hz");
        } else if (arg == "--tail" && hasValue) {
            tail = std::atof(argv[++i]);
            if (!(tail >= 0.0 && tail <= 600.0))
                return usage("the tail must lie between 0 and 600 s");
        } else if (arg == "--block" && hasValue) {
            block = std::atoi(argv[++i]);
            if (block < 1 || block > 65536)
                return usage("the block size must lie between 1 and 65536");
        } else if (arg == "--float") {
            writer.floatSamples = true;
        } else if (arg == "--set" && hasValue) {
            // Assignments apply in order, so a later --set of the same id wins.
            if (!setParameter(params, argv[++i]))
                return usage(("cannot set " + std::string(argv[i])).c_str());
        } else if (arg == "--help" || arg == "-h") {
            return usage(nullptr);
        } else if (!arg.empty() && arg[0] == '-') {
            return usage(("unknown option " + arg).c_str());
        } else {
            files.push_back(arg);
        }
    }
    // One positional argument is the output file; two are a MIDI input followed by the output
    // file.
    if (files.empty() || files.size() > 2)
        return usage("give an output file, optionally after a MIDI file");

    std::vector<MidiEvent> events;
    if (files.size() == 2) {
        std::ifstream in(files[0], std::ios::binary);
        if (!in)
            return usage(("cannot read " + files[0]).c_str());
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        MidiFile midi;
        std::string error;
        if (!midi.parse(bytes, error))
            return usage((files[0] + ": " + error).c_str());
        events = std::move(midi.events);
    } else {
        events = builtInPhrase();
    }
    const std::string output = files.back();

    // The length runs to the last event's time plus the tail: the built-in phrase ends at 9.40 s,
    // so the default 3 s tail at 48000 Hz gives about 595200 samples.
    const double end = (events.empty() ? 0.0 : events.back().seconds) + tail;
    const std::int64_t total = static_cast<std::int64_t>(std::ceil(end * rate));
    // The limit is one hour at the rate truncated to whole hertz.
    if (total > static_cast<std::int64_t>(rate) * 3600)
        return usage("refusing to render more than an hour");

#if defined(__SSE__) || defined(_M_X64)
    // Flush-to-zero and denormals-are-zero, as the plug-in renders.
    _mm_setcsr(_mm_getcsr() | 0x8040u);
#endif
    // The engine is prepared at the render rate and given parameters before any sample, then given
    // them again at each block start.
    auto engine = std::make_unique<EsrajEngine>();
    engine->prepare(rate);
    engine->setParameters(params);

    // Zero-filled buffers of the full length; renderWithEvents writes into them at absolute sample
    // offsets.
    std::vector<float> left(static_cast<std::size_t>(total)), right(static_cast<std::size_t>(total));
    std::size_t next = 0;
    // Blocks of `block` samples, with a shorter last block: a total of 1000 with block 512 gives
    // [0, 512) and [512, 1000). next carries across blocks, so each event is handled once, at its
    // own sample.
    for (std::int64_t start = 0; start < total; start += block) {
        const std::int64_t stop = std::min<std::int64_t>(start + block, total);
        engine->setParameters(params);
        renderWithEvents(*engine, left.data(), right.data(), start, stop, events, next, rate, handle);
    }

    // The header rate is rounded to whole hertz: 44100.4 becomes 44100.
    writer.sampleRate = static_cast<int>(std::lround(rate));
    if (!writer.write(output, left, right)) {
        std::fprintf(stderr, "vorlith_render: cannot write %s\n", output.c_str());
        return 1;
    }
    float peak = 0.0f;
    for (std::size_t i = 0; i < left.size(); ++i)
        peak = std::max({ peak, std::fabs(left[i]), std::fabs(right[i]) });
    std::printf("%s: %.2f s at %.0f Hz, %zu events, peak %.1f dBFS\n", output.c_str(), static_cast<double>(total) / rate,
                rate, events.size(), 20.0 * std::log10(std::max(peak, 1e-9f)));
    return 0;
}

} // namespace
} // namespace vorlith

int main(int argc, char** argv)
{
    // Exit status 0 on success, 1 when the WAV cannot be written, and 2 for usage errors.
    return vorlith::run(argc, argv);
}
