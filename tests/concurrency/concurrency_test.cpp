// A live session's threads at once, for a few seconds: the audio thread
// renders blocks with MIDI (and, as a CLAP host may, applies parameter events
// and resets on that thread); the message thread steps presets, turns the
// editor's own controls and controls of its own through the framework's
// attachments, loads and saves the state, opens and closes the editor, paints
// it and runs the on-screen keyboard's poll; a third thread automates
// parameters with change gestures, as a host does. The output must stay
// finite and within +-1, and the dirty flag and the preset callback must keep
// their rules while all of this goes on. Built with ThreadSanitizer, the same
// run shows any data race among these threads.

#include "RangeKeyboard.h"
#include "TuningMap.h"
#include "ProcessorHarness.h"
#include "VorlithEsrajProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlith
{
namespace
{

using Clock = std::chrono::steady_clock;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

double runSeconds()
{
    if (const char* text = std::getenv("VORLITH_CONCURRENCY_SECONDS"))
        if (const double s = std::atof(text); s > 0.0)
            return s;
    return 4.0;
}

// Dispatches every message that is waiting (timers, asynchronous updates,
// attachment updates, posted clicks).
void pumpUntilIdle()
{
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue(true); ++i) {}
}

using test::TempFolder;

// Lets the message thread stop every automating thread at a point where no
// change is under way, and start them again. Automating threads take the gate
// without waiting and make their change only while it is open.
class AutomationGate
{
public:
    template <typename Change>
    bool tryChange(Change&& change)
    {
        std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
        if (! lock.owns_lock() || closed.load())
            return false;
        change();
        return true;
    }

    // On return no automating thread is inside a change, and none starts one.
    void close()
    {
        closed = true;
        const std::lock_guard<std::mutex> wait(mutex);
    }

    void open() { closed = false; }

private:
    std::mutex mutex;
    std::atomic<bool> closed { false };
};

// A random parameter moved to a random value inside a change gesture.
void automateOne(VorlithEsrajProcessor& proc, juce::Random& rng)
{
    const auto& params = proc.getParameters();
    auto* param = params[rng.nextInt(params.size())];
    param->beginChangeGesture();
    param->setValueNotifyingHost(rng.nextFloat());
    param->endChangeGesture();
}

// The editor's own controls, found by walking its component tree.
struct EditorControls
{
    std::vector<juce::Slider*> sliders;
    std::vector<juce::ComboBox*> combos;
    std::vector<juce::Button*> buttons;
    std::vector<RangeKeyboard*> keyboards;

    void collect(juce::Component& c)
    {
        if (auto* s = dynamic_cast<juce::Slider*>(&c))
            sliders.push_back(s);
        if (auto* b = dynamic_cast<juce::ComboBox*>(&c))
            combos.push_back(b);
        if (auto* b = dynamic_cast<juce::Button*>(&c))
            buttons.push_back(b);
        if (auto* k = dynamic_cast<RangeKeyboard*>(&c))
            keyboards.push_back(k);
        for (auto* child : c.getChildren())
            collect(*child);
    }
};

class ConcurrentSession : public ::testing::Test
{
protected:
    TempFolder temp;
    std::unique_ptr<VorlithEsrajProcessor> proc =
        std::make_unique<VorlithEsrajProcessor>(temp.root.getChildFile("data"));

    AutomationGate gate;
    std::atomic<bool> stop { false };

    // Audio thread.
    std::atomic<bool> audioHoldRequested { false };
    std::atomic<bool> audioHeld { false };
    std::atomic<long> blocksRendered { 0 };
    std::atomic<long> badSamples { 0 };
    std::atomic<float> firstBadSample { 0.0f };

    // Automation.
    std::atomic<long> automatedChanges { 0 };

    // The preset callback.
    std::atomic<int> presetCallbacks { 0 };
    std::atomic<int> callbacksOffMessageThread { 0 };

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    EditorControls controls;

    void TearDown() override
    {
        editor.reset();
        proc.reset();
        pumpUntilIdle();
    }

    void openEditor()
    {
        editor.reset(proc->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        controls = {};
        controls.collect(*editor);

        // Count every call of the callback while keeping the editor's own.
        auto editorsCallback = proc->onPresetChanged;
        proc->onPresetChanged = [this, editorsCallback]
        {
            ++presetCallbacks;
            if (! juce::MessageManager::existsAndIsCurrentThread())
                ++callbacksOffMessageThread;
            if (editorsCallback)
                editorsCallback();
        };
    }

    void closeEditor()
    {
        editor.reset();
        controls = {};
    }

    // Stops the audio thread between two blocks, as a host does before it
    // reactivates or resets a plug-in from its main thread.
    void holdAudio()
    {
        audioHoldRequested = true;
        while (! audioHeld.load() && ! stop.load())
            std::this_thread::yield();
    }

    void releaseAudio() { audioHoldRequested = false; }

    void audioThread()
    {
        juce::Random rng(1234);
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize(4096);
        int lastNote = 60;

        while (! stop.load())
        {
            if (audioHoldRequested.load())
            {
                audioHeld = true;
                while (audioHoldRequested.load() && ! stop.load())
                    std::this_thread::yield();
                audioHeld = false;
                continue;
            }

            midi.clear();
            const int events = rng.nextInt(5);
            for (int e = 0; e < events; ++e)
            {
                const int pos = rng.nextInt(blockSize);
                switch (rng.nextInt(8))
                {
                    case 0:
                    case 1:
                        lastNote = 45 + rng.nextInt(40);
                        midi.addEvent(juce::MidiMessage::noteOn(1 + rng.nextInt(16), lastNote,
                                                                static_cast<juce::uint8>(1 + rng.nextInt(127))), pos);
                        break;
                    case 2:
                        midi.addEvent(juce::MidiMessage::noteOff(1, lastNote), pos);
                        break;
                    case 3:
                        midi.addEvent(juce::MidiMessage::controllerEvent(1, std::array { 1, 2, 11 }[static_cast<size_t>(rng.nextInt(3))],
                                                                         rng.nextInt(128)), pos);
                        break;
                    case 4:
                        midi.addEvent(juce::MidiMessage::channelPressureChange(1, rng.nextInt(128)), pos);
                        break;
                    case 5:
                        midi.addEvent(juce::MidiMessage::pitchWheel(1, rng.nextInt(16384)), pos);
                        break;
                    case 6:
                        if (rng.nextInt(20) == 0)
                            midi.addEvent(juce::MidiMessage::allNotesOff(1), pos);
                        break;
                    default:
                        break;
                }
            }

            // A CLAP host hands parameter events and resets to the audio
            // thread; neither runs while a block is being processed.
            if (rng.nextInt(4) == 0 && gate.tryChange([&] { automateOne(*proc, rng); }))
                ++automatedChanges;
            if (rng.nextInt(300) == 0)
                proc->reset();

            proc->processBlock(buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
            {
                const float* data = buffer.getReadPointer(ch);
                for (int i = 0; i < blockSize; ++i)
                    if (! std::isfinite(data[i]) || std::abs(data[i]) > 1.0f)
                        if (badSamples.fetch_add(1) == 0)
                            firstBadSample = data[i];
            }
            ++blocksRendered;
        }
    }

    void automationThread()
    {
        juce::Random rng(99);
        while (! stop.load())
        {
            if (gate.tryChange([&] { automateOne(*proc, rng); }))
                ++automatedChanges;
            if (rng.nextInt(8) == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
};

TEST_F(ConcurrentSession, AudioEditorAndAutomationTogetherKeepOutputAndPresetRules)
{
    proc->prepareToPlay(sampleRate, blockSize);
    openEditor();

    // Controls of the test's own, bound the way the editor binds its own.
    juce::Slider ownSlider;
    juce::ComboBox ownCombo;
    juce::SliderParameterAttachment sliderAttachment(*proc->apvts.getParameter("reverb"), ownSlider);
    juce::ComboBoxParameterAttachment comboAttachment(*proc->apvts.getParameter("thaat"), ownCombo);
    juce::MidiKeyboardState keyState;
    RangeKeyboard ownKeyboard(*proc, keyState);

    std::thread audio([this] { audioThread(); });
    std::thread host([this] { automationThread(); });

    juce::Random rng(7);
    juce::MemoryBlock lastSaved;
    proc->getStateInformation(lastSaved);

    int checkedRounds = 0;
    int failedDirtyAfterApply = 0, failedCallbackCount = 0, failedStateRestore = 0;
    int editorReopens = 0, paints = 0, reactivations = 0, polls = 0;
    int lastCount = proc->noteChangeCount.load();
    int countWentBack = 0;

    const auto end = Clock::now() + std::chrono::duration<double>(runSeconds());
    auto nextCheck = Clock::now() + std::chrono::milliseconds(150);

    while (Clock::now() < end)
    {
        // Free-running: whatever a user and a host would do at once.
        switch (rng.nextInt(12))
        {
            case 0:
                proc->stepPreset(rng.nextInt(3) - 1);
                break;
            case 1:
                if (! controls.sliders.empty())
                {
                    auto* s = controls.sliders[static_cast<size_t>(rng.nextInt(static_cast<int>(controls.sliders.size())))];
                    s->setValue(s->proportionOfLengthToValue(rng.nextDouble()), juce::sendNotificationSync);
                }
                break;
            case 2:
                if (! controls.combos.empty())
                {
                    auto* c = controls.combos[static_cast<size_t>(rng.nextInt(static_cast<int>(controls.combos.size())))];
                    if (c->getNumItems() > 0)
                        c->setSelectedItemIndex(rng.nextInt(c->getNumItems()), juce::sendNotificationSync);
                }
                break;
            case 3:
                ownSlider.setValue(ownSlider.proportionOfLengthToValue(rng.nextDouble()), juce::sendNotificationSync);
                ownCombo.setSelectedItemIndex(rng.nextInt(ownCombo.getNumItems()), juce::sendNotificationSync);
                break;
            case 4:
            {
                // On-screen keys, through the keyboard's own forwarding.
                const int note = 36 + rng.nextInt(64);
                if (rng.nextBool())
                    keyState.noteOn(1, note, rng.nextFloat());
                else
                    keyState.noteOff(1, note, 0.0f);
                break;
            }
            case 5:
            {
                // The keyboard's poll, by the component and by hand.
                ownKeyboard.refreshKeyStates();
                for (auto* k : controls.keyboards)
                    k->refreshKeyStates();
                EngineParams p;
                proc->snapshotParameters(p);
                TuningMap m;
                buildTuningMap(m, p.sa, p.thaat, p.intonation == 0, p.offNotes == 0, static_cast<double>(p.a4), p.size == 1);
                int playable = 0;
                for (int n = 0; n < 128; ++n)
                    if (m.noteToFret[static_cast<size_t>(n)] >= 0)
                        ++playable;
                EXPECT_GT(playable, 0);
                const auto bits = proc->heldNoteBits[0].load() | proc->heldNoteBits[1].load();
                (void) bits;
                const int count = proc->noteChangeCount.load();
                if (count < lastCount)
                    ++countWentBack;
                lastCount = count;
                ++polls;
                break;
            }
            case 6:
                proc->getStateInformation(lastSaved);
                break;
            case 7:
                if (rng.nextInt(3) == 0)
                    proc->setStateInformation(lastSaved.getData(), static_cast<int>(lastSaved.getSize()));
                break;
            case 8:
                if (rng.nextInt(6) == 0)
                {
                    closeEditor();
                    openEditor();
                    ++editorReopens;
                }
                break;
            case 9:
                if (rng.nextInt(8) == 0 && editor != nullptr)
                {
                    // Paints everything, the keyboard's held-note tint included.
                    auto image = editor->createComponentSnapshot(editor->getLocalBounds());
                    EXPECT_TRUE(image.isValid());
                    ++paints;
                }
                break;
            case 10:
                if (! controls.buttons.empty() && rng.nextInt(4) == 0)
                    controls.buttons[static_cast<size_t>(rng.nextInt(static_cast<int>(controls.buttons.size())))]->triggerClick();
                break;
            default:
                break;
        }

        // Timers (the keyboard's 30 Hz poll among them), asynchronous updates
        // and posted clicks.
        for (int i = 0; i < 20 && juce::dispatchNextMessageOnSystemQueue(true); ++i) {}

        if (Clock::now() < nextCheck)
            continue;
        nextCheck = Clock::now() + std::chrono::milliseconds(150);

        // Checked round: the audio thread keeps rendering; automation stops at
        // a quiet point so that the preset rules can be seen exactly.
        ++checkedRounds;
        gate.close();
        pumpUntilIdle();

        // An apply leaves the preset clean and calls back once, at once.
        const int before = presetCallbacks.load();
        proc->stepPreset(+1);
        if (proc->presetDirty.load() || presetCallbacks.load() != before + 1)
            ++failedDirtyAfterApply;
        pumpUntilIdle();
        if (presetCallbacks.load() != before + 1)
            ++failedCallbackCount;

        // Many changes from two threads make the preset dirty and lead to
        // exactly one more call, however the changes interleave.
        gate.open();
        const auto waitEnd = Clock::now() + std::chrono::seconds(5);
        while (! proc->presetDirty.load() && Clock::now() < waitEnd)
            juce::dispatchNextMessageOnSystemQueue(true);
        const auto busyEnd = Clock::now() + std::chrono::milliseconds(20);
        while (Clock::now() < busyEnd)
            if (! juce::dispatchNextMessageOnSystemQueue(true))
                std::this_thread::yield();
        gate.close();
        pumpUntilIdle();
        if (! proc->presetDirty.load() || presetCallbacks.load() != before + 2)
            ++failedCallbackCount;

        // A state load restores the stored key and flag even though it changes
        // parameters, and calls back once.
        juce::MemoryBlock dirtyState;
        proc->getStateInformation(dirtyState);
        const std::string dirtyKey = proc->currentPresetKey;
        proc->stepPreset(+1);
        const int beforeLoad = presetCallbacks.load();
        proc->setStateInformation(dirtyState.getData(), static_cast<int>(dirtyState.getSize()));
        pumpUntilIdle();
        if (! proc->presetDirty.load() || proc->currentPresetKey != dirtyKey || presetCallbacks.load() != beforeLoad + 1)
            ++failedStateRestore;

        // Now and then the host reactivates the plug-in: never during a block.
        if (checkedRounds % 4 == 0)
        {
            holdAudio();
            proc->releaseResources();
            proc->prepareToPlay(checkedRounds % 8 == 0 ? 44100.0 : 96000.0, blockSize);
            releaseAudio();
            ++reactivations;
        }

        gate.open();
    }

    stop = true;
    gate.open();
    audio.join();
    host.join();
    pumpUntilIdle();

    // Everything released: a final all-notes-off clears the held-note bits.
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::allNotesOff(1), 0);
        proc->processBlock(buffer, midi);
        EXPECT_EQ(proc->heldNoteBits[0].load(), 0u);
        EXPECT_EQ(proc->heldNoteBits[1].load(), 0u);
    }

    EXPECT_EQ(badSamples.load(), 0) << "first bad sample: " << firstBadSample.load();
    EXPECT_EQ(callbacksOffMessageThread.load(), 0);
    EXPECT_EQ(failedDirtyAfterApply, 0);
    EXPECT_EQ(failedCallbackCount, 0);
    EXPECT_EQ(failedStateRestore, 0);
    EXPECT_EQ(countWentBack, 0);

    // The run did what it claims to have done.
    EXPECT_GT(blocksRendered.load(), 50);
    EXPECT_GT(automatedChanges.load(), 100);
    EXPECT_GE(checkedRounds, 3);
    EXPECT_GT(polls, 0);

    std::printf("[ figures  ] %.1f s: %ld blocks, %ld automated changes, %d checked rounds, %d editor reopens, "
                "%d paints, %d reactivations\n",
                runSeconds(), blocksRendered.load(), automatedChanges.load(), checkedRounds, editorReopens, paints,
                reactivations);
}

} // namespace
} // namespace vorlith
