// The plug-in state as a host hands it back: any bytes through
// setStateInformation. Whatever the block holds, a refused block must change
// nothing, and the processor must come out with every parameter in its
// range, a scale within 0.75..2.0, a state it can save and load back to the
// same values, and a bounded sound.

#include "FuzzSupport.h"

#include <cstdint>
#include <cstring>

namespace
{
using namespace vorlith;

// Lives until the process ends; libFuzzer leaves through exit().
VorlithEsrajProcessor* proc = nullptr;
juce::MemoryBlock baseline;

std::uint32_t readLE32(const juce::MemoryBlock& b, std::size_t offset)
{
    const auto* p = static_cast<const std::uint8_t*>(b.getData()) + offset;
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
           | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The block the processor writes: magic, length = size - 9, text, zero byte.
void checkSavedBlock(const juce::MemoryBlock& b)
{
    fuzz::check(b.getSize() >= 9, "saved state shorter than its header", static_cast<double>(b.getSize()));
    fuzz::check(readLE32(b, 0) == 0x21324356u, "saved state magic");
    fuzz::check(readLE32(b, 4) == b.getSize() - 9, "saved state length field", readLE32(b, 4));
    fuzz::check(static_cast<const char*>(b.getData())[b.getSize() - 1] == 0, "saved state not zero-terminated");
}

struct Snapshot
{
    float values[32] {};
    float uiScale = 0.0f;
    bool showKeys = false;
    bool presetDirty = false;
    std::string key;

    static Snapshot of(VorlithEsrajProcessor& p)
    {
        Snapshot s;
        int i = 0;
        for (auto* param : p.getParameters())
            if (i < 32)
                s.values[i++] = param->getValue();
        s.uiScale = p.uiScale.load();
        s.showKeys = p.showKeys.load();
        s.presetDirty = p.presetDirty.load();
        s.key = p.currentPresetKey;
        return s;
    }

    // Says what differs, so that a reproducer explains itself.
    bool sameAs(const Snapshot& o) const
    {
        bool same = true;
        for (int i = 0; i < 32; ++i)
            if (std::memcmp(&values[i], &o.values[i], sizeof(float)) != 0)
            {
                std::fprintf(stderr, "parameter %d: %.9g then %.9g\n", i, static_cast<double>(values[i]),
                             static_cast<double>(o.values[i]));
                same = false;
            }
        if (uiScale != o.uiScale || showKeys != o.showKeys || presetDirty != o.presetDirty)
        {
            std::fprintf(stderr, "uiScale %g/%g showKeys %d/%d presetDirty %d/%d\n", static_cast<double>(uiScale),
                         static_cast<double>(o.uiScale), showKeys, o.showKeys, presetDirty, o.presetDirty);
            same = false;
        }
        if (key != o.key)
        {
            std::fprintf(stderr, "preset key [%s] (%zu bytes) then [%s] (%zu bytes)\n", key.c_str(), key.size(),
                         o.key.c_str(), o.key.size());
            same = false;
        }
        return same;
    }
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    proc = fuzz::makeProcessor().release();
    proc->prepareToPlay(48000.0, 128);
    proc->getStateInformation(baseline);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1u << 20)
        return -1;

    // Every input starts from the same processor state.
    proc->setStateInformation(baseline.getData(), static_cast<int>(baseline.getSize()));

    const auto start = Snapshot::of(*proc);
    const bool taken = proc->applyState(data, static_cast<int>(size));
    if (! taken)
        fuzz::check(Snapshot::of(*proc).sameAs(start), "a refused state changed the processor");

    const float scale = proc->uiScale.load();
    fuzz::check(scale >= 0.75f && scale <= 2.0f, "uiScale outside 0.75..2.0", static_cast<double>(scale));
    fuzz::checkParameters(*proc);

    // Whatever was taken saves, and the saved block loads back to the same
    // processor state. (The bytes of a second save need not be the same: the
    // framework keeps a loaded value's text when the parameter already held
    // the value that text snaps to.)
    const auto loaded = Snapshot::of(*proc);
    juce::MemoryBlock saved;
    proc->getStateInformation(saved);
    checkSavedBlock(saved);

    proc->setStateInformation(baseline.getData(), static_cast<int>(baseline.getSize()));
    fuzz::check(proc->applyState(saved.getData(), static_cast<int>(saved.getSize())), "saved state does not load");
    fuzz::check(loaded.sameAs(Snapshot::of(*proc)), "saved state does not load back to the same values");
    fuzz::checkParameters(*proc);

    fuzz::renderCheck(*proc);
    fuzz::dispatchPendingMessages();
    return 0;
}
