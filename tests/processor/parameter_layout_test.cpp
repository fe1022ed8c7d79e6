// The 25 parameters as a host sees them: identity, ranges, defaults, the
// texts shown for values and the values read back from typed text.

#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace vorlith
{
namespace
{
using test::ProcessorHarness;

// Compares floats by their exact bit pattern. An interval or skew that differs in its last bit, or
// in the sign of a zero, fails here instead of passing within a tolerance.
constexpr std::uint32_t bitsOf(float f) { return std::bit_cast<std::uint32_t>(f); }

// One row of the expected layout. Float rows leave choices empty, and choice rows give their
// labels in index order.
struct Expected
{
    const char* id;
    const char* name;
    float start;
    float end;
    float interval;
    // The expected skew as raw bits, compared only for float parameters; choice rows carry 0 here,
    // which is never checked.
    std::uint32_t skewBits;
    // The plain default value; for a choice parameter this is the default index.
    float defaultValue;
    std::vector<const char*> choices;   // empty for a float parameter
    const char* defaultText;
};

// Every unskewed float row uses this, so its skew must be exactly 1.
constexpr std::uint32_t linear = 0x3F800000;   // skew 1

// Rows are in the order the processor registers its parameters, which the first test checks index
// by index. The table is built once as a function-local static.
const std::vector<Expected>& layoutTable()
{
    static const std::vector<Expected> table {
        { "air", "Rosin", 0, 1, 0.01f, linear, 0.5f, {}, "50 %" },
        { "tone", "Tone", -1, 1, 0.01f, linear, 0.0f, {}, "0.00" },
        { "vibrato", "Vibrato", 0, 1, 0.01f, linear, 0.15f, {}, "15 %" },
        { "reverb", "Reverb", 0, 1, 0.01f, linear, 0.25f, {}, "25 %" },
        { "sa", "Sa", 0, 11, 1, 0, 2, { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }, "D" },
        { "thaat", "Thaat", 0, 11, 1, 0, 10,
          { "Bilawal", "Kalyan", "Khamaj", "Bhairav", "Poorvi", "Marwa", "Kafi", "Asavari", "Bhairavi", "Todi",
            "Chromatic", "Pentatonic" },
          "Chromatic" },
        { "intonation", "Intonation", 0, 1, 1, 0, 0, { "Just", "Equal" }, "Just" },
        { "off_notes", "Off-raga Notes", 0, 1, 1, 0, 0, { "Snap", "Mute" }, "Snap" },
        { "size", "Instrument", 0, 1, 1, 0, 0, { "Esraj", "Low Esraj" }, "Esraj" },
        { "breath", "Bow Control", 0, 4, 1, 0, 0,
          { "Velocity", "Mod Wheel", "Breath (CC2)", "Expression (CC11)", "Aftertouch" }, "Velocity" },
        { "a4", "A4 Tuning", 415, 466, 0.1f, linear, 440.0f, {}, "440.0 Hz" },
        { "glide", "Glide", 0, 600, 1, 0x3E9A209A, 150.0f, {}, "150 ms" },
        { "attack", "Attack", 0.25f, 4, 0.01f, 0x3EDC81A3, 1.0f, {}, "1.00x" },
        { "release", "Release", 0.25f, 4, 0.01f, 0x3EDC81A3, 1.0f, {}, "1.00x" },
        { "chiff", "Scratch", 0, 1, 0.01f, linear, 0.2f, {}, "20 %" },
        { "vib_rate", "Vibrato Rate", 3, 8, 0.01f, linear, 5.5f, {}, "5.50 Hz" },
        { "vib_delay", "Vibrato Delay", 0, 2, 0.01f, linear, 0.3f, {}, "0.30 s" },
        { "vel_curve", "Velocity Curve", -1, 1, 0.01f, linear, 0.0f, {}, "0.00" },
        { "bend_range", "Bend Range", 0, 12, 1, linear, 2.0f, {}, "2 st" },
        { "volume", "Volume", -24, 12, 0.1f, linear, 0.0f, {}, "0.0 dB" },
        { "room", "Room Size", 0, 1, 0.01f, linear, 0.45f, {}, "45 %" },
        { "eq_low", "Bass EQ", -12, 12, 0.1f, linear, 0.0f, {}, "0.0 dB" },
        { "eq_high", "Treble EQ", -12, 12, 0.1f, linear, 0.0f, {}, "0.0 dB" },
        { "tarab", "Tarab", 0, 1, 0.01f, linear, 0.6f, {}, "60 %" },
        { "bowing", "Bowing", 0, 1, 0.01f, linear, 0.3f, {}, "30 %" },
    };
    return table;
}

// Casts to AudioParameterFloat so a test can replace the parameter's range; a wrong ID or type is
// reported with the ID attached.
juce::AudioParameterFloat& floatParameter(VorlithEsrajProcessor& p, const char* id)
{
    auto* f = dynamic_cast<juce::AudioParameterFloat*>(p.apvts.getParameter(id));
    EXPECT_NE(f, nullptr) << id;
    return *f;
}

// What a host shows for a plain value: the parameter's text of the value's
// normalised position.
juce::String hostText(juce::RangedAudioParameter& param, float plain, int maximumLength = 0)
{
    // Goes through the normalised value as a host does, so any snapping in convertTo0to1 shows up
    // in the text. For example, air at 0.5 is normalised 0.5, shown as "50 %".
    return param.getText(param.convertTo0to1(plain), maximumLength);
}

// The plain value a host sets when the user types `text`.
float typed(juce::RangedAudioParameter& param, const juce::String& text)
{
    // Reads the text as a normalised value and maps it back through the range, so out-of-range
    // text arrives clamped: for a4, "1000" comes back as 466.
    return param.convertFrom0to1(param.getValueForText(text));
}

//==============================================================================
TEST(ParameterLayout, TwentyFiveParametersInOrderWithTheirRangesAndDefaults)
{
    ProcessorHarness h;
    const auto& params = h->getParameters();
    const auto& table = layoutTable();
    ASSERT_EQ(params.size(), static_cast<int>(table.size()));

    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& e = table[i];
        SCOPED_TRACE(e.id);

        auto* withID = dynamic_cast<juce::AudioProcessorParameterWithID*>(params[static_cast<int>(i)]);
        ASSERT_NE(withID, nullptr);
        EXPECT_EQ(withID->getParameterID(), e.id);
        // Every parameter is expected to have version hint 1 and an empty label; units appear in
        // the value text instead, as in "440.0 Hz".
        EXPECT_EQ(withID->getVersionHint(), 1);
        EXPECT_EQ(withID->getName(100), e.name);
        EXPECT_EQ(withID->getLabel(), "");
        EXPECT_EQ(withID->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_TRUE(withID->isAutomatable());
        EXPECT_FALSE(withID->isMetaParameter());
        EXPECT_FALSE(withID->isOrientationInverted());

        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(withID);
        ASSERT_NE(ranged, nullptr);
        const auto& range = ranged->getNormalisableRange();
        EXPECT_EQ(range.start, e.start);
        EXPECT_EQ(range.end, e.end);
        EXPECT_EQ(bitsOf(range.interval), bitsOf(e.interval));

        // A fresh instance holds the defaults ("Concert" lists no values).
        EXPECT_NEAR(ranged->convertFrom0to1(ranged->getValue()), e.defaultValue, 1e-6f);
        EXPECT_EQ(ranged->getCurrentValueAsText(), e.defaultText);

        if (e.choices.empty())
        {
            auto* f = dynamic_cast<juce::AudioParameterFloat*>(withID);
            ASSERT_NE(f, nullptr);
            // Float parameters must match the table's skew exactly and use the one-sided skew.
            EXPECT_EQ(bitsOf(range.skew), e.skewBits);
            EXPECT_FALSE(range.symmetricSkew);
            // The framework stores the default normalised, so it is checked against the table's
            // plain default mapped through the same range.
            EXPECT_NEAR(ranged->getDefaultValue(), range.convertTo0to1(e.defaultValue), 1e-6f);
        }
        else
        {
            auto* c = dynamic_cast<juce::AudioParameterChoice*>(withID);
            ASSERT_NE(c, nullptr);
            ASSERT_EQ(c->choices.size(), static_cast<int>(e.choices.size()));
            for (size_t k = 0; k < e.choices.size(); ++k)
                EXPECT_EQ(c->choices[static_cast<int>(k)], e.choices[k]);
            // For a choice, the plain default is an index: sa defaults to 2, shown as "D", the
            // third label.
            EXPECT_EQ(c->getIndex(), static_cast<int>(e.defaultValue));
            EXPECT_EQ(ranged->getDefaultValue(), c->convertTo0to1(e.defaultValue));
        }
    }
}

TEST(ParameterLayout, SkewsPutTheirChosenValuesAtTheCentre)
{
    ProcessorHarness h;
    auto& glide = test::parameter(*h, "glide");
    EXPECT_EQ(glide.convertFrom0to1(0.5f), 60.0f);
    // The normalised value is the fraction of the range raised to the skew. Glide's default of 150
    // is a quarter of 0..600, so its position is 0.25 to that power, about 0.659, to the right of
    // centre.
    EXPECT_NEAR(glide.getDefaultValue(), std::pow(0.25, 0.30103), 1e-5);
    EXPECT_NEAR(glide.getDefaultValue(), 0.659, 5e-4);

    for (const char* id : { "attack", "release" })
    {
        auto& p = test::parameter(*h, id);
        // Both span 0.25 to 4 and must place exactly 1.0 at the midpoint.
        EXPECT_EQ(p.convertFrom0to1(0.5f), 1.0f) << id;
    }
}

TEST(ParameterLayout, HostTextsOfLegalValues)
{
    struct Case
    {
        const char* id;
        float plain;
        const char* text;
    };
    // Values sit on each parameter's own step, so they reach the formatter unchanged. Glide at
    // exactly 0 shows "Off", while 1 ms already shows a number.
    const std::vector<Case> cases {
        { "air", 0.5f, "50 %" },       { "air", 0.0f, "0 %" },          { "air", 1.0f, "100 %" },
        { "vibrato", 0.15f, "15 %" },  { "tone", 0.0f, "0.00" },        { "tone", -1.0f, "-1.00" },
        { "tone", 0.37f, "0.37" },     { "a4", 440.0f, "440.0 Hz" },    { "a4", 415.0f, "415.0 Hz" },
        { "a4", 466.0f, "466.0 Hz" },  { "glide", 0.0f, "Off" },        { "glide", 1.0f, "1 ms" },
        { "glide", 150.0f, "150 ms" }, { "glide", 600.0f, "600 ms" },   { "attack", 1.0f, "1.00x" },
        { "attack", 0.25f, "0.25x" },  { "release", 4.0f, "4.00x" },    { "vib_rate", 5.5f, "5.50 Hz" },
        { "vib_delay", 0.3f, "0.30 s" }, { "bend_range", 2.0f, "2 st" }, { "bend_range", 12.0f, "12 st" },
        { "bend_range", 0.0f, "0 st" }, { "volume", 0.0f, "0.0 dB" },   { "volume", -24.0f, "-24.0 dB" },
        { "volume", -0.1f, "-0.1 dB" }, { "eq_high", 12.0f, "12.0 dB" }, { "sa", 11.0f, "B" },
        { "thaat", 11.0f, "Pentatonic" }, { "breath", 3.0f, "Expression (CC11)" }, { "off_notes", 1.0f, "Mute" },
    };

    ProcessorHarness h;
    for (const auto& c : cases)
        EXPECT_EQ(hostText(test::parameter(*h, c.id), c.plain), c.text) << c.id << " " << c.plain;
}

TEST(ParameterLayout, TextsAreNeverShortened)
{
    ProcessorHarness h;
    // A maximum length of 4 would cut "-24.0 dB", yet the full text comes back.
    EXPECT_EQ(hostText(test::parameter(*h, "volume"), -24.0f, 4), "-24.0 dB");

    for (auto* param : h->getParameters())
    {
        if (dynamic_cast<juce::AudioParameterFloat*>(param) == nullptr)
            continue;
        // Float parameters are sampled at both ends and one point between, and must give the same
        // text with limit 1 as with no limit; choice parameters are not checked here.
        for (float normalised : { 0.0f, 0.37f, 1.0f })
            EXPECT_EQ(param->getText(normalised, 1), param->getText(normalised, 0)) << param->getName(100);
    }
}

// The formatters themselves, also between the parameters' steps: the range
// of a throw-away instance's parameter is widened to an unsnapped one on
// which every value below round-trips exactly (or, for the small negative
// values, to within far less than the shown precision).
TEST(ParameterLayout, FormatterRoundingAndTheNegativeZeroGuard)
{
    struct Case
    {
        const char* id;
        float plain;
        const char* text;
    };
    // Worked examples: air at 0.125 is 12.5 percent and shows 12, while 0.375 is 37.5 and shows
    // 38. Tone at 0.125 shows 0.13, and at -0.004 it rounds to zero and shows no sign. vel_curve
    // at -0.006 rounds to -0.01 and keeps it. Glide at 1.5 and at 2.5 both show "2 ms".
    const std::vector<Case> cases {
        // percent: exact halves to the even neighbour
        { "air", 0.125f, "12 %" }, { "air", 0.375f, "38 %" }, { "tarab", 0.625f, "62 %" },
        { "bowing", 0.875f, "88 %" },
        // fixed: halves away from zero, never a minus sign on zero
        { "tone", 0.125f, "0.13" }, { "tone", -0.125f, "-0.13" }, { "tone", -0.004f, "0.00" },
        { "vel_curve", -0.004f, "0.00" }, { "vel_curve", -0.006f, "-0.01" },
        { "volume", -0.04f, "0.0 dB" }, { "eq_low", -0.04f, "0.0 dB" }, { "eq_high", -0.04f, "0.0 dB" },
        { "eq_low", -0.06f, "-0.1 dB" },
        // glide: below 0.5 is off, then whole milliseconds with halves to even
        { "glide", 0.25f, "Off" }, { "glide", 0.5f, "0 ms" }, { "glide", 1.5f, "2 ms" }, { "glide", 2.5f, "2 ms" },
        // semitones: halves to even
        { "bend_range", 2.5f, "2 st" }, { "bend_range", 3.5f, "4 st" },
        // scale: two decimals as they come
        { "attack", 1.5f, "1.50x" },
    };

    ProcessorHarness h;
    for (const auto& c : cases)
    {
        auto& f = floatParameter(*h, c.id);
        // The new range has no interval and no skew, so convertTo0to1 and back leave each plain
        // value as it is. The change lasts only as long as this local harness.
        f.range = juce::NormalisableRange<float>(-1024.0f, 1024.0f);
        EXPECT_EQ(hostText(f, c.plain), c.text) << c.id << " " << c.plain;
    }
}

TEST(ParameterLayout, TypedTextSetsPlainValues)
{
    ProcessorHarness h;
    auto& a4 = test::parameter(*h, "a4");
    // A bare number and a number followed by its unit both read as the value; the tolerance covers
    // the normalised round trip.
    EXPECT_NEAR(typed(a4, "440"), 440.0f, 1e-3f);
    EXPECT_NEAR(typed(a4, "432.0 Hz"), 432.0f, 1e-3f);
    EXPECT_NEAR(typed(a4, "1000"), 466.0f, 1e-3f);   // clamped to the range

    auto& air = test::parameter(*h, "air");
    EXPECT_NEAR(typed(air, "0.5"), 0.5f, 1e-6f);

    auto& glide = test::parameter(*h, "glide");
    // "60 ms" reads back as exactly 60, and the "Off" text reads back as 0.
    EXPECT_EQ(typed(glide, "60 ms"), 60.0f);
    EXPECT_EQ(typed(glide, "Off"), 0.0f);

    auto& offNotes = test::parameter(*h, "off_notes");
    EXPECT_EQ(typed(offNotes, "Mute"), 1.0f);
    // Choice text must match a label exactly. Text that matches none, such as "mute" here or
    // "Nothing" below, falls to index 0.
    EXPECT_EQ(typed(offNotes, "mute"), 0.0f);         // letter case counts
    EXPECT_EQ(typed(offNotes, "Snap"), 0.0f);

    auto& breath = test::parameter(*h, "breath");
    EXPECT_EQ(typed(breath, "Expression (CC11)"), 3.0f);
    EXPECT_EQ(typed(breath, "Nothing"), 0.0f);

    // Every default text reads back to the default.
    for (const auto& e : layoutTable())
    {
        auto& p = test::parameter(*h, e.id);
        EXPECT_NEAR(typed(p, e.defaultText), e.defaultValue, 1e-5f) << e.id;
    }
}

// The seven 0..1 parameters that the layout table shows as percentages.
const char* const percentParameterIDs[] = { "air", "vibrato", "reverb", "chiff", "room", "tarab", "bowing" };

TEST(ParameterLayout, PercentTextsReadAsPercentagesAndBareNumbersAsPlainValues)
{
    ProcessorHarness h;
    struct Case
    {
        const char* text;
        float plain;
    };
    // Percent text reads as a hundredth of its number, clamped to 0..1: "150 %" gives 1 and "-20
    // %" gives 0. A bare "50" is a plain value and clamps to 1. "5 0 %" reads the leading 5,
    // clamped to 1, and "0.5.5 %" stops at 0.5.
    const Case cases[] = {
        { "50 %", 0.5f },   { "50%", 0.5f },     { "  50 %  ", 0.5f }, { "50   %", 0.5f },
        { "0 %", 0.0f },    { "100 %", 1.0f },   { "15 %", 0.15f },    { "+38%", 0.38f },
        { "12.0 %", 0.12f }, { "7. %", 0.07f },   { "150 %", 1.0f },   { "-20 %", 0.0f },
        // A bare number is a plain value, as the framework reads it.
        { "0.5", 0.5f },    { "0.15", 0.15f },   { "50", 1.0f },       { "1", 1.0f },
        { "-3", 0.0f },
        // Anything else is read the framework's way: the number at the start.
        { "%", 0.0f },      { "abc %", 0.0f },   { "5 0 %", 1.0f },    { "50 % more", 1.0f },
        { "1e2 %", 1.0f },  { "0.5.5 %", 0.5f }, { "", 0.0f },
    };

    for (const char* id : percentParameterIDs)
    {
        auto& param = test::parameter(*h, id);
        for (const auto& c : cases)
            EXPECT_FLOAT_EQ(typed(param, c.text), c.plain) << id << " [" << c.text << "]";
    }

    // Other parameters keep the framework's reading, a percent sign or not.
    EXPECT_NEAR(typed(test::parameter(*h, "tone"), "50 %"), 1.0f, 1e-6f);
    EXPECT_NEAR(typed(test::parameter(*h, "a4"), "440 %"), 440.0f, 1e-3f);
}

TEST(ParameterLayout, EveryShownPercentReadsBackAsShown)
{
    ProcessorHarness h;
    for (const char* id : percentParameterIDs)
    {
        auto& param = test::parameter(*h, id);
        // Each target is snapped by the parameter, so the stored value, not the target, is what
        // the text must reproduce.
        for (const float target : { 0.0f, 0.01f, 0.07f, 0.15f, 0.29f, 0.5f, 0.57f, 0.83f, 0.99f, 1.0f })
        {
            param.setValueNotifyingHost(param.convertTo0to1(target));
            const float shown = param.getValue();
            const auto text = param.getCurrentValueAsText();

            // Moves the value away first so that the final assignment has to come from the text; 0
            // is used when the shown value is itself 0.5.
            param.setValueNotifyingHost(0.5f == shown ? 0.0f : 0.5f);
            param.setValueNotifyingHost(param.getValueForText(text));
            // Exact equality: the text must lead back to the identical stored float, not merely a
            // close one.
            EXPECT_EQ(param.getValue(), shown) << id << " " << text;
        }
    }
}

} // namespace
} // namespace vorlith
