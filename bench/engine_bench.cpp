// Cost of the engine on one core: a sustained note with vibrato, tarabs and
// reverb at common host rates, and the per-block parameter application.
#include "EsrajEngine.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <vector>
#include <xmmintrin.h>

namespace {

using vorlith::EngineParams;
using vorlith::EsrajEngine;

double threadSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The processor renders with flush-to-zero and denormals-are-zero.
struct FlushToZero {
    FlushToZero() : saved(_mm_getcsr()) { _mm_setcsr(saved | 0x8040u); }
    ~FlushToZero() { _mm_setcsr(saved); }
    unsigned int saved;
};

void sustainedNote(benchmark::State& state)
{
    FlushToZero ftz;
    const double rate = static_cast<double>(state.range(0));
    constexpr int block = 256;

    EngineParams p;
    p.vibrato = 0.5f;
    p.vibDelay = 0.0f;
    p.reverb = 0.4f;
    p.tarab = 0.8f;
    auto engine = std::make_unique<EsrajEngine>();
    engine->prepare(rate);
    engine->setParameters(p);
    engine->noteOn(69, 0.9f);

    std::vector<float> left(block), right(block);
    // Past the attack, into the steady bowed tone.
    for (int i = 0; i < static_cast<int>(rate) / block; ++i)
        engine->renderBlock(left.data(), right.data(), block);

    const double start = threadSeconds();
    for (auto _ : state) {
        // One host block: the processor applies the parameters, then renders.
        engine->setParameters(p);
        engine->renderBlock(left.data(), right.data(), block);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    const double seconds = threadSeconds() - start;
    const double samples = static_cast<double>(state.iterations()) * block;
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    // CPU time per host sample, and how many times faster than real time one
    // core renders (60 means 1.7 % of a core).
    state.counters["ns_per_sample"] = seconds * 1e9 / samples;
    state.counters["realtime_factor"] = (samples / rate) / seconds;
}
BENCHMARK(sustainedNote)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMicrosecond);

void setParametersUnchanged(benchmark::State& state)
{
    auto engine = std::make_unique<EsrajEngine>();
    engine->prepare(48000.0);
    EngineParams p;
    engine->setParameters(p);
    for (auto _ : state) {
        engine->setParameters(p);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(setParametersUnchanged);

void setParametersRetune(benchmark::State& state)
{
    auto engine = std::make_unique<EsrajEngine>();
    engine->prepare(48000.0);
    EngineParams p[2];
    p[1].a4 = 440.1f;
    engine->setParameters(p[0]);
    int k = 0;
    for (auto _ : state) {
        k ^= 1;
        engine->setParameters(p[k]);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(setParametersRetune);

} // namespace
