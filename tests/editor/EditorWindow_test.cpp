// The editor window: its size for the stored scale and the content's height,
// the limits and aspect ratio that keep it in shape, the scale it stores on
// every resize, and the callback it leaves behind when it closes.

#include "EditorTestSupport.h"

namespace vorlith
{
namespace
{

// One test case: the scale stored in the processor and whether the keyboard shows, then the window
// size and stored scale expected once the editor has been built.
struct WindowCase
{
    // The editor reads this at construction. Values outside 0.75 to 2.0 are limited first, as the
    // last two cases show.
    float storedScale;
    bool showKeys;
    int width;
    int height;
    // The scale found in the processor afterwards is the window width over 1000, so a width of 823
    // gives 0.823 rather than the stored 0.8234.
    float scaleAfter;
};

// gtest calls this to describe the parameter in failure output.
void PrintTo(const WindowCase& c, std::ostream* os)
{
    *os << "scale " << c.storedScale << (c.showKeys ? " with" : " without") << " keyboard";
}

std::string caseName(const ::testing::TestParamInfo<WindowCase>& info)
{
    // Four decimals, with '_' in place of the dot, because test names may hold only letters,
    // digits and underscores. So 0.8 with keys becomes 0_8000_keys, and the suffix keeps the two
    // 0.8 cases apart.
    auto name = juce::String(info.param.storedScale, 4).replaceCharacter('.', '_');
    return (name + (info.param.showKeys ? "_keys" : "_nokeys")).toStdString();
}

class EditorWindow : public ::testing::TestWithParam<WindowCase>
{
};

TEST_P(EditorWindow, OpensAtStoredScaleForContentHeight)
{
    const auto c = GetParam();
    test::ProcessorHarness proc;
    proc->uiScale = c.storedScale;
    proc->showKeys = c.showKeys;

    VorlithEsrajEditor editor(*proc);
    auto& content = EditorTestAccess::content(editor);

    EXPECT_EQ(editor.getWidth(), c.width);
    EXPECT_EQ(editor.getHeight(), c.height);
    EXPECT_FLOAT_EQ(proc->uiScale.load(), c.scaleAfter);

    // The content keeps its own 1000-unit space at the origin and is scaled
    // onto the window's width.
    EXPECT_EQ(content.getBounds(), juce::Rectangle<int>(0, 0, 1000, c.showKeys ? 760 : 664));
    // The content's transform scale is the window width over the 1000-unit content width, for
    // example 800 / 1000 = 0.8.
    const float s = static_cast<float>(c.width) / 1000.0f;
    EXPECT_EQ(content.getTransform(), juce::AffineTransform::scale(s));

    auto* constrainer = editor.getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    // The content height for this keyboard state sets the limits: minimum height 0.75 × h
    // truncated (570 or 498), maximum 2 × h (1520 or 1328), and aspect ratio 1000 / h, matching
    // the width limits 750 and 2000.
    const int h = c.showKeys ? 760 : 664;
    EXPECT_EQ(constrainer->getMinimumWidth(), 750);
    EXPECT_EQ(constrainer->getMaximumWidth(), 2000);
    EXPECT_EQ(constrainer->getMinimumHeight(), static_cast<int>(0.75f * static_cast<float>(h)));
    EXPECT_EQ(constrainer->getMaximumHeight(), 2 * h);
    EXPECT_DOUBLE_EQ(constrainer->getFixedAspectRatio(), 1000.0 / h);
    EXPECT_TRUE(editor.isResizable());
}

// Each size is the limited scale times 1000 and times the content height. Scale 2.0 with keys
// gives 2000 x 1520. Scale 0.8234 without keys gives 823 x 547 (664 × 0.8234 = 546.7) and stores
// 0.823. Scale 3.5 becomes 2.0 (2000 x 1328), and 0.1 becomes 0.75 (750 x 570).
INSTANTIATE_TEST_SUITE_P(Scales, EditorWindow,
                         ::testing::Values(WindowCase { 0.8f, true, 800, 608, 0.8f },
                                           WindowCase { 0.8f, false, 800, 531, 0.8f },
                                           WindowCase { 2.0f, true, 2000, 1520, 2.0f },
                                           WindowCase { 0.75f, false, 750, 498, 0.75f },
                                           WindowCase { 0.8234f, false, 823, 547, 0.823f },
                                           // A stored scale out of range is limited before use.
                                           WindowCase { 3.5f, false, 2000, 1328, 2.0f },
                                           WindowCase { 0.1f, true, 750, 570, 0.75f }),
                         caseName);

TEST(EditorWindowSizing, LimitsAndAspectFollowTheKeyboard)
{
    test::ProcessorHarness proc;
    proc->uiScale = 1.0f;
    VorlithEsrajEditor editor(*proc);
    auto& content = EditorTestAccess::content(editor);
    // At scale 1.0 with the keyboard shown, the window is 1000 x 760.
    ASSERT_EQ(editor.getHeight(), 760);

    // Hiding the keyboard keeps the width and drops the height to 664. It resets the limits to 498
    // (0.75 × 664) and 1328 (2 × 664), with aspect 1000 / 664 ≈ 1.506, and writes the choice back
    // to showKeys.
    content.showKeyboard(false);
    EXPECT_EQ(editor.getWidth(), 1000);
    EXPECT_EQ(editor.getHeight(), 664);
    EXPECT_EQ(editor.getConstrainer()->getMinimumHeight(), 498);
    EXPECT_EQ(editor.getConstrainer()->getMaximumHeight(), 1328);
    EXPECT_DOUBLE_EQ(editor.getConstrainer()->getFixedAspectRatio(), 1.5060240963855422);
    EXPECT_FALSE(proc->showKeys.load());

    // Showing the keyboard again restores the height of 760 and the 760-based limits, with the
    // stored scale unchanged.
    content.showKeyboard(true);
    EXPECT_EQ(editor.getWidth(), 1000);
    EXPECT_EQ(editor.getHeight(), 760);
    EXPECT_EQ(editor.getConstrainer()->getMinimumHeight(), 570);
    EXPECT_EQ(editor.getConstrainer()->getMaximumHeight(), 1520);
    EXPECT_DOUBLE_EQ(editor.getConstrainer()->getFixedAspectRatio(), 1.3157894736842106);
    EXPECT_FLOAT_EQ(proc->uiScale.load(), 1.0f);
}

TEST(EditorWindowSizing, KeyboardToggleAtSmallScaleKeepsWidthAndScale)
{
    test::ProcessorHarness proc;
    VorlithEsrajEditor editor(*proc);
    auto& content = EditorTestAccess::content(editor);
    // The harness's default stored scale, with the keyboard shown, opens the window at 800 x 608.
    ASSERT_EQ(editor.getBounds(), juce::Rectangle<int>(0, 0, 800, 608));

    // The width stays 800 and the scale stays 0.8 through both toggles; only the height follows
    // the content: 664 × 0.8 = 531.2, shown as 531.
    content.showKeyboard(false);
    EXPECT_EQ(editor.getWidth(), 800);
    EXPECT_EQ(editor.getHeight(), 531);
    EXPECT_FLOAT_EQ(proc->uiScale.load(), 0.8f);

    content.showKeyboard(true);
    EXPECT_EQ(editor.getWidth(), 800);
    EXPECT_EQ(editor.getHeight(), 608);
    EXPECT_FLOAT_EQ(proc->uiScale.load(), 0.8f);
}

TEST(EditorWindowSizing, HostResizeIsKeptInShapeStoredAndRestored)
{
    test::ProcessorHarness proc;
    {
        VorlithEsrajEditor editor(*proc);
        // What a host does: ask for a size and let the constrainer shape it.
        editor.setBoundsConstrained({ 0, 0, 1200, 700 });
        // The fixed aspect ratio overrides the requested 700: 1200 / (1000 / 760) = 912.
        EXPECT_EQ(editor.getWidth(), 1200);
        EXPECT_EQ(editor.getHeight(), 912);
        // The resize itself stores 1200 / 1000 = 1.2, which the reopened editor below reads back.
        EXPECT_FLOAT_EQ(proc->uiScale.load(), 1.2f);
        EXPECT_EQ(EditorTestAccess::content(editor).getTransform(), juce::AffineTransform::scale(1.2f));
    }
    VorlithEsrajEditor reopened(*proc);
    EXPECT_EQ(reopened.getWidth(), 1200);
    EXPECT_EQ(reopened.getHeight(), 912);
}

TEST(EditorWindowSizing, ImposedWidthOutsideLimitsStillFillsButStoresLimitedScale)
{
    test::ProcessorHarness proc;
    VorlithEsrajEditor editor(*proc);
    auto& content = EditorTestAccess::content(editor);

    // setSize skips the constrainer, so the content still fills the window at 2.4 while the stored
    // scale is limited to the maximum of 2.0. At 600 the content shows at 0.6 and the stored scale
    // is the minimum of 0.75.
    editor.setSize(2400, 1824);
    EXPECT_EQ(content.getTransform(), juce::AffineTransform::scale(2.4f));
    EXPECT_FLOAT_EQ(proc->uiScale.load(), 2.0f);

    editor.setSize(600, 456);
    EXPECT_EQ(content.getTransform(), juce::AffineTransform::scale(0.6f));
    EXPECT_FLOAT_EQ(proc->uiScale.load(), 0.75f);
}

TEST(EditorWindowLifecycle, PresetChangesReachTheOpenEditorOnly)
{
    test::ProcessorHarness proc;
    // No callback is installed while no editor exists.
    EXPECT_FALSE(static_cast<bool>(proc->onPresetChanged));
    {
        VorlithEsrajEditor editor(*proc);
        // Building the editor installs the callback; destroying it clears the callback, as checked
        // after the block.
        ASSERT_TRUE(static_cast<bool>(proc->onPresetChanged));
        auto& label = EditorTestAccess::presetName(EditorTestAccess::content(editor));
        EXPECT_EQ(label.getText(), "Concert");

        proc->stepPreset(+1);
        EXPECT_NE(label.getText(), "Concert");
        // The label shows the preset key after its first '/', so "factory/Concert" gives
        // "Concert".
        EXPECT_EQ(label.getText(), juce::String(proc->currentPresetKey).fromFirstOccurrenceOf("/", false, false));
    }
    EXPECT_FALSE(static_cast<bool>(proc->onPresetChanged));

    // A preset step and a state load with the window closed call no editor code.
    proc->stepPreset(-1);
    juce::MemoryBlock state;
    proc->getStateInformation(state);
    proc->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    // Stepping back by one returns to the first preset, and the state round trip keeps that key.
    EXPECT_EQ(proc->currentPresetKey, "factory/Concert");
}

TEST(EditorWindowLifecycle, CreateEditorBuildsThisEditor)
{
    test::ProcessorHarness proc;
    // The editor returned here is owned by this test; destroying it clears the processor's active
    // editor.
    std::unique_ptr<juce::AudioProcessorEditor> editor(proc->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    EXPECT_NE(dynamic_cast<VorlithEsrajEditor*>(editor.get()), nullptr);
    EXPECT_EQ(proc->getActiveEditor(), editor.get());
    editor.reset();
    EXPECT_EQ(proc->getActiveEditor(), nullptr);
}

} // namespace
} // namespace vorlith
