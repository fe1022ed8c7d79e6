// The look-and-feel's own drawing at its edges, its fonts and its colours.

#include "EditorTestSupport.h"

namespace vorlith
{
namespace
{

// True when each of red, green and blue lies within the tolerance of the expected colour; alpha is
// not compared.
bool isNear(juce::Colour c, juce::uint32 expected, int tolerance)
{
    const juce::Colour e(expected);
    return std::abs(c.getRed() - e.getRed()) <= tolerance && std::abs(c.getGreen() - e.getGreen()) <= tolerance
           && std::abs(c.getBlue() - e.getBlue()) <= tolerance;
}

// Counts the matching pixels, testing every pixel of every row.
int countPixels(const juce::Image& img, const std::function<bool(juce::Colour)>& match)
{
    int n = 0;
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
            n += match(img.getPixelAt(x, y)) ? 1 : 0;
    return n;
}

TEST(EsrajLook, ComboAndMenuFontsAreInterRegular14WhateverTheBox)
{
    EsrajLook look;
    juce::ComboBox small, tall;
    small.setSize(80, 10);
    tall.setSize(80, 60);
    // A 10-pixel box and a 60-pixel box get the same 14-point Inter Regular, so the font does not
    // follow the box height.
    for (auto* box : { &small, &tall })
    {
        const auto f = look.getComboBoxFont(*box);
        EXPECT_FLOAT_EQ(f.getHeight(), 14.0f);
        EXPECT_EQ(f.getTypefaceStyle(), "Regular");
        EXPECT_EQ(f.getTypefaceName(), "Inter");
    }
    EXPECT_FLOAT_EQ(look.getPopupMenuFont().getHeight(), 14.0f);
    EXPECT_EQ(look.getPopupMenuFont().getTypefaceStyle(), "Regular");

    // The combo box's text label never takes the focus on a click.
    std::unique_ptr<juce::Label> label(look.createComboBoxTextBox(small));
    EXPECT_FALSE(label->getMouseClickGrabsKeyboardFocus());
}

TEST(EsrajLook, ColoursOfThePalette)
{
    EsrajLook look;
    // These are exact ARGB values, alpha included; the button's on-colour is fully transparent.
    EXPECT_EQ(look.findColour(juce::Slider::textBoxTextColourId), juce::Colour(0xffe9dcc8));
    EXPECT_EQ(look.findColour(juce::Label::textColourId), juce::Colour(0xff9c8a74));
    EXPECT_EQ(look.findColour(juce::ComboBox::backgroundColourId), juce::Colour(0xff221913));
    EXPECT_EQ(look.findColour(juce::ComboBox::outlineColourId), juce::Colour(0x59d8a660));
    EXPECT_EQ(look.findColour(juce::PopupMenu::highlightedBackgroundColourId), juce::Colour(0x59d8a660));
    EXPECT_EQ(look.findColour(juce::BubbleComponent::backgroundColourId), juce::Colour(0xff362d28));
    EXPECT_EQ(look.findColour(juce::TextButton::buttonOnColourId), juce::Colour(0x00000000));
    EXPECT_EQ(look.findColour(juce::TextButton::textColourOnId), juce::Colour(0xffd8a660));
}

TEST(EsrajLook, TinyKnobShowsOnlyItsTickDots)
{
    EsrajLook look;
    juce::Slider slider;
    juce::Image img(juce::Image::RGB, 40, 40, true);
    {
        juce::Graphics g(img);
        g.fillAll(juce::Colours::black);
        // A 4 x 4 rectangle: size 0, no arcs, no body; the dots ring the centre.
        look.drawRotarySlider(g, 18, 18, 4, 4, 0.5f, juce::MathConstants<float>::pi * 1.2f,
                              juce::MathConstants<float>::pi * 2.8f, slider);
    }
    // A tolerance of 40 would still catch a faint gold arc, so none may appear at all.
    EXPECT_EQ(countPixels(img, [](juce::Colour c) { return isNear(c, 0xffd8a660, 40); }), 0) << "no value arc";
    int lit = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            if (img.getPixelAt(x, y).getBrightness() > 0.02f)
            {
                ++lit;
                // Brightness above 0.02 counts as lit on the black fill. Each lit pixel, measured
                // at its centre, must lie within 5.5 of the rectangle's centre (20, 20).
                EXPECT_LT(juce::Point<float>(x + 0.5f, y + 0.5f).getDistanceFrom({ 20.0f, 20.0f }), 5.5f);
            }
    EXPECT_GT(lit, 5) << "the tick dots";
}

TEST(EsrajLook, KnobValueArcGrowsWithTheValue)
{
    EsrajLook look;
    juce::Slider slider;
    // Draws a 128-pixel knob at the given proportion on a fresh image and counts the pixels within
    // 10 of the gold value colour.
    auto goldAt = [&](float proportion) {
        juce::Image img(juce::Image::RGB, 128, 128, true);
        juce::Graphics g(img);
        look.drawRotarySlider(g, 0, 0, 128, 128, proportion, juce::MathConstants<float>::pi * 1.2f,
                              juce::MathConstants<float>::pi * 2.8f, slider);
        return countPixels(img, [](juce::Colour c) { return isNear(c, 0xffd8a660, 10); });
    };
    // There is almost no gold at 0 and at least 100 more gold pixels at each step up, so the arc
    // grows with the value.
    const int none = goldAt(0.0f), half = goldAt(0.5f), full = goldAt(1.0f);
    EXPECT_LT(none, 30);
    EXPECT_GT(half, none + 100);
    EXPECT_GT(full, half + 100);
}

TEST(EsrajLook, LinearBarIsNeverNarrowerThanFour)
{
    EsrajLook look;
    juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    juce::Image img(juce::Image::RGB, 300, 44, true);
    {
        juce::Graphics g(img);
        g.fillAll(juce::Colours::black);
        // The thumb far left of the track (x0 = 11) and off the picture.
        look.drawLinearSlider(g, 0, 0, 300, 44, -40.0f, 0.0f, 300.0f, juce::Slider::LinearHorizontal, slider);
    }
    // The gold bar: x 11 to 15 on the centre line, nothing beyond.
    EXPECT_TRUE(isNear(img.getPixelAt(12, 22), 0xffd8a660, 10));
    EXPECT_TRUE(isNear(img.getPixelAt(13, 22), 0xffd8a660, 10));
    // Pixel 40 lies on the track beyond the bar and must show the track colour.
    EXPECT_TRUE(isNear(img.getPixelAt(40, 22), 0xff5b5450, 10)) << "track beyond the bar";
}

} // namespace
} // namespace vorlith
