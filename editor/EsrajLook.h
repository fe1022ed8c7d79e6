#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorlith
{

// The editor's palette. Many uses vary only the alpha of one of these.
namespace palette
{
inline constexpr juce::uint32 ground = 0xff17110d;
inline constexpr juce::uint32 gold = 0xffd8a660;
inline constexpr juce::uint32 cream = 0xffe9dcc8;
inline constexpr juce::uint32 muted = 0xff9c8a74;
inline constexpr juce::uint32 crimson = 0xff8e2a35;
inline constexpr juce::uint32 track = 0xff5b5450;
inline constexpr juce::uint32 panel = 0xff221913;
} // namespace palette

// The look of everything inside the editor: a dark ground with gold, cream and
// muted accents, knobs and the bowing slider of its own, and Inter for combo
// boxes and their menus. Everything else is the framework's V4 look.
class EsrajLook : public juce::LookAndFeel_V4
{
public:
    EsrajLook();
    ~EsrajLook() override;

    juce::Font getPopupMenuFont() override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;

    // A combo box makes its text label afresh whenever it moves to a new
    // parent (when the editor is put into the host's window, say), long after
    // the editor has told its controls not to take the keyboard focus on a
    // click. Labels made here never do, so a click on a choice box cannot
    // take the host's keys either.
    juce::Label* createComboBoxTextBox(juce::ComboBox& box) override;

    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                          juce::Slider& slider) override;

    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                          float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                          juce::Slider& slider) override;

private:
    JUCE_DECLARE_NON_COPYABLE(EsrajLook)
};

} // namespace vorlith
