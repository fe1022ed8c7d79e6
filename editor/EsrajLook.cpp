/*
 * Supplies the editor's look. The constructor maps framework colour ids to the palette, both font
 * getters return Regular Inter at 14, and combo box labels are made never to take the focus on a
 * click. The two slider drawers paint the bowing slider and the knobs entirely themselves, without
 * calling the base drawing. Angles follow the framework's rotary convention, radians clockwise
 * from 12 o'clock, through onCircle.
 */
#include "EsrajLook.h"

#include "Faces.h"

#include <algorithm>
#include <cmath>

namespace vorlith
{

namespace
{

juce::Colour argb(juce::uint32 value)
{
    return juce::Colour(value);
}

// The point at angle a (radians clockwise from 12 o'clock) and radius r.
juce::Point<float> onCircle(float cx, float cy, float r, float a)
{
    return { cx + r * std::sin(a), cy - r * std::cos(a) };
}

juce::Font bodyFont()
{
    // Face index 1 is Regular.
    return gui::font(14.0f, 1);
}

} // namespace

EsrajLook::EsrajLook()
{
    setColour(juce::Slider::rotarySliderFillColourId, argb(palette::gold));
    setColour(juce::Slider::textBoxTextColourId, argb(palette::cream));
    // Outlines with alpha 0 hide the borders of slider text boxes, labels and text editors.
    setColour(juce::Slider::textBoxOutlineColourId, argb(0x00000000));
    setColour(juce::BubbleComponent::backgroundColourId, argb(0xff362d28));
    setColour(juce::BubbleComponent::outlineColourId, argb(0x80d8a660));
    setColour(juce::Label::textColourId, argb(palette::muted));
    setColour(juce::Label::outlineColourId, argb(0x00000000));
    setColour(juce::TextEditor::outlineColourId, argb(0x00000000));
    setColour(juce::ComboBox::backgroundColourId, argb(palette::panel));
    setColour(juce::ComboBox::textColourId, argb(palette::cream));
    setColour(juce::ComboBox::outlineColourId, argb(0x59d8a660));
    setColour(juce::ComboBox::arrowColourId, argb(palette::gold));
    setColour(juce::ComboBox::focusedOutlineColourId, argb(palette::gold));
    setColour(juce::PopupMenu::backgroundColourId, argb(palette::panel));
    setColour(juce::PopupMenu::textColourId, argb(palette::cream));
    setColour(juce::PopupMenu::highlightedBackgroundColourId, argb(0x59d8a660));
    // Text buttons have no fill in either state; only the text colour shows whether they are on or
    // off.
    setColour(juce::TextButton::buttonColourId, argb(0x00000000));
    setColour(juce::TextButton::buttonOnColourId, argb(0x00000000));
    setColour(juce::TextButton::textColourOffId, argb(palette::cream));
    setColour(juce::TextButton::textColourOnId, argb(palette::gold));
}

EsrajLook::~EsrajLook() = default;

juce::Font EsrajLook::getPopupMenuFont()
{
    return bodyFont();
}

juce::Font EsrajLook::getComboBoxFont(juce::ComboBox&)
{
    return bodyFont();
}

juce::Label* EsrajLook::createComboBoxTextBox(juce::ComboBox& box)
{
    // The base class makes the label; only its click-focus setting is changed before it is handed
    // back.
    auto* label = juce::LookAndFeel_V4::createComboBoxTextBox(box);
    label->setMouseClickGrabsKeyboardFocus(false);
    return label;
}

// Draws the bowing slider from its parts: a dark rim, the track, a gold fill up to the thumb, five
// dots beneath, and a 22-unit thumb with shadow, gradient, gold ring and centre dot. sliderPos is
// the thumb's x in the same coordinates; the min, max, style and slider arguments are unused.
void EsrajLook::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                 float, float, juce::Slider::SliderStyle, juce::Slider&)
{
    // The track is inset 11 on each side, the thumb's radius.
    const float x0 = static_cast<float>(x + 11);
    const float w = static_cast<float>(x + width - 11) - x0;
    const float cy = static_cast<float>(y) + static_cast<float>(height) * 0.5f;

    g.setColour(argb(0x73000000));
    g.fillRoundedRectangle(x0 - 2.0f, cy - 4.0f, w + 4.0f, 8.0f, 4.0f);

    g.setColour(argb(palette::track));
    g.fillRoundedRectangle(x0, cy - 2.0f, w, 4.0f, 2.0f);

    // The bar keeps a visible stub even when the thumb sits at the far left.
    g.setColour(argb(palette::gold));
    g.fillRoundedRectangle(x0, cy - 2.0f, std::max(sliderPos - x0, 4.0f), 4.0f, 2.0f);

    g.setColour(argb(0x809c8a74));
    // The five dots sit at 0, ¼, ½, ¾ and the whole of w; for the 300-wide bowing slider w is 278,
    // so the dots are 69.5 apart.
    for (int k = 0; k < 5; ++k)
        g.fillEllipse(x0 + static_cast<float>(k) * w * 0.25f - 1.5f, cy + 9.0f, 3.0f, 3.0f);

    g.setColour(argb(0x80000000));
    // The shadow circle is the thumb's size, 2 units lower than the face.
    g.fillEllipse(sliderPos - 11.0f, cy - 9.0f, 22.0f, 22.0f);

    g.setGradientFill(juce::ColourGradient(argb(0xff4a3a2c), sliderPos - 11.0f, cy - 11.0f,
                                           argb(0xff1e1610), sliderPos - 11.0f, cy + 11.0f, false));
    g.fillEllipse(sliderPos - 11.0f, cy - 11.0f, 22.0f, 22.0f);

    g.setColour(argb(palette::gold));
    g.drawEllipse(sliderPos - 10.0f, cy - 10.0f, 20.0f, 20.0f, 1.5f);
    g.fillEllipse(sliderPos - 2.5f, cy - 2.5f, 5.0f, 5.0f);
}

// Sizes everything from s, the smaller side less 4: an arc of radius 0.44 s, a stroke t of at
// least 2, eleven tick dots just outside the arc, a body of radius 0.33 s with shadow and cap, and
// a cream pointer at the value angle v. For the 128-unit knobs, s is 124, r is about 54.6 and t
// about 3.7.
void EsrajLook::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                 float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                 juce::Slider&)
{
    // The max calls keep the sizes from going negative on sliders under 4 units.
    const float aw = static_cast<float>(std::max(width - 4, 0));
    const float ah = static_cast<float>(std::max(height - 4, 0));
    const float s = std::min(aw, ah);
    const float cx = static_cast<float>(x + 2) + aw * 0.5f;
    const float cy = static_cast<float>(y + 2) + ah * 0.5f;

    const float r = 0.44f * s;
    const float t = std::max(0.03f * s, 2.0f);
    // v interpolates between the start and end angles by the position, which runs from 0 to 1.
    const float v = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

    juce::Path trackArc;
    trackArc.addCentredArc(cx, cy, r, r, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    juce::Path valueArc;
    valueArc.addCentredArc(cx, cy, r, r, 0.0f, rotaryStartAngle, v, true);

    g.setColour(argb(palette::track));
    // The track is stroked at 0.6 t, thinner than the value arc drawn over it.
    g.strokePath(trackArc, juce::PathStrokeType(0.6f * t, juce::PathStrokeType::curved,
                                                juce::PathStrokeType::rounded));
    g.setColour(argb(palette::gold));
    g.strokePath(valueArc, juce::PathStrokeType(t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.setColour(argb(0x739c8a74));
    // Ticks sit 1.9 t outside the arc: 11 of them at tenths of the sweep, both ends included.
    const float tickRadius = r + 1.9f * t;
    const float d = 0.55f * t;
    for (int i = 0; i <= 10; ++i)
    {
        const float a = rotaryStartAngle + static_cast<float>(i) * (rotaryEndAngle - rotaryStartAngle) / 10.0f;
        const auto p = onCircle(cx, cy, tickRadius, a);
        g.fillEllipse(p.x - d / 2.0f, p.y - d / 2.0f, d, d);
    }

    const float l = 0.33f * s;
    g.setColour(argb(0x8c000000));
    const float shadowSize = std::max(2.0f * l + 0.04f * s, 0.0f);
    // The shadow is centred horizontally on the body, 0.03 s lower, and 0.02 s larger on every
    // side.
    g.fillEllipse(cx - l - 0.02f * s, cy - l + 0.03f * s - 0.02f * s, shadowSize, shadowSize);

    g.setGradientFill(juce::ColourGradient(argb(0xff5a4a3a), cx - l, cy - l, argb(0xff120d0a), cx + l, cy + l,
                                           false));
    g.fillEllipse(cx - l, cy - l, 2.0f * l, 2.0f * l);

    const float capSize = std::max(1.76f * l, 0.0f);
    const juce::Rectangle<float> cap(cx - 0.88f * l, cy - 0.88f * l, capSize, capSize);
    // A radial gradient centred on the knob, with an extra colour stop at 60 %.
    juce::ColourGradient capFill(argb(0xff3a2f26), cx, cy, argb(0xff15100c), cx + 0.88f * l, cy + 0.88f * l, true);
    capFill.addColour(0.6, argb(0xff261e18));
    g.setGradientFill(capFill);
    g.fillEllipse(cap);

    g.setColour(argb(0x0fffffff));
    g.drawEllipse(cap, 1.0f);

    g.setColour(argb(palette::cream));
    const auto from = onCircle(cx, cy, 0.25f * l, v);
    const auto to = onCircle(cx, cy, 0.82f * l, v);
    // The pointer runs along v from 0.25 to 0.82 of the body radius and is at least 1.5 wide.
    g.drawLine(from.x, from.y, to.x, to.y, std::max(0.018f * s, 1.5f));
}

} // namespace vorlith
