// The drag guard: a slider that goes away in the middle of a drag must not
// leave the host with a change gesture that never ends.

#include "EditorTestSupport.h"

namespace vorlith
{
namespace
{

using A = EditorTestAccess;

// Opens the editor at scale 1.0 and puts it on the desktop, shown, so the test mouse's events can
// reach its children; holding it in a unique_ptr lets a test destroy the editor while the
// processor harness lives on.
struct OpenEditor
{
    explicit OpenEditor(VorlithEsrajProcessor& p)
    {
        p.uiScale = 1.0f;
        editor = std::make_unique<VorlithEsrajEditor>(p);
        editor->addToDesktop(0);
        editor->setVisible(true);
    }
    std::unique_ptr<VorlithEsrajEditor> editor;
};

// Presses on a slider and drags it up by 30 units, leaving the button down.
void startDrag(test::Mouse& mouse, juce::Component& top, juce::Slider& slider)
{
    const auto p = mouse.centreOf(slider);
    mouse.move(p);
    mouse.down(p);
    mouse.drag(p.translated(0.0f, -15.0f));
    mouse.drag(p.translated(0.0f, -30.0f));
    juce::ignoreUnused(top);
}

struct DragCase
{
    const char* id;
    // For example, 107 selects settings knob 107 - 100 = 7, which the "a4" case drives.
    int knob; // main knob index, -1 for the bowing slider, 100 + i for settings knob i
};

// Lets GoogleTest print a case by its id alone in failure messages.
void PrintTo(const DragCase& c, std::ostream* os)
{
    *os << c.id;
}

class DestroyedMidDrag : public ::testing::TestWithParam<DragCase>
{
};

TEST_P(DestroyedMidDrag, EndsExactlyThatParametersGestureOnce)
{
    const auto c = GetParam();
    test::ProcessorHarness proc;
    test::GestureCounter gestures(*proc);
    OpenEditor open(*proc);
    auto& content = A::content(*open.editor);

    juce::Slider* slider = nullptr;
    // The settings page is shown first, so that its knob is visible and can receive the mouse
    // press.
    if (c.knob < 0)
        slider = &A::bowing(content);
    else if (c.knob >= 100)
    {
        content.showSettings(true);
        slider = &A::knobs(A::settings(content))[static_cast<size_t>(c.knob - 100)]->slider;
    }
    else
        slider = &A::knobs(content)[static_cast<size_t>(c.knob)]->slider;

    test::Mouse mouse(*open.editor);
    startDrag(mouse, *open.editor, *slider);
    // This is a precondition: the drag has begun exactly one gesture on this parameter and has
    // ended none yet.
    ASSERT_EQ(gestures.begins(c.id), 1);
    ASSERT_EQ(gestures.ends(c.id), 0);

    // The editor is destroyed while the button is still down, and the button is released only
    // afterwards, so any end counted below comes from the destruction and not from a mouse-up.
    open.editor.reset();
    test::Mouse::releaseEverywhere();

    EXPECT_EQ(gestures.ends(c.id), 1);
    // The total must also be one, so no other parameter's gesture is ended along with it.
    EXPECT_EQ(gestures.totalEnds(), 1);
}

// The cases cover the first and last main knobs, the bowing slider and a settings knob, and each
// test is named by its case id.
INSTANTIATE_TEST_SUITE_P(Sliders, DestroyedMidDrag,
                         ::testing::Values(DragCase { "air", 0 }, DragCase { "reverb", 5 },
                                           DragCase { "bowing", -1 }, DragCase { "a4", 107 }),
                         [](const ::testing::TestParamInfo<DragCase>& c) { return std::string(c.param.id); });

// Drags that ended normally must not be ended a second time when the editor goes away.
TEST(DragGuardEditor, AfterEndedDragsDestructionEndsNoGesture)
{
    test::ProcessorHarness proc;
    test::GestureCounter gestures(*proc);
    OpenEditor open(*proc);
    auto& content = A::content(*open.editor);
    test::Mouse mouse(*open.editor);

    // Knob 1 drives "tone", as the counts below show.
    for (auto* slider : { &A::knobs(content)[1]->slider, &A::bowing(content) })
    {
        const auto p = mouse.centreOf(*slider);
        mouse.pause();
        startDrag(mouse, *open.editor, *slider);
        mouse.up(p.translated(0.0f, -30.0f));
    }
    EXPECT_EQ(gestures.begins("tone"), 1);
    EXPECT_EQ(gestures.ends("tone"), 1);
    EXPECT_EQ(gestures.ends("bowing"), 1);

    // The counts are cleared so that only ends caused by the destruction are counted.
    gestures.clear();
    open.editor.reset();
    EXPECT_EQ(gestures.totalEnds(), 0);
}

TEST(DragGuardRecord, TracksDragsAndClearsCallbacks)
{
    test::ProcessorHarness proc;
    test::GestureCounter gestures(*proc);
    auto* param = proc->apvts.getParameter("tone");
    juce::Slider slider;

    {
        DragGuard idle;
        idle.attach(slider, param);
        EXPECT_EQ(idle.slider, &slider);
        EXPECT_EQ(idle.param, param);
        // attach installs the slider's drag callbacks, and active follows drag start and drag end.
        ASSERT_TRUE(static_cast<bool>(slider.onDragStart));
        slider.onDragStart();
        EXPECT_TRUE(idle.active);
        slider.onDragEnd();
        EXPECT_FALSE(idle.active);
    }
    // The callbacks are cleared when the guard is destroyed, and an idle guard ends no gesture.
    EXPECT_FALSE(static_cast<bool>(slider.onDragStart));
    EXPECT_FALSE(static_cast<bool>(slider.onDragEnd));
    EXPECT_EQ(gestures.totalEnds(), 0);

    {
        DragGuard dragging;
        dragging.attach(slider, param);
        // This guard is destroyed mid-drag, so it must end the "tone" gesture exactly once.
        slider.onDragStart();
    }
    EXPECT_EQ(gestures.ends("tone"), 1);
    EXPECT_EQ(gestures.totalEnds(), 1);

    // Without a parameter the guard still tracks drags and ends nothing.
    {
        DragGuard orphan;
        orphan.attach(slider, nullptr);
        slider.onDragStart();
        EXPECT_TRUE(orphan.active);
    }
    EXPECT_FALSE(static_cast<bool>(slider.onDragStart));
    EXPECT_EQ(gestures.totalEnds(), 1);

    // An unattached guard does nothing at all.
    slider.onDragStart = [] {};
    {
        // A guard that was never attached leaves the slider's callback in place.
        DragGuard unattached;
    }
    EXPECT_TRUE(static_cast<bool>(slider.onDragStart));
}

} // namespace
} // namespace vorlith
