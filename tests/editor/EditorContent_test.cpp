// The editor content: where its controls sit, what they are bound to, the
// preset name, the two toggles, double-click values, and that clicking never
// takes the keyboard focus away from where the host left it.

#include "EditorTestSupport.h"

namespace vorlith
{
namespace
{

using A = EditorTestAccess;

// Members are initialised in declaration order: the processor, then the editor built on it, then
// content, a reference into that editor. Reordering them would bind content to an editor that does
// not exist yet.
struct ContentFixture : public ::testing::Test
{
    test::ProcessorHarness proc;
    std::unique_ptr<VorlithEsrajEditor> editor = std::make_unique<VorlithEsrajEditor>(*proc);
    EditorContent& content = A::content(*editor);
};

TEST_F(ContentFixture, MainKnobsSitInTheirColumnsBoundToTheirParameters)
{
    const char* ids[] = { "air", "tone", "chiff", "glide", "tarab", "reverb" };
    const char* names[] = { "Rosin", "Tone", "Scratch", "Glide", "Tarab", "Reverb" };
    const char* left[] = { "PURE", "LIGHT", "SMOOTH", "FINGERED", "SILENT", "DRY" };
    const char* right[] = { "GRAINY", "PRESSED", "CRUNCHY", "SLIDE", "RINGING", "WET" };
    // The columns are 166 apart: each knob is 128 wide with a 38 gap, so 19 + 166 = 185 and so on
    // up to 849.
    const int xs[] = { 19, 185, 351, 517, 683, 849 };

    auto& knobs = A::knobs(content);
    ASSERT_EQ(knobs.size(), 6u);
    for (size_t i = 0; i < 6; ++i)
    {
        auto& k = *knobs[i];
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(k.slider.getBounds(), juce::Rectangle<int>(xs[i], 470, 128, 128));
        EXPECT_EQ(k.name, names[i]);
        EXPECT_EQ(k.leftLabel, left[i]);
        EXPECT_EQ(k.rightLabel, right[i]);
        EXPECT_EQ(k.slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ(k.slider.getTextBoxPosition(), juce::Slider::NoTextBox);
        // The drag guard must hold the same parameter the knob is bound to.
        EXPECT_EQ(k.guard.param, proc->apvts.getParameter(ids[i]));

        // Bound both ways: the knob follows the parameter and moves it.
        auto& param = test::parameter(*proc, ids[i]);
        // The slider's maximum equals the range's end, so the knob works in plain parameter units
        // rather than 0 to 1.
        EXPECT_DOUBLE_EQ(k.slider.getMaximum(), param.getNormalisableRange().end);
        test::setPlain(*proc, ids[i], param.getNormalisableRange().end);
        EXPECT_DOUBLE_EQ(k.slider.getValue(), param.getNormalisableRange().end);
        // Synchronous notification makes the parameter change before the check on the next line.
        k.slider.setValue(param.getNormalisableRange().start, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ(test::plain(*proc, ids[i]), param.getNormalisableRange().start);
    }
}

TEST_F(ContentFixture, FixedLayoutOfTheOtherChildren)
{
    EXPECT_EQ(A::prevButton(content).getBounds(), juce::Rectangle<int>(346, 16, 28, 28));
    EXPECT_EQ(A::nextButton(content).getBounds(), juce::Rectangle<int>(626, 16, 28, 28));
    EXPECT_EQ(A::presetName(content).getBounds(), juce::Rectangle<int>(380, 13, 240, 34));
    EXPECT_EQ(A::settingsButton(content).getBounds(), juce::Rectangle<int>(940, 12, 36, 36));
    EXPECT_EQ(A::settings(content).getBounds(), juce::Rectangle<int>(0, 60, 1000, 404));
    EXPECT_EQ(A::bowing(content).getBounds(), juce::Rectangle<int>(60, 268, 300, 44));
    EXPECT_EQ(A::keyboardButton(content).getBounds(), juce::Rectangle<int>(6, 624, 40, 30));
    EXPECT_EQ(A::keyboard(content).getBounds(), juce::Rectangle<int>(30, 668, 940, 78));
    // The range 36 to 100 holds 38 white keys, and 940 / 38 = 24.736842, so the keys fill the
    // 940-wide keyboard exactly.
    EXPECT_FLOAT_EQ(A::keyboard(content).getKeyWidth(), 24.736841f);
    EXPECT_EQ(A::prevButton(content).getButtonText(), "<");
    EXPECT_EQ(A::nextButton(content).getButtonText(), ">");
    EXPECT_EQ(A::settingsButton(content).getTitle(), "Settings");
    EXPECT_EQ(A::keyboardButton(content).getTitle(), "Keyboard");
    EXPECT_EQ(A::keyboardButton(content).getTooltip(), "Show or hide the keyboard");

    // The whole range of the keyboard fits without scrolling.
    auto& kb = A::keyboard(content);
    EXPECT_EQ(kb.getRangeStart(), 36);
    EXPECT_EQ(kb.getRangeEnd(), 100);
    EXPECT_EQ(kb.getLowestVisibleKey(), 36);
    // The half unit allows for float rounding of 38 × 24.736841.
    EXPECT_LE(kb.getTotalKeyboardWidth(), 940.5f);
}

TEST_F(ContentFixture, SettingsPageLayoutAtWidth1000)
{
    auto& page = A::settings(content);
    auto& choices = A::choices(page);
    auto& knobs = A::knobs(page);
    ASSERT_EQ(choices.size(), 6u);
    ASSERT_EQ(knobs.size(), 12u);

    // The choice columns step by 134, which is a 110-wide box plus a 24 gap.
    const int choiceX[] = { 30, 164, 298, 432, 566, 700 };
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(choices[i]->label.getBounds(), juce::Rectangle<int>(choiceX[i], 34, 110, 16));
        EXPECT_EQ(choices[i]->combo.getBounds(), juce::Rectangle<int>(choiceX[i], 54, 110, 30));
    }

    // The knob columns step by 117; each 93-wide knob sits centred over its 117-wide label, since
    // (117 - 93) / 2 = 12 = knobX - labelX.
    const int knobX[] = { 42, 159, 276, 393, 510, 627, 744, 861 };
    const int labelX[] = { 30, 147, 264, 381, 498, 615, 732, 849 };
    for (size_t j = 0; j < 12; ++j)
    {
        // Twelve knobs fill eight columns and then four more. For example, j = 9 gives column 1,
        // row 1: the knob at (159, 254) and the label at (147, 340).
        const int col = static_cast<int>(j % 8);
        const int row = static_cast<int>(j / 8);
        EXPECT_EQ(knobs[j]->slider.getBounds(), juce::Rectangle<int>(knobX[col], 134 + 120 * row, 93, 84)) << j;
        EXPECT_EQ(knobs[j]->label.getBounds(), juce::Rectangle<int>(labelX[col], 220 + 120 * row, 117, 16)) << j;
        EXPECT_EQ(knobs[j]->slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_EQ(knobs[j]->slider.getTextBoxWidth(), 70);
        EXPECT_EQ(knobs[j]->slider.getTextBoxHeight(), 15);
        EXPECT_TRUE(knobs[j]->slider.isTextBoxEditable());
    }

    const char* knobNames[] = { "Vibrato",  "Attack",     "Release",   "Vibrato Rate", "Vibrato Delay", "Velocity Curve",
                                "Bend Range", "A4 Tuning", "Volume", "Room Size",    "Bass EQ",       "Treble EQ" };
    for (size_t j = 0; j < 12; ++j)
        EXPECT_EQ(knobs[j]->label.getText(), knobNames[j]);

    const char* choiceNames[] = { "Sa", "Thaat", "Intonation", "Off-raga Notes", "Instrument", "Bow Control" };
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(choices[i]->label.getText(), choiceNames[i]);
}

TEST_F(ContentFixture, EveryParameterHasExactlyOneControl)
{
    // Controls are counted per parameter ID. Six main knobs, the bowing slider and 12 settings
    // knobs make 19 distinct IDs; any two controls sharing an ID would leave fewer than 19 keys.
    std::map<juce::String, int> controls;
    auto& page = A::settings(content);
    for (auto& k : A::knobs(content))
        ++controls[k->guard.param->getParameterID()];
    ++controls["bowing"];
    for (auto& k : A::knobs(page))
        ++controls[k->guard.param->getParameterID()];
    EXPECT_EQ(controls.size(), 19u);

    // The six choice boxes list their parameter's choices, so each names it.
    for (auto& c : A::choices(page))
        for (auto* p : proc->getParameters())
            if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(p))
                if (c->label.getText() == choice->getName(32))
                    ++controls[choice->getParameterID()];
    // Adding six matched choice parameters gives 19 + 6 = 25.
    EXPECT_EQ(controls.size(), 25u);
    // Every ID must end up with exactly one control.
    for (auto& [id, n] : controls)
        EXPECT_EQ(n, 1) << id;
}

TEST_F(ContentFixture, ChoiceBoxesListTheirChoicesAndFollowBothWays)
{
    auto& choices = A::choices(A::settings(content));
    const char* ids[] = { "sa", "thaat", "intonation", "off_notes", "size", "breath" };
    for (size_t i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(ids[i]);
        auto& combo = choices[i]->combo;
        auto* param = dynamic_cast<juce::AudioParameterChoice*>(proc->apvts.getParameter(ids[i]));
        ASSERT_NE(param, nullptr);
        ASSERT_EQ(combo.getNumItems(), param->choices.size());
        for (int k = 0; k < combo.getNumItems(); ++k)
        {
            EXPECT_EQ(combo.getItemText(k), param->choices[k]);
            // Item IDs start at 1 because a ComboBox reserves ID 0 for "nothing selected".
            EXPECT_EQ(combo.getItemId(k), k + 1);
        }
        EXPECT_EQ(combo.getSelectedId(), param->getIndex() + 1);

        // Selecting item k + 1 sets index k.
        const int last = combo.getNumItems();
        // For example, with 12 items, selecting ID 12 sets index 11.
        combo.setSelectedId(last, juce::sendNotificationSync);
        EXPECT_EQ(param->getIndex(), last - 1);

        // A change from elsewhere moves the selection.
        test::setPlain(*proc, ids[i], 0.0f);
        EXPECT_EQ(combo.getSelectedId(), 1);
    }

    const juce::StringArray sa { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    EXPECT_EQ(choices[0]->combo.getNumItems(), 12);
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(choices[0]->combo.getItemText(k), sa[k]);
    // Item index 2 is the third entry of the "breath" parameter's choices.
    EXPECT_EQ(choices[5]->combo.getItemText(2), "Breath (CC2)");
}

TEST(EditorPresetName, ShowsTheNameAfterTheFirstSlashOrInit)
{
    struct Case
    {
        std::string key;
        bool dirty;
        const char* shown;
    };
    // Only the first slash splits the key, so "user/Raga/Yaman" keeps "Raga/Yaman". A key with no
    // slash, or nothing after the slash, shows "Init", and a dirty preset appends " *".
    const Case cases[] = {
        { "factory/Concert", false, "Concert" },
        { "factory/Concert", true, "Concert *" },
        { "user/Raga/Yaman", false, "Raga/Yaman" },
        { "factory/", false, "Init" },
        { "", false, "Init" },
        { "", true, "Init *" },
        { "Concert", false, "Init" },
    };

    test::ProcessorHarness proc;
    VorlithEsrajEditor editor(*proc);
    auto& content = A::content(editor);
    for (const auto& c : cases)
    {
        proc->currentPresetKey = c.key;
        proc->presetDirty = c.dirty;
        // The fields are written directly, so the label is refreshed by hand before each check.
        content.refreshPresetName();
        EXPECT_EQ(A::presetName(content).getText(), c.shown) << c.key << " dirty " << c.dirty;
    }
}

TEST(EditorPresetName, FollowsDirtyTrackingAndPresetButtons)
{
    test::ProcessorHarness proc;
    auto editor = std::make_unique<VorlithEsrajEditor>(*proc);
    editor->addToDesktop(0);
    editor->setVisible(true);
    auto& content = A::content(*editor);
    auto& label = A::presetName(content);
    // The harness starts on "factory/Concert", which the checks after the next-button click rely
    // on.
    ASSERT_EQ(label.getText(), "Concert");

    // The first change marks the preset through the processor's asynchronous update.
    A::knobs(content)[0]->slider.setValue(0.9, juce::sendNotificationSync);
    // The dirty flag reaches the label through the processor's asynchronous update, so the message
    // loop is pumped before the check.
    test::pump(50);
    EXPECT_EQ(label.getText(), "Concert *");

    test::Mouse mouse(*editor);
    mouse.click(A::prevButton(content));
    const auto previous = proc->currentPresetKey;
    EXPECT_NE(previous, "factory/Concert");
    // The label shows whatever preset the previous button loaded, cut after its first slash.
    EXPECT_EQ(label.getText(), juce::String(previous).fromFirstOccurrenceOf("/", false, false));

    mouse.pause();
    mouse.click(A::nextButton(content));
    EXPECT_EQ(proc->currentPresetKey, "factory/Concert");
    EXPECT_EQ(label.getText(), "Concert");
}

TEST(EditorToggles, ContentFollowsShowKeysAtConstruction)
{
    for (bool shown : { false, true })
    {
        test::ProcessorHarness proc;
        proc->showKeys = shown;
        VorlithEsrajEditor editor(*proc);
        auto& content = A::content(editor);
        // Showing the keyboard adds 96 units of height: 760 - 664.
        EXPECT_EQ(content.getHeight(), shown ? 760 : 664);
        EXPECT_EQ(A::keyboard(content).isVisible(), shown);
        EXPECT_EQ(A::keyboardButton(content).getToggleState(), shown);
        // The settings page always starts hidden.
        EXPECT_FALSE(A::settings(content).isVisible());
        EXPECT_TRUE(A::bowing(content).isVisible());
        EXPECT_FALSE(A::settingsButton(content).getToggleState());
    }
}

TEST(EditorToggles, ButtonsToggleKeyboardAndSettingsPage)
{
    test::ProcessorHarness proc;
    proc->uiScale = 1.0f;
    auto editor = std::make_unique<VorlithEsrajEditor>(*proc);
    editor->addToDesktop(0);
    editor->setVisible(true);
    auto& content = A::content(*editor);
    test::Mouse mouse(*editor);

    // The harness starts with showKeys true, so the first click hides the keyboard and the second
    // shows it again.
    mouse.click(A::keyboardButton(content));
    EXPECT_FALSE(proc->showKeys.load());
    EXPECT_FALSE(A::keyboard(content).isVisible());
    EXPECT_EQ(content.getHeight(), 664);
    // The editor's height follows the content's height each time.
    EXPECT_EQ(editor->getHeight(), 664);

    mouse.pause();
    mouse.click(A::keyboardButton(content));
    EXPECT_TRUE(proc->showKeys.load());
    EXPECT_TRUE(A::keyboard(content).isVisible());
    EXPECT_EQ(content.getHeight(), 760);
    EXPECT_EQ(editor->getHeight(), 760);

    mouse.pause();
    mouse.click(A::settingsButton(content));
    EXPECT_TRUE(A::settings(content).isVisible());
    // The settings page and the bowing slider are never shown together.
    EXPECT_FALSE(A::bowing(content).isVisible());
    EXPECT_TRUE(A::settingsButton(content).getToggleState());

    mouse.pause();
    mouse.click(A::settingsButton(content));
    EXPECT_FALSE(A::settings(content).isVisible());
    EXPECT_TRUE(A::bowing(content).isVisible());
    EXPECT_FALSE(A::settingsButton(content).getToggleState());
}

TEST(EditorDoubleClick, ReturnsBowingTo30PercentAndKnobsToTheirDefaults)
{
    test::ProcessorHarness proc;
    proc->uiScale = 1.0f;
    auto editor = std::make_unique<VorlithEsrajEditor>(*proc);
    editor->addToDesktop(0);
    editor->setVisible(true);
    auto& content = A::content(*editor);
    test::Mouse mouse(*editor);

    test::setPlain(*proc, "bowing", 0.9f);
    test::setPlain(*proc, "glide", 500.0f);
    test::setPlain(*proc, "a4", 460.0f);

    mouse.doubleClick(A::bowing(content));
    // A double-click on the bowing slider sets it to 0.3 whatever its current value.
    EXPECT_FLOAT_EQ(test::plain(*proc, "bowing"), 0.3f);

    mouse.pause();
    mouse.doubleClick(A::knobs(content)[3]->slider);
    // A double-click on knob 3 ("glide") returns it from 500 to 150.
    EXPECT_FLOAT_EQ(test::plain(*proc, "glide"), 150.0f);

    // A settings knob returns to its parameter's default as well.
    A::content(*editor).showSettings(true);
    mouse.pause();
    // Settings knob 7 is "a4", which returns from 460 to 440.
    mouse.doubleClick(A::knobs(A::settings(content))[7]->slider);
    EXPECT_FLOAT_EQ(test::plain(*proc, "a4"), 440.0f);
}

TEST(EditorFocus, NoClickableControlTakesTheFocus)
{
    test::ProcessorHarness proc;
    VorlithEsrajEditor editor(*proc);

    // Every component that a click can reach, text editors aside. (A combo
    // box remakes its text label whenever it is moved to a new parent; that
    // label lets clicks through to the box.)
    int checked = 0;
    std::function<void(juce::Component&)> visit = [&](juce::Component& parent) {
        for (auto* child : parent.getChildren())
        {
            // Text editors are skipped: the settings knobs' text boxes are editable and are meant
            // to take the keys.
            if (dynamic_cast<juce::TextEditor*>(child) != nullptr)
                continue;
            bool self = false, children = false;
            child->getInterceptsMouseClicks(self, children);
            if (self)
            {
                EXPECT_FALSE(child->getMouseClickGrabsKeyboardFocus())
                    << typeid(*child).name() << " in " << typeid(parent).name();
                ++checked;
            }
            // The walk descends only into children that clicks can reach.
            if (self || children)
                visit(*child);
        }
    };
    visit(A::content(editor));
    // Requiring more than 40 checks keeps the test from passing on a walk that visits nothing.
    EXPECT_GT(checked, 40);
}

TEST(EditorFocus, ClicksLeaveTheKeyboardFocusWhereItWas)
{
    test::ProcessorHarness proc;
    proc->uiScale = 1.0f;

    // A host window holding a text field that has the focus, and the editor.
    juce::Component host;
    juce::TextEditor field;
    auto editor = std::make_unique<VorlithEsrajEditor>(*proc);
    host.setBounds(0, 0, 1000, 800);
    field.setBounds(0, 770, 200, 24);
    host.addAndMakeVisible(field);
    host.addAndMakeVisible(*editor);
    host.addToDesktop(0);
    host.setVisible(true);
    // The message loop is pumped so the window is shown before focus is requested.
    test::pump(100);

    field.grabKeyboardFocus();
    test::pump(100);
    // Displays that grant no focus would make every later check meaningless, so the test is
    // skipped there.
    if (!field.hasKeyboardFocus(false))
        GTEST_SKIP() << "this display gives no window the keyboard focus";

    auto& content = A::content(*editor);
    test::Mouse mouse(host);
    std::vector<juce::Component*> targets = { &A::knobs(content)[0]->slider, &A::bowing(content),
                                              &A::settingsButton(content), &A::keyboardButton(content),
                                              &A::keyboard(content) };
    for (auto* target : targets)
    {
        // The keyboard button hides the keyboard: click it last but one, so
        // that the keyboard's own click needs it shown again.
        if (target == &A::keyboard(content) && !A::keyboard(content).isVisible())
            content.showKeyboard(true);
        mouse.pause();
        mouse.click(*target);
        EXPECT_TRUE(field.hasKeyboardFocus(false)) << typeid(*target).name();
    }

    // The settings page's controls as well (its knob is visible after the
    // settings button's click above).
    mouse.pause();
    mouse.click(A::knobs(A::settings(content))[0]->slider);
    EXPECT_TRUE(field.hasKeyboardFocus(false));

    // A choice box opens its menu without taking the focus itself; the menu,
    // a window of its own, takes the keys while it is open.
    auto& combo = A::choices(A::settings(content))[1]->combo;
    mouse.pause();
    mouse.click(combo);
    // The popup is open while the box itself holds no focus; the menu is then dismissed and the
    // loop pumped so that no menu window is left for later tests.
    EXPECT_TRUE(combo.isPopupActive());
    EXPECT_FALSE(combo.hasKeyboardFocus(true));
    juce::PopupMenu::dismissAllActiveMenus();
    test::pump(50);

    // The editor is detached from the host and destroyed here, before the field and the host go
    // out of scope.
    host.removeChildComponent(editor.get());
    editor.reset();
}

} // namespace
} // namespace vorlith
