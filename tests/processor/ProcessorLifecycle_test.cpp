/*
 * Checks a freshly built VorlithEsrajProcessor and the data-folder setup that comes before it.
 * Most tests build the processor through ProcessorHarness and dereference it, then read its public
 * state and the views from ProcessorTestAccess. The preset tests instead construct the processor
 * directly on a TempFolder data folder. The DataFolderTest fixture places a legacy folder next to
 * the expected data folder under one temporary root and calls settleDataFolder on that root. It
 * compares sorted recursive listings to show what was copied, left alone or refused.
 */
#include "ProcessorTestSupport.h"

#include <sys/stat.h>

namespace vorlith
{
namespace
{
using test::ProcessorHarness;
using test::TempFolder;

// A fresh instance must start on the factory Concert key and not be dirty, with no notes held and
// no preset callback. It has no engine until it is prepared, and its keyboard queue, applying flag
// and pending flag all start clear.
TEST(ProcessorLifecycle, StartsOnConcertWithDefaultsAndNoEngine)
{
    ProcessorHarness h;
    auto& p = *h;

    EXPECT_EQ(p.currentPresetKey, "factory/Concert");
    EXPECT_FALSE(p.presetDirty.load());
    EXPECT_FLOAT_EQ(p.uiScale.load(), 0.8f);
    EXPECT_TRUE(p.showKeys.load());
    EXPECT_EQ(p.heldNoteBits[0].load(), 0u);
    EXPECT_EQ(p.heldNoteBits[1].load(), 0u);
    EXPECT_EQ(p.noteChangeCount.load(), 0);
    EXPECT_FALSE(static_cast<bool>(p.onPresetChanged));
    EXPECT_EQ(ProcessorTestAccess::engine(p), nullptr);
    EXPECT_EQ(ProcessorTestAccess::queuedKeyboardNotes(p), 0);
    EXPECT_FALSE(ProcessorTestAccess::applyingPreset(p));
    EXPECT_FALSE(ProcessorTestAccess::updatePending(p));

    // Concert lists no values, so every parameter holds its default.
    const auto& params = p.getParameters();
    // There must be exactly 25 parameters, in the same order as test::parameterIDs, so index i of
    // the host list matches index i of that array.
    ASSERT_EQ(params.size(), 25);
    for (int i = 0; i < params.size(); ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
        ASSERT_NE(ranged, nullptr);
        EXPECT_EQ(ranged->paramID, test::parameterIDs[i]);
        EXPECT_FLOAT_EQ(ranged->getValue(), ranged->getDefaultValue()) << test::parameterIDs[i];
    }
}

TEST(ProcessorLifecycle, ConstantAnswers)
{
    ProcessorHarness h;
    auto& p = *h;

    EXPECT_EQ(p.getName(), "Ostrevan Esraj");
    EXPECT_TRUE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_TRUE(p.hasEditor());
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_EQ(p.getCurrentProgram(), 0);
    // There is a single program, so a request for program 3 is ignored and the current program
    // stays 0.
    p.setCurrentProgram(3);
    EXPECT_EQ(p.getCurrentProgram(), 0);
    // Every index, including the out-of-range -1 and 99, gives an empty name, and renaming program
    // 0 below changes nothing.
    for (int i : { -1, 0, 1, 99 })
        EXPECT_EQ(p.getProgramName(i), juce::String());
    p.changeProgramName(0, "x");
    EXPECT_EQ(p.getProgramName(0), juce::String());
    EXPECT_EQ(p.getLatencySamples(), 0);
    EXPECT_EQ(p.getBypassParameter(), nullptr);
    EXPECT_FALSE(p.supportsDoublePrecisionProcessing());

    // The tail does not follow the reverb.
    test::setPlain(p, "reverb", 0.0f);
    EXPECT_EQ(p.getTailLengthSeconds(), 4.0);

    // Buses: no input, one stereo output named "Output".
    EXPECT_EQ(p.getBusCount(true), 0);
    ASSERT_EQ(p.getBusCount(false), 1);
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p.getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(p.getTotalNumOutputChannels(), 2);
}

TEST(ProcessorLifecycle, AcceptsOnlyStereoOutputWithoutInput)
{
    ProcessorHarness h;
    using Set = juce::AudioChannelSet;

    // Each case pairs one input set with one output set and says whether isBusesLayoutSupported
    // should accept them.
    struct Case
    {
        Set input;
        Set output;
        bool accepted;
    };
    const Case cases[] = {
        { Set::disabled(), Set::stereo(), true },
        { Set::disabled(), Set::mono(), false },
        { Set::disabled(), Set::create5point1(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::disabled(), Set::discreteChannels(2), false },
        { Set::stereo(), Set::stereo(), false },
        { Set::mono(), Set::stereo(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        // A disabled input in the table stands for no input bus at all, so nothing is added; the
        // separate check below covers an explicit disabled bus.
        if (! c.input.isDisabled())
            layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.output);
        // Only the first row is expected to pass: no input with plain stereo output. Two discrete
        // channels are refused even though their count matches stereo.
        EXPECT_EQ(h->isBusesLayoutSupported(layout), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }

    // A disabled input bus counts as no input.
    juce::AudioProcessor::BusesLayout disabledInput;
    disabledInput.inputBuses.add(Set::disabled());
    disabledInput.outputBuses.add(Set::stereo());
    EXPECT_TRUE(h->isBusesLayoutSupported(disabledInput));

    // And the framework refuses a mono layout on our behalf.
    juce::AudioProcessor::BusesLayout mono;
    mono.outputBuses.add(Set::mono());
    // setBusesLayout returns false for mono, and the output keeps its two channels.
    EXPECT_FALSE(h->setBusesLayout(mono));
    EXPECT_EQ(h->getTotalNumOutputChannels(), 2);
}

TEST(ProcessorLifecycle, UserConcertIsNotAppliedAtStart)
{
    // A user preset named Concert is a "user/" key and must not be applied at
    // start, even though it carries values.
    TempFolder temp;
    const auto presets = temp.file("data/Presets");
    ASSERT_TRUE(presets.createDirectory());
    ASSERT_TRUE(presets.getChildFile("concert.esrajpreset")
                    .replaceWithText(R"({"name": "Concert", "category": "Classic", "params": {"reverb": 0.9}})"));

    // The processor is built directly on the temp data folder, so the user Concert file is read.
    // The start still uses the factory key, and reverb keeps its 0.25 default rather than the
    // file's 0.9.
    VorlithEsrajProcessor p(temp.file("data"));
    EXPECT_EQ(p.currentPresetKey, "factory/Concert");
    EXPECT_FLOAT_EQ(test::plain(p, "reverb"), 0.25f);
    // The user preset is loaded, which shows it was seen and passed over at start rather than
    // missed.
    ASSERT_EQ(ProcessorTestAccess::presets(p).user.size(), 1u);
}

TEST(ProcessorLifecycle, DestroyingWithPendingUpdateCallsNothing)
{
    // calls is captured by reference and outlives the harness, so any callback that ran after
    // destruction would leave a non-zero count.
    int calls = 0;
    {
        ProcessorHarness h;
        h->onPresetChanged = [&calls] { ++calls; };
        // Changing a parameter marks the preset dirty and queues an update. That message is still
        // pending when the harness is destroyed at the closing brace.
        test::setPlain(*h, "air", 0.9f);
        EXPECT_TRUE(h->presetDirty.load());
        EXPECT_TRUE(ProcessorTestAccess::updatePending(*h));
    }
    // Dispatching messages after destruction gives any update still in the queue the chance to
    // run; the count must stay zero.
    test::pumpMessages();
    EXPECT_EQ(calls, 0);

    // A processor that was prepared goes the same way.
    {
        ProcessorHarness h;
        h->prepareToPlay(48000.0, 256);
        h->releaseResources();
        // releaseResources does not drop the engine, so this checks that destroying a processor
        // that still holds one is quiet too.
        EXPECT_NE(ProcessorTestAccess::engine(*h), nullptr);
    }
}

TEST(ProcessorLifecycle, CreatesAnEditorForItself)
{
    ProcessorHarness h;
    // The editor is owned here and destroyed before the harness, as a host would do.
    std::unique_ptr<juce::AudioProcessorEditor> editor(h->createEditor());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getAudioProcessor(), h.processor.get());
    editor.reset();
    // Once the editor is gone, onPresetChanged must be empty, so no callback stored on the
    // processor can reach the deleted editor.
    EXPECT_FALSE(static_cast<bool>(h->onPresetChanged));
}

//==============================================================================
// The data folder and the copy of the legacy folder.

struct DataFolderTest : ::testing::Test
{
    TempFolder temp;
    // Both paths sit under the same temporary root. settleDataFolder(temp.root) is expected to
    // return data in every case, whether or not it creates it.
    juce::File data = temp.file("Ostrevan Audio/Ostrevan Esraj");
    juce::File legacy = temp.file("Vorlith Audio/Vorlith Esraj");

    // Gives the legacy folder a top-level file, a hidden file, one valid user preset and a nested
    // subfolder. A copy must be recursive and keep hidden entries for the listings to match.
    void fillLegacy()
    {
        ASSERT_TRUE(legacy.getChildFile("Presets/sub").createDirectory());
        ASSERT_TRUE(legacy.getChildFile("a.txt").replaceWithText("alpha"));
        ASSERT_TRUE(legacy.getChildFile(".hidden").replaceWithText("h"));
        ASSERT_TRUE(legacy.getChildFile("Presets/warm.esrajpreset")
                        .replaceWithText(R"({"name": "Warm", "category": "Room"})"));
        ASSERT_TRUE(legacy.getChildFile("Presets/sub/deep.txt").replaceWithText("deep"));
    }

    // Flattens a folder into relative entries: folders end in a slash, and files are followed by
    // '=' and their contents. Two listings match only when both structure and contents match.
    // Sorting case-sensitively makes the result independent of the order the file system returns.
    static juce::StringArray listing(const juce::File& folder)
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles(juce::File::findFilesAndDirectories, true, "*"))
            names.add(f.getRelativePathFrom(folder) + (f.isDirectory() ? "/" : "=" + f.loadFileAsString()));
        names.sort(false);
        return names;
    }
};

TEST_F(DataFolderTest, CopiesTheLegacyFolderWholeWhenTheDataFolderIsMissing)
{
    fillLegacy();
    const auto before = listing(legacy);

    EXPECT_EQ(settleDataFolder(temp.root), data);
    EXPECT_TRUE(data.isDirectory());
    EXPECT_EQ(listing(data), before);
    EXPECT_EQ(listing(legacy), before); // the legacy folder stays as it was

    // An instance built on the copied folder sees the copied user preset.
    VorlithEsrajProcessor p(data);
    ASSERT_EQ(ProcessorTestAccess::presets(p).user.size(), 1u);
    // The copied preset file is read by a processor built on the new folder.
    EXPECT_EQ(ProcessorTestAccess::presets(p).user[0].name, "Warm");
}

TEST_F(DataFolderTest, LeavesAnExistingDataFolderAlone)
{
    fillLegacy();
    // An empty data folder already exists, so nothing is copied into it even though the legacy
    // folder is full.
    ASSERT_TRUE(data.createDirectory());
    EXPECT_EQ(settleDataFolder(temp.root), data);
    EXPECT_TRUE(listing(data).isEmpty());

    // A plain file at the data folder's path counts as existing too.
    ASSERT_TRUE(data.deleteRecursively());
    ASSERT_TRUE(data.replaceWithText("not a folder"));
    EXPECT_EQ(settleDataFolder(temp.root), data);
    EXPECT_TRUE(data.existsAsFile());
    // The file is neither replaced nor turned into a folder.
    EXPECT_EQ(data.loadFileAsString(), "not a folder");
}

TEST_F(DataFolderTest, NoLegacyFolderMeansNoDataFolder)
{
    // Without a legacy folder the return value is still the data path, but nothing is created
    // there.
    EXPECT_EQ(settleDataFolder(temp.root), data);
    EXPECT_FALSE(data.exists());

    // A plain file where the legacy folder would be is not copied either.
    ASSERT_TRUE(legacy.getParentDirectory().createDirectory());
    ASSERT_TRUE(legacy.replaceWithText("a file"));
    EXPECT_EQ(settleDataFolder(temp.root), data);
    EXPECT_FALSE(data.exists());
}

TEST_F(DataFolderTest, APartialCopyStaysAndIsNotRepeated)
{
    fillLegacy();
    // A file that cannot be read stops the copy part-way.
    const auto locked = legacy.getChildFile("b-locked.txt");
    ASSERT_TRUE(locked.replaceWithText("secret"));
    ASSERT_TRUE(locked.setReadOnly(true));
    // Mode 0 removes every permission bit; setReadOnly alone would still allow reading.
    ASSERT_EQ(::chmod(locked.getFullPathName().toRawUTF8(), 0), 0);
    // Records whether the file really is unreadable, because a process running as root can still
    // open it. In that case the copy completes and the Presets checks are skipped.
    const bool unreadable = ! locked.createInputStream();

    settleDataFolder(temp.root);
    EXPECT_TRUE(data.isDirectory());
    // A copy that stopped leaves Presets absent, and the folder it did create is kept rather than
    // removed.
    if (unreadable) // running as root reads everything
        EXPECT_FALSE(data.getChildFile("Presets").exists());

    // The instance still comes up, and a later one does not copy again.
    VorlithEsrajProcessor p(settleDataFolder(temp.root));
    EXPECT_EQ(p.currentPresetKey, "factory/Concert");
    if (unreadable)
        EXPECT_FALSE(data.getChildFile("Presets").exists());

    ::chmod(locked.getFullPathName().toRawUTF8(), 0644);
}

} // namespace
} // namespace vorlith
