#include "VorlithEsrajProcessor.h"

#include <algorithm>

namespace vorlith
{

void VorlithEsrajProcessor::prepareToPlay(double sampleRate, int)
{
    // A new rate means a new engine: the old one, with whatever it was
    // sounding, goes at once.
    engine = std::make_unique<EsrajEngine>();
    engine->prepare(sampleRate);

    EngineParams params;
    snapshotParameters(params);
    engine->setParameters(params);
}

void VorlithEsrajProcessor::reset()
{
    if (engine != nullptr)
        engine->clearState();
}

void VorlithEsrajProcessor::snapshotParameters(EngineParams& out) const
{
    const auto index = [](const std::atomic<float>* value) { return juce::roundToInt(value->load()); };
    out.a4 = values.a4->load();
    out.air = values.air->load();
    out.tone = values.tone->load();
    out.vibrato = values.vibrato->load();
    out.reverb = values.reverb->load();
    out.room = values.room->load();
    out.glide = values.glide->load();
    out.attack = values.attack->load();
    out.release = values.release->load();
    out.chiff = values.chiff->load();
    out.vibRate = values.vibRate->load();
    out.vibDelay = values.vibDelay->load();
    out.velCurve = values.velCurve->load();
    out.volume = values.volume->load();
    out.eqLow = values.eqLow->load();
    out.eqHigh = values.eqHigh->load();
    out.bendRange = values.bendRange->load();
    out.sa = index(values.sa);
    out.thaat = index(values.thaat);
    out.intonation = index(values.intonation);
    out.offNotes = index(values.offNotes);
    out.size = index(values.size);
    out.tarab = values.tarab->load();
    // The slider reads "how free the bow is"; the engine wants the strength
    // of its ideal stick-slip guide, which is the opposite.
    out.helmholtzGuide = 1.0f - values.bowing->load();
    out.breath = static_cast<decltype(out.breath)>(index(values.breath));
}

void VorlithEsrajProcessor::pushKeyboardNote(int note, float velocity)
{
    // Writing half of a single-producer single-consumer queue: the event is
    // stored before the write position that publishes it moves on. One slot
    // always stays free, so at most 63 notes wait; a further one is dropped.
    const auto scope = keyboardFifo.write(1);
    if (scope.blockSize1 == 1)
        keyboardEvents[static_cast<std::size_t>(scope.startIndex1)] = { note, velocity };
}

void VorlithEsrajProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    // The engine relies on denormals being flushed: its decaying filters would
    // otherwise crawl through subnormal numbers at great cost.
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    buffer.clear();

    if (engine == nullptr || buffer.getNumChannels() < 2)
        return;

    EngineParams params;
    snapshotParameters(params);
    engine->setParameters(params);

    // On-screen keys act first, at the very start of the block.
    {
        const auto scope = keyboardFifo.read(keyboardFifo.getNumReady());
        const auto play = [this](int start, int count)
        {
            for (int i = start; i < start + count; ++i)
            {
                const auto& event = keyboardEvents[static_cast<std::size_t>(i)];
                const auto note = static_cast<juce::uint8>(event.note & 0x7F);
                if (event.velocity > 0.0f)
                {
                    const auto v = static_cast<juce::uint8>(
                        juce::jlimit(0, 127, juce::roundToInt(event.velocity * 127.0f)));
                    handleMidi(juce::MidiMessage(0x90, note, v, 0.0));
                }
                else
                {
                    handleMidi(juce::MidiMessage(0x80, note, 0, 0.0));
                }
            }
        };
        play(scope.startIndex1, scope.blockSize1);
        play(scope.startIndex2, scope.blockSize2);
    }

    float* left = buffer.getWritePointer(0);
    float* right = buffer.getWritePointer(1);

    int pos = 0;
    for (const auto metadata : midiMessages)
    {
        const int t = juce::jlimit(0, numSamples, metadata.samplePosition);
        if (t > pos)
        {
            engine->renderBlock(left + pos, right + pos, t - pos);
            pos = t;
        }
        // System messages play nothing, and a system-exclusive one would cost
        // a heap copy on this thread just to be ignored.
        if (metadata.numBytes > 0 && metadata.data[0] < 0xF0)
            handleMidi(juce::MidiMessage(metadata.data, metadata.numBytes, static_cast<double>(metadata.samplePosition)));
    }

    if (pos < numSamples)
        engine->renderBlock(left + pos, right + pos, numSamples - pos);
}

} // namespace vorlith
