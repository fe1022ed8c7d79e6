/*
 * Builds the page of parameters that have no control on the editor's face, driven by a
 * nullptr-terminated table of parameter ids. The first numChoices ids become combo boxes filled
 * from each parameter's choice list, and the rest become rotary knobs with a drag guard. Each
 * control is tied to its parameter by a tree attachment. paint draws two headings and a divider
 * between them, and resized lays the choices out in one row and the knobs in a grid of eight
 * columns.
 */
#include "SettingsPage.h"

#include "Faces.h"
#include "VorlithEsrajProcessor.h"

namespace vorlith
{

namespace
{

// The first six are choice parameters, the other twelve get knobs.
constexpr const char* settingsTable[] = {
    "sa",         "thaat",     "intonation", "off_notes", "size",     "breath",
    "vibrato",    "attack",    "release",    "vib_rate",  "vib_delay", "vel_curve",
    "bend_range", "a4",        "volume",     "room",      "eq_low",   "eq_high",
    nullptr,
};

// Must equal the number of choice parameters at the head of the table, because the constructor
// casts each of those to AudioParameterChoice.
constexpr int numChoices = 6;

} // namespace

SettingsPage::SettingsPage(VorlithEsrajProcessor& processor)
{
    auto& apvts = processor.apvts;

    for (int i = 0; i < numChoices; ++i)
    {
        const juce::String id(settingsTable[i]);
        auto control = std::make_unique<ChoiceControl>();

        auto* param = static_cast<juce::AudioParameterChoice*>(apvts.getParameter(id));
        // Item ids start at 1 because a ComboBox id of 0 means nothing is selected, so choice
        // index k maps to id k + 1.
        for (int k = 0; k < param->choices.size(); ++k)
            control->combo.addItem(param->choices[k], k + 1);

        // The attachment is created after the items are added, so the current value it shows on
        // creation already has a matching item.
        control->attachment =
            std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(apvts, id, control->combo);

        control->label.setText(param->getName(32), juce::dontSendNotification);
        control->label.setJustificationType(juce::Justification::centredLeft);
        control->label.setFont(gui::font(11.0f, 2));

        addAndMakeVisible(control->combo);
        addAndMakeVisible(control->label);
        choices.push_back(std::move(control));
    }

    // The loop stops at the nullptr sentinel, so an id inserted before it gets a knob.
    for (int i = numChoices; settingsTable[i] != nullptr; ++i)
    {
        const juce::String id(settingsTable[i]);
        auto knob = std::make_unique<SettingsKnob>();

        knob->slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
        knob->slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 70, 15);
        knob->slider.setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0x00000000));

        knob->attachment =
            std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(apvts, id, knob->slider);
        auto* param = apvts.getParameter(id);
        // The guard is attached after the slider attachment exists; SettingsKnob declares it last,
        // so it is destroyed before them.
        knob->guard.attach(knob->slider, param);

        knob->label.setText(param->getName(32), juce::dontSendNotification);
        knob->label.setJustificationType(juce::Justification::centred);
        knob->label.setFont(gui::font(9.5f, 2));

        addAndMakeVisible(knob->slider);
        addAndMakeVisible(knob->label);
        knobs.push_back(std::move(knob));
    }
}

SettingsPage::~SettingsPage() = default;

void SettingsPage::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xf017110d));

    g.setColour(juce::Colour(0xd9d8a660));
    g.setFont(gui::font(12.0f, 2));
    g.drawText("T U N I N G", juce::Rectangle<int>(30, 12, 300, 16), juce::Justification::centredLeft, true);
    g.drawText("P L A Y I N G   A N D   S O U N D", juce::Rectangle<int>(30, 108, 400, 16),
               juce::Justification::centredLeft, true);

    g.setColour(juce::Colour(0x26d8a660));
    const int right = getWidth() - 30;
    // The divider is skipped when the page is 60 pixels wide or less.
    if (right > 30)
        g.drawHorizontalLine(98, 30.0f, static_cast<float>(right));
}

void SettingsPage::resized()
{
    const int a = getWidth() - 60;

    const int n = static_cast<int>(choices.size());
    // With a width of 1000, a is 940 and b is 940 / 7 = 134, so six boxes 110 wide leave one
    // column's width unused.
    const int b = a / (n + 1);
    for (int i = 0; i < n; ++i)
    {
        const int x = 30 + i * b;
        choices[static_cast<size_t>(i)]->label.setBounds(x, 34, b - 24, 16);
        choices[static_cast<size_t>(i)]->combo.setBounds(x, 54, b - 24, 30);
    }

    // With a width of 1000, c is 117, so each knob is 93 wide and the twelve knobs fill one row of
    // eight and a second row of four, 120 apart.
    const int c = a / 8;
    for (size_t j = 0; j < knobs.size(); ++j)
    {
        const int column = static_cast<int>(j) % 8;
        const int row = static_cast<int>(j) / 8;
        knobs[j]->slider.setBounds(column * c + 42, row * 120 + 134, c - 24, 84);
        knobs[j]->label.setBounds(column * c + 30, row * 120 + 220, c, 16);
    }
}

} // namespace vorlith
