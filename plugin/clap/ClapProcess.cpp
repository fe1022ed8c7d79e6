#include "ClapPlugin.h"

#include <algorithm>
#include <cmath>

namespace vorlith
{

namespace
{
constexpr std::uint8_t noteOnStatus = 0x90;
constexpr std::uint8_t noteOffStatus = 0x80;
constexpr std::uint8_t controllerStatus = 0xB0;
constexpr std::uint8_t allNotesOff = 123;

// The event's own declared size must cover the fields read from it: a host
// that sends a shorter event of a known type is not read past its end.
template <typename Event>
const Event* eventAs(const clap::EventHeader& header)
{
    if (header.size < sizeof(Event))
        return nullptr;
    return reinterpret_cast<const Event*>(&header);
}

std::uint8_t velocityByte(double velocity, std::uint8_t lowest)
{
    if (! (velocity > 0.0))
        return lowest;
    const long scaled = std::lround(std::min(velocity, 1.0) * 127.0);
    return static_cast<std::uint8_t>(std::clamp(scaled, static_cast<long>(lowest), 127L));
}
} // namespace

clap::ProcessStatus ClapPlugin::process(const clap::Process* block)
{
    if (block == nullptr || ! active.load() || ! processing.load() || ! isAudioThread())
        return clap::processError;

    const std::uint32_t frames = block->framesCount;
    const clap::InputEvents* in = block->inEvents;
    const std::uint32_t eventCount = (in != nullptr && in->size != nullptr && in->get != nullptr) ? in->size(in) : 0;

    if (frames == 0)
    {
        // Nothing to render; parameter changes still count.
        for (std::uint32_t i = 0; i < eventCount; ++i)
            if (const auto* header = in->get(in, i); header != nullptr && header->spaceId == clap::coreEventSpace
                                                      && header->type == clap::eventParamValue)
                applyParameterEvent(*header);

        sendParameterChanges(block->outEvents);
        return clap::processContinue;
    }

    // The one stereo output: anything less cannot be rendered into.
    if (block->audioOutputsCount < 1 || block->audioOutputs == nullptr)
        return clap::processError;

    clap::AudioBuffer& output = block->audioOutputs[0];
    if (output.channelCount < 2 || output.data32 == nullptr || output.data32[0] == nullptr || output.data32[1] == nullptr)
        return clap::processError;

    float* channels[2] = { output.data32[0], output.data32[1] };

    // The block is rendered in segments that end where a parameter changes,
    // so that every change takes effect at its own sample. Notes go into the
    // segment's MIDI buffer at their offsets within it. An event that comes
    // earlier than one before it is taken at the current position, one at or
    // beyond the end of the block at its last sample: the block never runs
    // backwards and no note-off is lost.
    midi.clear();
    std::uint32_t segmentStart = 0;

    for (std::uint32_t i = 0; i < eventCount; ++i)
    {
        const clap::EventHeader* header = in->get(in, i);
        if (header == nullptr || header->spaceId != clap::coreEventSpace)
            continue;

        const std::uint32_t time = std::max(segmentStart, std::min(header->time, frames - 1));

        switch (header->type)
        {
            case clap::eventParamValue:
                if (time > segmentStart)
                {
                    renderSegment(channels, segmentStart, time - segmentStart);
                    midi.clear();
                    segmentStart = time;
                }
                applyParameterEvent(*header);
                break;

            case clap::eventNoteOn:
            case clap::eventNoteOff:
            case clap::eventNoteChoke:
                addNoteEvent(*header, time - segmentStart);
                break;

            case clap::eventMidi:
                addMidiEvent(*header, time - segmentStart);
                break;

            default:
                // Modulation, expressions, gestures, transport, SysEx and
                // MIDI 2 have no meaning for the instrument.
                break;
        }
    }

    renderSegment(channels, segmentStart, frames - segmentStart);
    midi.clear();

    // Channels beyond the two announced ones stay silent.
    for (std::uint32_t c = 2; c < output.channelCount; ++c)
        if (output.data32[c] != nullptr)
            std::fill(output.data32[c], output.data32[c] + frames, 0.0f);
    output.constantMask = 0;

    sendParameterChanges(block->outEvents);
    return clap::processContinue;
}

void ClapPlugin::renderSegment(float* const* channels, std::uint32_t start, std::uint32_t length)
{
    if (length == 0)
        return;

    juce::AudioBuffer<float> buffer(channels, 2, static_cast<int>(start), static_cast<int>(length));

    if (processor->isSuspended())
    {
        buffer.clear();
        return;
    }

    processor->processBlock(buffer, midi);
}

void ClapPlugin::addNoteEvent(const clap::EventHeader& header, std::uint32_t offset)
{
    const auto* note = eventAs<clap::NoteEvent>(header);
    if (note == nullptr || note->portIndex > 0 || note->portIndex < -1 || note->channel > 15 || note->channel < -1
        || note->key > 127 || note->key < -1)
        return;

    const int sample = static_cast<int>(offset);

    if (note->key == -1)
    {
        // A note-off or choke for every key: all notes off on the channel (or
        // on every channel). A note-on needs a key.
        if (header.type == clap::eventNoteOn)
            return;

        for (int channel = 0; channel < 16; ++channel)
        {
            if (note->channel != -1 && note->channel != channel)
                continue;
            const std::uint8_t bytes[3] = { static_cast<std::uint8_t>(controllerStatus | channel), allNotesOff, 0 };
            midi.addEvent(bytes, 3, sample);
        }
        return;
    }

    const int first = note->channel == -1 ? 0 : note->channel;
    const int last = note->channel == -1 ? (header.type == clap::eventNoteOn ? 0 : 15) : note->channel;

    for (int channel = first; channel <= last; ++channel)
    {
        std::uint8_t bytes[3];
        if (header.type == clap::eventNoteOn)
        {
            // A note-on's velocity never rounds to 0, which MIDI would read
            // as a release.
            bytes[0] = static_cast<std::uint8_t>(noteOnStatus | channel);
            bytes[2] = velocityByte(note->velocity, 1);
        }
        else
        {
            bytes[0] = static_cast<std::uint8_t>(noteOffStatus | channel);
            bytes[2] = velocityByte(note->velocity, 0);
        }
        bytes[1] = static_cast<std::uint8_t>(note->key);
        midi.addEvent(bytes, 3, sample);
    }
}

void ClapPlugin::addMidiEvent(const clap::EventHeader& header, std::uint32_t offset)
{
    const auto* event = eventAs<clap::MidiEvent>(header);
    if (event == nullptr || event->portIndex != 0)
        return;

    // Channel messages only; system messages carry nothing the instrument
    // reads, and a stray data byte is no message at all.
    const std::uint8_t status = event->data[0];
    if (status < 0x80 || status >= 0xF0)
        return;

    const int length = juce::MidiMessage::getMessageLengthFromFirstByte(status);

    // Data bytes have the top bit clear; one that does not is no MIDI, and
    // would give a note or controller number beyond 127.
    for (int i = 1; i < length; ++i)
        if (event->data[i] >= 0x80)
            return;

    midi.addEvent(event->data, length, static_cast<int>(offset));
}

} // namespace vorlith
