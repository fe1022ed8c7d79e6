// A MIDI byte stream and the host's other doings, played through the
// processor: the input is a little program of commands. The stream commands
// cut MIDI messages out of the bytes as a MIDI parser would (running status,
// system-exclusive messages, stray data bytes), other commands put raw,
// possibly malformed events into the host's buffer, press on-screen keys,
// move parameters, reset, or render a block. Every rendered block must stay
// finite and within +-1, and a buffer that cannot be rendered into must stay
// silent.

#include "FuzzSupport.h"

#include <array>
#include <cstdint>

namespace
{
using namespace vorlith;

// One processor per internal rate path: 48 kHz is oversampled, 96 kHz not.
VorlithEsrajProcessor* processors[2] {};

constexpr std::array<int, 8> blockSizes { 1, 7, 32, 64, 128, 256, 500, 1024 };
constexpr std::array<int, 4> channelCounts { 2, 2, 1, 4 };

class Reader
{
public:
    Reader(const std::uint8_t* d, std::size_t n) : data(d), size(n) {}

    bool empty() const { return pos >= size; }
    std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
    const std::uint8_t* here() const { return data + pos; }
    std::size_t left() const { return size - pos; }
    void skip(std::size_t n) { pos += std::min(n, left()); }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
};

// Positions around the block: negative, inside, at and past its end.
int position(std::uint8_t b, int blockSize)
{
    return static_cast<int>(static_cast<std::int8_t>(b)) * blockSize / 100;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    processors[0] = fuzz::makeProcessor().release();
    processors[0]->prepareToPlay(48000.0, 1024);
    processors[1] = fuzz::makeProcessor().release();
    processors[1]->prepareToPlay(96000.0, 1024);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return -1;

    Reader in(data, size);
    const std::uint8_t config = in.byte();
    auto& proc = *processors[config & 1];
    const int blockSize = blockSizes[(config >> 1) & 7];
    const int channels = channelCounts[(config >> 4) & 3];

    // A fresh instrument for every input: defaults, no notes, no sound.
    for (auto* p : proc.getParameters())
        p->setValueNotifyingHost(p->getDefaultValue());
    proc.reset();

    static juce::AudioBuffer<float> buffer(4, 1024);
    buffer.setSize(channels, blockSize, false, false, true);
    static juce::MidiBuffer midi;
    midi.ensureSize(8192);
    midi.clear();

    juce::uint8 runningStatus = 0;
    int blocks = 0;

    const auto render = [&]
    {
        proc.processBlock(buffer, midi);
        fuzz::checkOutput(buffer);
        midi.clear();
        ++blocks;
    };

    while (! in.empty() && blocks < 64)
    {
        switch (in.byte() & 7)
        {
            case 0:
            case 1:
            {
                // The next message of a MIDI byte stream, running status kept.
                const int at = position(in.byte(), blockSize);
                if (in.empty())
                    break;
                int used = 0;
                const juce::MidiMessage m(in.here(), static_cast<int>(std::min<std::size_t>(in.left(), 64)), used,
                                          runningStatus, 0.0, false);
                in.skip(static_cast<std::size_t>(std::max(used, 1)));
                if (m.getRawDataSize() > 0)
                {
                    const auto status = m.getRawData()[0];
                    if (status >= 0x80 && status < 0xF0)
                        runningStatus = status;
                    midi.addEvent(m, at);
                }
                break;
            }
            case 2:
            {
                // A raw event of 1 to 4 bytes, as a plug-in client might pass
                // on whatever its host sent.
                const int at = position(in.byte(), blockSize);
                const int length = 1 + (in.byte() & 3);
                std::uint8_t raw[4] {};
                for (int i = 0; i < length; ++i)
                    raw[i] = in.byte();
                midi.addEvent(raw, length, at);
                break;
            }
            case 3:
            {
                // An on-screen key: any note number, velocities around 0..1.
                const int note = static_cast<std::int8_t>(in.byte()) * 3;
                const float velocity = (static_cast<float>(in.byte()) - 20.0f) / 200.0f;
                proc.pushKeyboardNote(note, velocity);
                break;
            }
            case 4:
            {
                // Host automation, also with normalised values outside 0..1.
                const auto& params = proc.getParameters();
                auto* p = params[in.byte() % params.size()];
                p->setValueNotifyingHost(static_cast<float>(in.byte()) / 200.0f - 0.1f);
                break;
            }
            case 5:
            {
                // A message handed to the decoder directly, of any length.
                const int length = 1 + (in.byte() & 7);
                std::uint8_t raw[8] {};
                for (int i = 0; i < length; ++i)
                    raw[i] = in.byte();
                ProcessorTestAccess::handleMidi(proc, juce::MidiMessage(raw, length, 0.0));
                break;
            }
            case 6:
                if ((in.byte() & 7) == 0)
                    proc.reset();
                break;
            default:
                render();
                break;
        }
    }

    render();

    // Let the last notes ring on for a while.
    midi.clear();
    for (int i = 0; i < 4; ++i)
        render();

    fuzz::dispatchPendingMessages();
    return 0;
}
