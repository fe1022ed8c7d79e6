#include "VorlithEsrajProcessor.h"

namespace vorlith
{

void VorlithEsrajProcessor::handleMidi(const juce::MidiMessage& message)
{
    const int size = message.getRawDataSize();
    if (size < 1)
        return;

    const juce::uint8* raw = message.getRawData();

    // The channel is ignored: every channel plays the one voice.
    const int kind = raw[0] & 0xF0;

    // A channel message cut short of its data bytes says nothing reliable,
    // and the bytes it lacks must never be read.
    const int needed = kind == 0xD0 ? 2 : 3;
    if (size < needed)
        return;

    // Data bytes are 7-bit values. A malformed message with the top bit set in
    // a data byte must not reach past the 128 notes of heldNoteBits.
    const int d1 = raw[1] & 0x7F;
    const int d2 = size > 2 ? (raw[2] & 0x7F) : 0;

    const auto noteBit = [](int note) { return std::uint64_t { 1 } << (note & 63); };

    switch (kind)
    {
        case 0x90:
            if (d2 > 0)
            {
                engine->noteOn(d1, static_cast<float>(d2) * 0.007874016f);
                heldNoteBits[d1 >> 6].fetch_or(noteBit(d1));
                noteChangeCount.fetch_add(1);
                break;
            }
            [[fallthrough]]; // a note-on with velocity 0 is a note-off

        case 0x80:
            engine->noteOff(d1);
            heldNoteBits[d1 >> 6].fetch_and(~noteBit(d1));
            noteChangeCount.fetch_add(1);
            break;

        case 0xB0:
            switch (d1)
            {
                case 1:  engine->setController(1, static_cast<float>(d2) / 127.0f); break;
                case 2:  engine->setController(2, static_cast<float>(d2) / 127.0f); break;
                case 11: engine->setController(3, static_cast<float>(d2) / 127.0f); break;
                case 120:
                case 123:
                    engine->allNotesOff();
                    heldNoteBits[0].exchange(0);
                    heldNoteBits[1].exchange(0);
                    noteChangeCount.fetch_add(1);
                    break;
                default:
                    break;
            }
            break;

        case 0xD0:
            engine->setController(4, static_cast<float>(d1) / 127.0f);
            break;

        case 0xE0:
            engine->setPitchBend(static_cast<float>((d2 << 7) + d1 - 8192) * 0.00012207031f);
            break;

        default:
            break;
    }
}

} // namespace vorlith
