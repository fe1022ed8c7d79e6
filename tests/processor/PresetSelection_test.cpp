/*
 * Tests preset selection on the processor: stepping through one list of factory presets followed
 * by user presets read from a temporary data folder, applying a preset to every parameter, and the
 * dirty flag with its change callback. The fixture builds the processor over that folder in
 * make(), so tests write their user preset files before calling it. An apply calls onPresetChanged
 * at once and clears presetDirty. A parameter edit sets presetDirty at once but calls back later
 * from the message loop, and only for the first edit after a clean state.
 */
#include "ProcessorTestSupport.h"

#include <thread>

namespace vorlith
{
namespace
{
using test::plain;
using test::setPlain;
using test::TempFolder;

// Counts what the host hears: gestures and value changes per parameter.
struct HostSpy : juce::AudioProcessorListener
{
    int begins = 0, ends = 0, changes = 0;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int) override { ++begins; }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int) override { ++ends; }
};

// Members are destroyed in reverse order, so the processor goes before the temporary folder it
// reads from.
struct PresetSelectionTest : ::testing::Test
{
    TempFolder temp;
    std::unique_ptr<VorlithEsrajProcessor> processor;
    int calls = 0;

    // Writes into data/Presets under the temporary folder. An ASSERT failure here only returns
    // from this helper, so the calling test carries on.
    void writeUserPreset(const juce::String& fileName, const juce::String& json)
    {
        const auto folder = temp.file("data/Presets");
        // Later calls reach this with the folder already there, and the assertion must accept
        // that.
        ASSERT_TRUE(folder.createDirectory());
        ASSERT_TRUE(folder.getChildFile(fileName).replaceWithText(json));
    }

    // Replaces any earlier processor and hooks onPresetChanged to count calls, so a test that
    // clears the hook sees calls stay at zero.
    VorlithEsrajProcessor& make()
    {
        processor = std::make_unique<VorlithEsrajProcessor>(temp.file("data"));
        processor->onPresetChanged = [this] { ++calls; };
        return *processor;
    }

    // For every parameter ID, expects the plain value to be the default, which is stored
    // normalised and converted back to the plain range, unless values names that ID. IDs match
    // with letter case, and a repeated ID takes its last value.
    static void expectDefaultsExcept(VorlithEsrajProcessor& p, std::initializer_list<std::pair<const char*, float>> values)
    {
        for (const char* id : test::parameterIDs)
        {
            auto& param = test::parameter(p, id);
            float expected = param.convertFrom0to1(param.getDefaultValue());
            for (const auto& [vid, v] : values)
                if (juce::String(vid) == id)
                    expected = v;
            EXPECT_FLOAT_EQ(plain(p, id), expected) << id;
        }
    }
};

// The list starts on factory/Concert. With 14 factory presets and no user files, positions run
// from 0 to 13 and every step is taken modulo 14.
TEST_F(PresetSelectionTest, StepsThroughFactoryPresetsAndWraps)
{
    auto& p = make();

    p.stepPreset(+1);
    EXPECT_EQ(p.currentPresetKey, "factory/Mod Wheel Bow");
    expectDefaultsExcept(p, { { "breath", 1.0f } });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(p.presetDirty.load());

    p.stepPreset(+3); // Mod Wheel Bow -> Expression Bow -> Yaman -> Bhairavi
    EXPECT_EQ(p.currentPresetKey, "factory/Bhairavi");
    expectDefaultsExcept(p, { { "thaat", 8.0f }, { "glide", 220.0f } });

    // Bhairavi is position 4, and 4 - 5 = -1 wraps to 13, the last factory preset.
    p.stepPreset(-5); // back past Concert to the last preset
    EXPECT_EQ(p.currentPresetKey, "factory/Concert Hall");
    expectDefaultsExcept(p, { { "reverb", 0.45f }, { "room", 0.9f } });

    p.stepPreset(+1);
    EXPECT_EQ(p.currentPresetKey, "factory/Concert");
    expectDefaultsExcept(p, {});
    // One call per step so far, each made during the apply itself.
    EXPECT_EQ(calls, 4);

    // Large steps wrap as well (14 presets).
    p.stepPreset(29);
    EXPECT_EQ(p.currentPresetKey, "factory/Mod Wheel Bow");
    p.stepPreset(-29);
    EXPECT_EQ(p.currentPresetKey, "factory/Concert");

    // Pumping runs anything deferred, yet the count stays at six, one per step.
    test::pumpMessages();
    EXPECT_EQ(calls, 6); // applies never schedule an update of their own
}

TEST_F(PresetSelectionTest, UserPresetsFollowFactoryPresetsInNameOrder)
{
    // Written in file order 1, 2, 3 but sorted by name without regard to letter case: Alpha, beta
    // and Zeta take positions 14, 15 and 16 of 17.
    writeUserPreset("1.esrajpreset", R"({"name": "beta", "category": "Room", "params": {"reverb": 0.1}})");
    writeUserPreset("2.esrajpreset", R"({"name": "Alpha", "category": "Room", "params": {"reverb": 0.2}})");
    writeUserPreset("3.esrajpreset", R"({"name": "Zeta", "category": "Room", "params": {"reverb": 0.3}})");
    auto& p = make();

    // 0 - 1 wraps to 16 (Zeta). Then 16 - 2 = 14 (Alpha), 13 (Concert Hall), 15 (beta), and 15 + 2
    // = 17 wraps to 0.
    p.stepPreset(-1);
    EXPECT_EQ(p.currentPresetKey, "user/Zeta");
    expectDefaultsExcept(p, { { "reverb", 0.3f } });

    p.stepPreset(-2);
    EXPECT_EQ(p.currentPresetKey, "user/Alpha");
    p.stepPreset(-1);
    EXPECT_EQ(p.currentPresetKey, "factory/Concert Hall");
    p.stepPreset(+2);
    EXPECT_EQ(p.currentPresetKey, "user/beta");
    p.stepPreset(+2);
    EXPECT_EQ(p.currentPresetKey, "factory/Concert");
}

// The list has 15 entries, 14 factory and one user. A key that is not in it is not a position: a
// positive step lands on the first entry, even +2 rather than the third, and a zero or negative
// step lands on the last.
TEST_F(PresetSelectionTest, UnknownOrEmptyKeyStartsAtAnEnd)
{
    writeUserPreset("z.esrajpreset", R"({"name": "Last", "category": "Room"})");
    auto& p = make();

    struct Case
    {
        std::string key;
        int delta;
        std::string expected;
    };
    const Case cases[] = {
        { "", +1, "factory/Concert" },
        { "", -1, "user/Last" },
        { "", 0, "user/Last" },
        { "user/Gone", +1, "factory/Concert" },
        { "user/Gone", -1, "user/Last" },
        { "user/Gone", 0, "user/Last" },
        { "factory/concert", +2, "factory/Concert" }, // keys compare with letter case
    };
    for (const auto& c : cases)
    {
        // Setting the key directly, without an apply, so each case starts from its own key
        // whatever the previous case chose.
        p.currentPresetKey = c.key;
        p.stepPreset(c.delta);
        EXPECT_EQ(p.currentPresetKey, c.expected) << c.key << " " << c.delta;
    }
}

TEST_F(PresetSelectionTest, StepZeroReappliesTheCurrentPreset)
{
    auto& p = make();
    p.stepPreset(+3); // Yaman
    setPlain(p, "thaat", 5.0f);
    setPlain(p, "volume", -6.0f);
    EXPECT_TRUE(p.presetDirty.load());
    // Counted from here so that only the reapply is measured.
    calls = 0;

    // Zero reapplies the current entry and replaces both edits with the preset's values and the
    // defaults.
    p.stepPreset(0);
    EXPECT_EQ(p.currentPresetKey, "factory/Yaman");
    expectDefaultsExcept(p, { { "thaat", 1.0f }, { "glide", 200.0f } });
    EXPECT_FALSE(p.presetDirty.load());
    EXPECT_EQ(calls, 1);
}

TEST_F(PresetSelectionTest, DuplicateKeysCountFromTheLastMatch)
{
    writeUserPreset("a.esrajpreset", R"({"name": "Twin", "category": "Room", "params": {"reverb": 0.1}})");
    writeUserPreset("b.esrajpreset", R"({"name": "Twin", "category": "Room", "params": {"reverb": 0.2}})");
    writeUserPreset("c.esrajpreset", R"({"name": "Zed", "category": "Room", "params": {"reverb": 0.3}})");
    auto& p = make();
    // In the combined list the entries are Twin at 14, Twin at 15 and Zed at 16, and user[0] is
    // position 14.
    const auto& user = ProcessorTestAccess::presets(p).user;
    ASSERT_EQ(user.size(), 3u);
    const float first = user[0].params.at("reverb"); // position i; its order among twins is open

    // The lookup finds the last Twin, 15, so each -1 goes to 14, whose key is also user/Twin. The
    // next step searches again from 15, so three steps never leave the pair and always apply
    // position 14.
    p.currentPresetKey = "user/Twin";
    for (int i = 0; i < 3; ++i)
    {
        p.stepPreset(-1);
        EXPECT_EQ(p.currentPresetKey, "user/Twin");
        EXPECT_FLOAT_EQ(plain(p, "reverb"), first);
    }
    // From the last match, 15, a step of +1 reaches 16, Zed.
    p.stepPreset(+1);
    EXPECT_EQ(p.currentPresetKey, "user/Zed");
}

TEST_F(PresetSelectionTest, AProjectWithAnEscapedEmojiPresetLoadsAgain)
{
    // Written the way many tools write JSON: everything beyond ASCII escaped,
    // a character beyond U+FFFF as two UTF-16 halves.
    writeUserPreset("violin.esrajpreset",
                    R"({"name": "Violin \ud83c\udfbb", "category": "Room", "params": {"reverb": 0.7}})");
    auto& p = make();
    p.stepPreset(-1); // the last preset: the only user preset
    ASSERT_EQ(p.currentPresetKey, "user/Violin \xF0\x9F\x8E\xBB");

    // The saved state is loaded into a second processor over the same data folder, which must end
    // up with the same key and with reverb at 0.7.
    juce::MemoryBlock block;
    p.getStateInformation(block);
    VorlithEsrajProcessor other(temp.file("data"));
    ASSERT_TRUE(other.applyState(block.getData(), static_cast<int>(block.getSize())));
    EXPECT_EQ(other.currentPresetKey, p.currentPresetKey);
    EXPECT_FLOAT_EQ(plain(other, "reverb"), 0.7f);
}

TEST_F(PresetSelectionTest, NoPresetsMeansNoStep)
{
    auto& p = make();
    // Clearing the factory list leaves no entries at all, since this test wrote no user files.
    ProcessorTestAccess::presets(p).factory.clear();
    setPlain(p, "air", 0.9f);
    // Drains the callback deferred by the edit before counting starts.
    test::pumpMessages();
    calls = 0;

    // With an empty list each step returns without applying: no callback, the key stays, and the
    // edit and the dirty flag remain.
    for (int delta : { -1, 0, 1 })
        p.stepPreset(delta);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(p.currentPresetKey, "factory/Concert");
    EXPECT_TRUE(p.presetDirty.load());
    EXPECT_FLOAT_EQ(plain(p, "air"), 0.9f);
}

TEST_F(PresetSelectionTest, ApplyClampsSnapsAndTellsTheHostOfEveryParameter)
{
    auto& p = make();
    setPlain(p, "tarab", 0.1f);
    test::pumpMessages();
    calls = 0;

    Preset preset;
    preset.name = "Odd";
    preset.isUser = true;
    // Glide above its range, thaat between two steps, a4 below its range, an unknown ID and a
    // miscased one.
    preset.params = { { "glide", 900.0f }, { "thaat", 2.6f }, { "a4", 100.0f }, { "nonsense", 3.0f }, { "Reverb", 0.9f } };

    HostSpy spy;
    // Removed again before the spy goes out of scope, so the processor never keeps a pointer to a
    // dead listener.
    p.addListener(&spy);
    // Applies this Preset directly, not from the list, and a user preset's key gets the user/
    // prefix. Clamping and snapping give glide 900 -> 600, thaat 2.6 -> 3 and a4 100 -> 415.
    ProcessorTestAccess::applyPreset(p, preset);
    p.removeListener(&spy);

    EXPECT_EQ(p.currentPresetKey, "user/Odd");
    // "Reverb" is not "reverb": IDs compare with letter case, so reverb and
    // the tarab level fall back to their defaults.
    expectDefaultsExcept(p, { { "glide", 600.0f }, { "thaat", 3.0f }, { "a4", 415.0f } });
    // All 25 parameters are set, each inside its own begin and end gesture, including those the
    // preset leaves out, which go back to their defaults.
    EXPECT_EQ(spy.begins, 25);
    EXPECT_EQ(spy.ends, 25);
    EXPECT_EQ(spy.changes, 25);
    EXPECT_FALSE(p.presetDirty.load());
    // Afterwards the apply flag is down and no deferred update waits, so the apply's own parameter
    // changes did not go through the dirty path.
    EXPECT_FALSE(ProcessorTestAccess::applyingPreset(p));
    EXPECT_FALSE(ProcessorTestAccess::updatePending(p));
    EXPECT_EQ(calls, 1);
}

TEST_F(PresetSelectionTest, FirstChangeMarksDirtyAndCallsBackOnce)
{
    auto& p = make();
    EXPECT_FALSE(p.presetDirty.load());

    setPlain(p, "air", 0.7f);
    EXPECT_TRUE(p.presetDirty.load());
    EXPECT_EQ(calls, 0); // the call waits for the message loop
    setPlain(p, "tone", 0.5f);
    setPlain(p, "sa", 5.0f);
    test::pumpMessages();
    EXPECT_EQ(calls, 1);

    // Already dirty, so a further edit schedules nothing.
    setPlain(p, "air", 0.2f);
    test::pumpMessages();
    EXPECT_EQ(calls, 1);

    // A new apply cleans the slate, and the next change counts again.
    p.stepPreset(0);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(p.presetDirty.load());
    setPlain(p, "air", 0.3f);
    test::pumpMessages();
    EXPECT_EQ(calls, 3);
}

TEST_F(PresetSelectionTest, ChangesFromAnotherThreadScheduleExactlyOneUpdate)
{
    auto& p = make();
    // Two threads edit different parameters 200 times each with nothing pumped. However they
    // interleave, only one callback reaches the message loop.
    std::thread host([&p] {
        for (int i = 0; i < 200; ++i)
            setPlain(p, "vibrato", static_cast<float>(i % 100) / 100.0f);
    });
    std::thread other([&p] {
        for (int i = 0; i < 200; ++i)
            setPlain(p, "chiff", static_cast<float>(i % 100) / 100.0f);
    });
    host.join();
    other.join();
    EXPECT_TRUE(p.presetDirty.load());
    test::pumpMessages();
    EXPECT_EQ(calls, 1);
}

TEST_F(PresetSelectionTest, WithoutEditorTheChangeStillMarksDirty)
{
    auto& p = make();
    // With no callback set, the edit still sets presetDirty, and after pumping no update is left
    // pending.
    p.onPresetChanged = nullptr;
    setPlain(p, "reverb", 0.8f);
    EXPECT_TRUE(p.presetDirty.load());
    test::pumpMessages();
    EXPECT_FALSE(ProcessorTestAccess::updatePending(p));
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace vorlith
