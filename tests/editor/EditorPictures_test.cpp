// Renders the whole editor at scale 1.0 and keeps the pictures in the build
// folder for a person to look at; checks the colours at points where the
// drawing is fixed exactly.

#include "EditorTestSupport.h"

#include <cmath>

namespace vorlith
{
namespace
{

using A = EditorTestAccess;

juce::File pictureFolder()
{
    juce::File dir(VORLITH_EDITOR_PICTURE_DIR);
    dir.createDirectory();
    return dir;
}

juce::Image render(VorlithEsrajEditor& editor, const char* fileName)
{
    const auto img = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
    const auto file = pictureFolder().getChildFile(fileName);
    file.deleteFile();
    juce::FileOutputStream out(file);
    EXPECT_TRUE(out.openedOk()) << file.getFullPathName();
    EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(img, out));
    return img;
}

::testing::AssertionResult near(juce::Colour actual, juce::uint32 expected, int tolerance)
{
    const juce::Colour e(expected);
    const int d = std::max({ std::abs(actual.getRed() - e.getRed()), std::abs(actual.getGreen() - e.getGreen()),
                             std::abs(actual.getBlue() - e.getBlue()) });
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.toDisplayString(true) << " is not "
                                         << e.toDisplayString(true);
}

juce::Colour at(const juce::Image& img, float x, float y)
{
    return img.getPixelAt(juce::roundToInt(x), juce::roundToInt(y));
}

// The point at angle a (clockwise from 12 o'clock) and radius r around (cx, cy).
juce::Point<float> polar(float cx, float cy, float r, float a)
{
    return { cx + r * std::sin(a), cy - r * std::cos(a) };
}

struct PictureFixture : public ::testing::Test
{
    test::ProcessorHarness proc;
    std::unique_ptr<VorlithEsrajEditor> editor;

    void SetUp() override
    {
        proc->uiScale = 1.0f;
        editor = std::make_unique<VorlithEsrajEditor>(*proc);
    }
};

TEST_F(PictureFixture, KeyboardShown)
{
    test::setPlain(*proc, "sa", 2.0f);
    const auto img = render(*editor, "editor-keyboard.png");
    ASSERT_EQ(img.getWidth(), 1000);
    ASSERT_EQ(img.getHeight(), 760);

    // Ground, left of the keyboard and below the knob captions.
    EXPECT_TRUE(near(at(img, 10, 750), 0xff17110d, 0));
    EXPECT_TRUE(near(at(img, 990, 655), 0xff17110d, 0));
    // The crimson header line and the gold line under it.
    for (float x : { 5.0f, 500.0f, 995.0f })
    {
        EXPECT_TRUE(near(at(img, x, 57), 0xff8e2a35, 0));
        EXPECT_TRUE(near(at(img, x, 58), 0xff8e2a35, 0));
    }
    EXPECT_TRUE(near(at(img, 700, 59), juce::Colour(0xff15100c).overlaidWith(juce::Colour(0x80d8a660)).getARGB(), 2));

    // The first knob ("air" at 0.5): gold value arc from the start to 12
    // o'clock, the bare track beyond it. Centre (83, 534), arc radius 54.56.
    const float start = juce::MathConstants<float>::pi * 1.2f;
    const auto onArc = polar(83.0f, 534.0f, 54.56f, start + 0.6f);
    EXPECT_TRUE(near(at(img, onArc.x, onArc.y), 0xffd8a660, 8));
    const auto onTrack = polar(83.0f, 534.0f, 54.56f, juce::MathConstants<float>::twoPi + 1.0f);
    EXPECT_TRUE(near(at(img, onTrack.x, onTrack.y), 0xff5b5450, 10));

    // The bowing slider's value bar at 30 %: gold left of the thumb.
    EXPECT_TRUE(near(at(img, 90, 290), 0xffd8a660, 8));

    // The keyboard button is on: its icon is gold (the key bed's top edge).
    EXPECT_TRUE(near(at(img, 15, 635), 0xffd8a660, 6));
    // A Sa dot on D4 (62).
    auto& kb = A::keyboard(A::content(*editor));
    const auto d4 = kb.getRectangleForKey(62);
    EXPECT_TRUE(near(at(img, 30.0f + d4.getCentreX(), 668.0f + d4.getBottom() - 16.0f), 0xffd8a660, 12));
}

TEST_F(PictureFixture, SettingsPageShown)
{
    A::content(*editor).showSettings(true);
    const auto img = render(*editor, "editor-settings.png");
    ASSERT_EQ(img.getHeight(), 760);

    EXPECT_TRUE(near(at(img, 10, 750), 0xff17110d, 0));
    EXPECT_TRUE(near(at(img, 500, 57), 0xff8e2a35, 0));

    // The page covers the artwork with the ground at alpha 0xf0: nearly the ground.
    EXPECT_TRUE(near(at(img, 980, 200), 0xff17110d, 4));
    // The gear is gold while the page is shown: a tooth at radius 9.
    const auto tooth = polar(958.0f, 30.0f, 9.0f, juce::MathConstants<float>::twoPi * 1.5f / 32.0f);
    EXPECT_TRUE(near(at(img, tooth.x, tooth.y), 0xffd8a660, 30));
    // The bowing box is not drawn: its left outline's place (between two rows
    // of knobs) shows the page instead.
    EXPECT_TRUE(near(at(img, 42, 305), 0xff17110d, 6));
}

TEST_F(PictureFixture, KeyboardHidden)
{
    A::content(*editor).showKeyboard(false);
    const auto img = render(*editor, "editor-no-keyboard.png");
    ASSERT_EQ(img.getWidth(), 1000);
    ASSERT_EQ(img.getHeight(), 664);

    // (The framework's resize corner takes the last 18 units at the bottom right.)
    EXPECT_TRUE(near(at(img, 960, 655), 0xff17110d, 0));
    EXPECT_TRUE(near(at(img, 300, 57), 0xff8e2a35, 0));
    // The gear is cream while the page is hidden.
    const auto tooth = polar(958.0f, 30.0f, 9.0f, juce::MathConstants<float>::twoPi * 1.5f / 32.0f);
    const auto gear = at(img, tooth.x, tooth.y);
    EXPECT_GT(gear.getBrightness(), 0.6f) << gear.toDisplayString(true);
    EXPECT_LT(std::abs(gear.getRed() - gear.getBlue()), 60) << "cream, not gold";
    // The keyboard icon is dim while off.
    const auto dim = juce::Colour(0xff17110d).overlaidWith(juce::Colour(0x73e9dcc8));
    EXPECT_TRUE(near(at(img, 15, 635), dim.getARGB(), 3));
    // The knob dividers: none in the first column, one at x = 166.
    EXPECT_FALSE(near(at(img, 166, 520), 0xff17110d, 0));
    EXPECT_TRUE(near(at(img, 165, 520), 0xff17110d, 0));
    EXPECT_TRUE(near(at(img, 0, 520), 0xff17110d, 0));
}

} // namespace
} // namespace vorlith
