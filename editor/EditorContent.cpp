/*
 * Builds and draws the editor's fixed 1000-unit-wide content. The constructor makes six knobs from
 * a table, each bound to a processor parameter through an attachment and a drag guard, then adds
 * the bowing slider, the preset arrows and the settings and keyboard toggles. resized places every
 * control at fixed coordinates, and paint draws the header, artwork, labels and icons around them.
 * showSettings and showKeyboard swap what is visible. showKeyboard also stores the choice in the
 * processor, changes the content's height and calls onSizeChanged; the constructor ends by calling
 * it so the remembered choice takes effect.
 */
#include "EditorContent.h"

#include "BinaryData.h"
#include "Faces.h"
#include "VorlithEsrajProcessor.h"
#include "VorlithVersion.h"

#include <algorithm>
#include <cmath>

namespace vorlith
{

namespace
{

// One knob's table entry: the words for the two ends of its range and the id of the parameter in
// proc.apvts that it controls. rightLabel comes first in the aggregate, so each table row lists
// the right-hand word before the left-hand one.
struct MainKnobRow
{
    const char* rightLabel;
    const char* leftLabel;
    const char* id;
};

// Display order, left to right; the words name the two ends of each range.
constexpr MainKnobRow mainKnobTable[] = {
    { "GRAINY", "PURE", "air" },        { "PRESSED", "LIGHT", "tone" }, { "CRUNCHY", "SMOOTH", "chiff" },
    { "SLIDE", "FINGERED", "glide" },   { "RINGING", "SILENT", "tarab" }, { "WET", "DRY", "reverb" },
};

// Sizes of the layout space. paint writes 1000 as a literal in many places, so changing
// contentWidth alone does not widen the header or the artwork.
constexpr int contentWidth = 1000;
constexpr int heightWithoutKeys = 664;
// Showing the keyboard adds 96 units, which holds the keyboard that resized puts at y 668 with
// height 78 (bottom at 746).
constexpr int heightWithKeys = 760;
// 38 white keys from note 36 to note 100 across the keyboard's 940 units.
constexpr float keyboardKeyWidth = 24.736841f;

// "Rosin" becomes "R o s i n": a blank after every code point, trimmed.
juce::String letterSpaced(const juce::String& text)
{
    juce::String spaced;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        // getAndAdvance yields one whole code point, so characters longer than one byte stay
        // intact.
        spaced << juce::String::charToString(p.getAndAdvance());
        spaced << " ";
    }
    // trim drops the trailing blank; an empty text gives an empty result.
    return spaced.trim();
}

// Fills a gear inside the button, inset 8 on each side. The outline has 32 points in repeating
// groups of four: two at full radius r and two at 0.72 r, which gives eight teeth. A hole sits at
// the centre.
void paintGear(juce::Graphics& g, juce::Rectangle<int> buttonBounds)
{
    const auto area = buttonBounds.reduced(8).toFloat();
    const float cx = area.getCentreX();
    const float cy = area.getCentreY();
    const float r = area.getWidth() * 0.5f;

    juce::Path gear;
    for (int i = 0; i < 32; ++i)
    {
        // The factor is 2π/32, so each step is one thirty-second of a turn, measured clockwise
        // from 12 o'clock (sin for x, minus cos for y).
        const float a = static_cast<float>(i) * 6.2831855f * 0.03125f;
        const int phase = i % 4;
        const float rho = (phase == 1 || phase == 2) ? r : 0.72f * r;
        const juce::Point<float> p(cx + rho * std::sin(a), cy - rho * std::cos(a));
        if (i == 0)
            gear.startNewSubPath(p);
        else
            gear.lineTo(p);
    }
    gear.closeSubPath();
    gear.addEllipse(cx - 0.35f * r, cy - 0.35f * r, 0.7f * r, 0.7f * r);
    // Even-odd filling turns the ellipse, a second sub-path, into a hole rather than a filled
    // disc.
    gear.setUsingNonZeroWinding(false);
    g.fillPath(gear);
}

// Draws a keyboard icon: a rounded outline inset 6 at the sides and 7 at the top and bottom, split
// into seven white keys by six lines. Five black keys straddle the lines after keys 1, 2, 4, 5 and
// 6.
void paintKeyboardIcon(juce::Graphics& g, juce::Rectangle<int> buttonBounds)
{
    const auto b = buttonBounds.toFloat();
    // The max calls keep the rectangle from going negative on buttons smaller than 12 by 14.
    const juce::Rectangle<float> r(b.getX() + 6.0f, b.getY() + 7.0f, std::max(b.getWidth() - 12.0f, 0.0f),
                                   std::max(b.getHeight() - 14.0f, 0.0f));
    g.drawRoundedRectangle(r, 2.0f, 1.4f);

    const float kw = r.getWidth() / 7.0f;
    // The dividing lines are skipped when the rectangle has no height.
    if (r.getBottom() > r.getY())
        for (int k = 1; k <= 6; ++k)
            g.drawVerticalLine(juce::roundToInt(r.getX() + static_cast<float>(k) * kw), r.getY(), r.getBottom());

    for (int k : { 1, 2, 4, 5, 6 })
        g.fillRect(juce::Rectangle<float>(r.getX() + static_cast<float>(k) * kw - 0.3f * kw, r.getY(), 0.6f * kw,
                                          0.58f * r.getHeight()));
}

} // namespace

void disableClickFocus(juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        // Skipping with continue also skips the recursion, so nothing below a text editor is
        // changed either.
        if (dynamic_cast<juce::TextEditor*>(child) != nullptr)
            continue;
        child->setMouseClickGrabsKeyboardFocus(false);
        // Only children that exist at the time of the call are reached; anything added later keeps
        // its own setting.
        disableClickFocus(*child);
    }
}

EditorContent::EditorContent(VorlithEsrajProcessor& processor)
    : proc(processor),
      background(juce::ImageCache::getFromMemory(BinaryData::artwork_jpg, BinaryData::artwork_jpgSize)),
      settings(processor),
      keyboard(processor, keyboardState)
{
    // Children with no look of their own use this one through their parent; the destructor clears
    // it again.
    setLookAndFeel(&look);

    for (const auto& row : mainKnobTable)
    {
        auto knob = std::make_unique<MainKnob>();
        knob->slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
        knob->slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
        // The value bubble shows while dragging and on hover, drawn inside this content, and
        // disappears after 2000 ms.
        knob->slider.setPopupDisplayEnabled(true, true, this, 2000);
        knob->attachment =
            std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(proc.apvts, row.id, knob->slider);
        // The parameter is looked up by the same id, and the name line below dereferences it.
        // Every id in the table must therefore exist in apvts, although the guard itself accepts
        // null.
        auto* param = proc.apvts.getParameter(row.id);
        knob->guard.attach(knob->slider, param);
        // The name is capped at 32 characters; paint draws it letter-spaced under the knob.
        knob->name = param->getName(32);
        knob->leftLabel = row.leftLabel;
        knob->rightLabel = row.rightLabel;
        addAndMakeVisible(knob->slider);
        // Each knob is held by unique_ptr, so the MainKnob, including the guard whose address the
        // slider's callbacks capture, stays where it is while the vector grows.
        knobs.push_back(std::move(knob));
    }

    presetName.setJustificationType(juce::Justification::centred);
    presetName.setFont(gui::font(16.0f, 1));
    presetName.setColour(juce::Label::textColourId, juce::Colour(palette::cream));
    presetName.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(presetName);

    // The label changes only when refreshPresetName is next called, which these handlers do not
    // do.
    prevButton.onClick = [this] { proc.stepPreset(-1); };
    nextButton.onClick = [this] { proc.stepPreset(+1); };

    // A click flips the button's state and the handler passes the new state on; showSettings sets
    // it again without notification, so nothing loops.
    settingsButton.setClickingTogglesState(true);
    settingsButton.setTitle("Settings");
    settingsButton.onClick = [this] { showSettings(settingsButton.getToggleState()); };

    keyboardButton.setClickingTogglesState(true);
    keyboardButton.setTitle("Keyboard");
    keyboardButton.setTooltip("Show or hide the keyboard");
    // The on-state fill is transparent; paint shows the on state as a gold icon instead.
    keyboardButton.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0x00000000));
    keyboardButton.onClick = [this] { showKeyboard(keyboardButton.getToggleState()); };

    addAndMakeVisible(prevButton);
    addAndMakeVisible(nextButton);
    addAndMakeVisible(settingsButton);
    addAndMakeVisible(keyboardButton);

    bowing.setSliderStyle(juce::Slider::LinearHorizontal);
    bowing.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    bowing.setPopupDisplayEnabled(true, true, this, 2000);
    bowing.setTitle("Bowing");
    bowingAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(proc.apvts, "bowing",
                                                                                              bowing);
    bowingGuard.attach(bowing, proc.apvts.getParameter("bowing"));
    // Double-click resets to 0.3f widened to double, not to the double 0.3.
    bowing.setDoubleClickReturnValue(true, static_cast<double>(0.3f));
    addAndMakeVisible(bowing);

    // Both are added hidden; showSettings and showKeyboard decide when they appear.
    addChildComponent(settings);
    addChildComponent(keyboard);

    // Runs after every control has been added, so all of them are covered.
    disableClickFocus(*this);
    refreshPresetName();
    // Starts at the short height. showKeyboard then applies the processor's remembered choice,
    // resizing again if the keyboard is on, and calls onSizeChanged only if it has been set by
    // then.
    setSize(contentWidth, heightWithoutKeys);
    showKeyboard(proc.showKeys.load());
}

EditorContent::~EditorContent()
{
    // Detaches `look` from this component before the members, `look` among them, are destroyed.
    setLookAndFeel(nullptr);
}

// Decodes the key bytes as UTF-8 and shows only the text after the first '/'. A key with no '/',
// or with nothing after it, shows "Init". For example, "Factory/Rosin" shows "Rosin", or "Rosin *"
// while presetDirty is set, and "a/b/c" shows "b/c".
void EditorContent::refreshPresetName()
{
    const auto key = juce::String::fromUTF8(proc.currentPresetKey.data(),
                                            static_cast<int>(proc.currentPresetKey.size()));
    auto text = key.contains("/") ? key.fromFirstOccurrenceOf("/", false, false) : juce::String();
    if (text.isEmpty())
        text = "Init";
    if (proc.presetDirty.load())
        text << " *";
    presetName.setText(text, juce::dontSendNotification);
}

// The settings page covers the bowing area. The slider is hidden while the page shows, and repaint
// lets paint drop or restore the bowing box, which it draws only while settings is hidden.
void EditorContent::showSettings(bool on)
{
    settings.setVisible(on);
    bowing.setVisible(!on);
    settingsButton.setToggleState(on, juce::dontSendNotification);
    repaint();
}

void EditorContent::showKeyboard(bool on)
{
    // The choice is stored in the processor, where the constructor reads it back for the next
    // content.
    proc.showKeys.store(on);
    keyboardButton.setToggleState(on, juce::dontSendNotification);
    keyboard.setVisible(on);
    // The keyboard's place from resized starts at y 668, so at the short height of 664 it lies
    // outside the content.
    setSize(contentWidth, on ? heightWithKeys : heightWithoutKeys);
    if (onSizeChanged)
        onSizeChanged();
}

void EditorContent::resized()
{
    // The arrows flank the name label (380 to 620), inside the pill that paint draws from 340 to
    // 660.
    prevButton.setBounds(346, 16, 28, 28);
    nextButton.setBounds(626, 16, 28, 28);
    presetName.setBounds(380, 13, 240, 34);
    settingsButton.setBounds(940, 12, 36, 36);

    // Each knob gets an equal column of width a, and knobs must not be empty or this divides by
    // zero. With six knobs a is 166 (1000/6 truncated), and the 128-wide slider in column i starts
    // at 19 + 166 i; the last starts at 849 and ends at 977.
    const int a = contentWidth / static_cast<int>(knobs.size());
    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i]->slider.setBounds(a / 2 - 64 + static_cast<int>(i) * a, 470, 128, 128);

    // The settings page covers exactly the artwork area that paint clips to, from y 60 to 464.
    settings.setBounds(0, 60, 1000, 404);
    bowing.setBounds(60, 268, 300, 44);
    keyboardButton.setBounds(6, 624, 40, 30);
    keyboard.setBounds(30, 668, 940, 78);
    // The key width is reapplied on every layout pass, after the bounds.
    keyboard.setKeyWidth(keyboardKeyWidth);
}

void EditorContent::paint(juce::Graphics& g)
{
    using juce::Colour;
    using juce::Justification;
    using juce::Rectangle;

    g.fillAll(Colour(palette::ground));

    // The header band from 0 to 60 shades from top to bottom.
    g.setGradientFill(juce::ColourGradient(Colour(0xff221a14), 0.0f, 0.0f, Colour(0xff15100c), 0.0f, 60.0f, false));
    g.fillRect(Rectangle<int>(0, 0, 1000, 60));

    g.setColour(Colour(palette::gold));
    g.setFont(gui::font(24.0f, 0));
    g.drawText("E S R A J", Rectangle<int>(34, 0, 300, 60), Justification::centredLeft, true);

    // A 2-unit crimson rule at y 57 and a 1-unit translucent gold line at y 59 close the header.
    g.setColour(Colour(palette::crimson));
    g.fillRect(Rectangle<int>(0, 57, 1000, 2));
    g.setColour(Colour(0x80d8a660));
    g.fillRect(Rectangle<int>(0, 59, 1000, 1));

    const Rectangle<float> pill(340.0f, 13.0f, 320.0f, 34.0f);
    g.setColour(Colour(0x4c000000));
    g.fillRoundedRectangle(pill, 17.0f);
    g.setColour(Colour(0x4cd8a660));
    g.drawRoundedRectangle(pill, 17.0f, 1.0f);

    g.setColour(Colour(0x8c9c8a74));
    g.setFont(gui::font(10.0f, 1));
    // VORLITH_VERSION must be a string literal here, since it is joined to "v" by literal
    // concatenation.
    g.drawText("v" VORLITH_VERSION, Rectangle<int>(190, 2, 80, 60), Justification::centredLeft, true);

    // The gear follows the toggle state; showSettings repaints, so the colour updates.
    g.setColour(Colour(settingsButton.getToggleState() ? palette::gold : 0xbfe9dcc8));
    paintGear(g, settingsButton.getBounds());

    {
        // The saved state undoes the clip and the resampling quality when the block ends, so later
        // drawing reaches the whole content.
        juce::Graphics::ScopedSaveState saved(g);
        g.reduceClipRegion(0, 60, 1000, 404);
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        // Without a decodable image, the area keeps the plain ground colour.
        if (background.isValid())
        {
            const float iw = static_cast<float>(background.getWidth());
            const float ih = static_cast<float>(background.getHeight());
            // Scales to cover: the larger ratio fills both 1000 and 404, and the overflow is
            // centred and clipped. A 2000 by 1000 image gives s = max(0.5, 0.404) = 0.5 and is
            // drawn at 1000 by 500, shifted to y 12 (60 + (404 - 500) / 2).
            const float s = std::max(1000.0f / iw, 404.0f / ih);
            g.drawImageTransformed(background, juce::AffineTransform::scale(s).translated(
                                                   (1000.0f - iw * s) / 2.0f, 60.0f + (404.0f - ih * s) / 2.0f));
        }
    }

    // Over the last 70 units of the artwork, the ground colour fades from zero alpha to full,
    // blending the artwork into the knob area below.
    g.setGradientFill(juce::ColourGradient(Colour(0x0017110d), 0.0f, 394.0f, Colour(palette::ground), 0.0f, 464.0f,
                                           false));
    g.fillRect(Rectangle<int>(0, 394, 1000, 70));

    // The bowing box and its labels are drawn only while the settings page is hidden, matching
    // showSettings hiding the slider.
    if (!settings.isVisible())
    {
        const Rectangle<float> box(42.0f, 236.0f, 336.0f, 106.0f);
        g.setColour(Colour(0x47000000));
        g.fillRoundedRectangle(box, 14.0f);
        g.setColour(Colour(0x38d8a660));
        g.drawRoundedRectangle(box, 14.0f, 1.0f);

        g.setColour(Colour(0xd9e9dcc8));
        g.setFont(gui::font(13.0f, 1));
        g.drawText("B O W I N G", Rectangle<int>(60, 250, 300, 18), Justification::centred, true);

        g.setColour(Colour(palette::muted));
        g.setFont(gui::font(11.0f, 1));
        g.drawText("CLEAN", Rectangle<int>(60, 312, 150, 16), Justification::centredLeft, true);
        g.drawText("IMPERFECT", Rectangle<int>(210, 312, 150, 16), Justification::centredRight, true);
    }

    // The icon is gold while the keyboard is on, brighter cream while hovered or pressed, and
    // dimmer cream otherwise.
    if (keyboardButton.getToggleState())
        g.setColour(Colour(palette::gold));
    else if (keyboardButton.getState() == juce::Button::buttonNormal)
        g.setColour(Colour(0x73e9dcc8));
    else
        g.setColour(Colour(0xbfe9dcc8));
    paintKeyboardIcon(g, keyboardButton.getBounds());

    // Uses the same column width as resized, so each label lines up under its slider.
    const int a = contentWidth / static_cast<int>(knobs.size());
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        const auto& knob = *knobs[i];
        const int x0 = a * static_cast<int>(i);

        g.setColour(Colour(0xd9e9dcc8));
        g.setFont(gui::font(13.0f, 1));
        g.drawText(letterSpaced(knob.name), Rectangle<int>(x0, 624, a, 24), Justification::centred, true);

        g.setColour(Colour(palette::muted));
        g.setFont(gui::font(9.5f, 1));
        // The left word sits in the column's left half and the right word in its right half, each
        // inset 10 from the column's edge.
        g.drawText(knob.leftLabel, Rectangle<int>(x0 + 10, 598, a / 2 - 10, 16), Justification::centredLeft, true);
        g.drawText(knob.rightLabel, Rectangle<int>(x0 + a / 2, 598, a / 2 - 10, 16), Justification::centredRight,
                   true);

        // A thin divider marks each column's left edge, except the first.
        if (i > 0)
        {
            g.setColour(Colour(0x1fd8a660));
            g.fillRect(Rectangle<int>(x0, 494, 1, 150));
        }
    }
}

} // namespace vorlith
