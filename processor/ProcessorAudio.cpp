#include "VorlithEsrajProcessor.h"

#include <algorithm>

namespace vorlith
{

namespace
{
float plainValue(const juce::AudioProcessorValueTreeState& tree, const char* id)
{
    // getRawParameterValue looks the ID up in the tree's table and hands back
    // the parameter's own atomic; nothing is allocated and no lock is taken.
    return tree.getRawParameterValue(id)->load();
}

int indexValue(const juce::AudioProcessorValueTreeState& tree, const char* id)
{
    return juce::roundToInt(plainValue(tree, id));
}
} // namespace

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
    out.a4 = plainValue(apvts, "a4");
    out.air = plainValue(apvts, "air");
    out.tone = plainValue(apvts, "tone");
    out.vibrato = plainValue(apvts, "vibrato");
    out.reverb = plainValue(apvts, "reverb");
    out.room = plainValue(apvts, "room");
    out.glide = plainValue(apvts, "glide");
    out.attack = plainValue(apvts, "attack");
    out.release = plainValue(apvts, "release");
    out.chiff = plainValue(apvts, "chiff");
    out.vibRate = plainValue(apvts, "vib_rate");
    out.vibDelay = plainValue(apvts, "vib_delay");
    out.velCurve = plainValue(apvts, "vel_curve");
    out.volume = plainValue(apvts, "volume");
    out.eqLow = plainValue(apvts, "eq_low");
    out.eqHigh = plainValue(apvts, "eq_high");
    out.bendRange = plainValue(apvts, "bend_range");
    out.sa = indexValue(apvts, "sa");
    out.thaat = indexValue(apvts, "thaat");
    out.intonation = indexValue(apvts, "intonation");
    out.offNotes = indexValue(apvts, "off_notes");
    out.size = indexValue(apvts, "size");
    out.tarab = plainValue(apvts, "tarab");
    // The slider reads "how free the bow is"; the engine wants the strength
    // of its ideal stick-slip guide, which is the opposite.
    out.helmholtzGuide = 1.0f - plainValue(apvts, "bowing");
    out.breath = static_cast<decltype(out.breath)>(indexValue(apvts, "breath"));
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
        handleMidi(juce::MidiMessage(metadata.data, metadata.numBytes, static_cast<double>(metadata.samplePosition)));
    }

    if (pos < numSamples)
        engine->renderBlock(left + pos, right + pos, numSamples - pos);
}

} // namespace vorlith
