// The shared typefaces: one set while any editor is open, none while none is,
// and fonts that stay usable after the set that made them has gone.

#include "EditorTestSupport.h"

#include <thread>

namespace vorlith
{
namespace
{

using A = EditorTestAccess;

TEST(SharedFaces, OneSetWhileEditorsAreOpenReleasedAfterTheLast)
{
    ASSERT_EQ(gui::faces().use_count(), 1) << "something holds a set while no editor is open";

    test::ProcessorHarness procA;
    test::ProcessorHarness procB;
    auto first = std::make_unique<VorlithEsrajEditor>(*procA);
    auto second = std::make_unique<VorlithEsrajEditor>(*procB);

    const auto& set = A::heldFaces(*first);
    EXPECT_EQ(set.get(), A::heldFaces(*second).get());
    EXPECT_EQ(set.get(), gui::faces().get());

    // Fonts of one face share its typeface while the set lives.
    const auto a = gui::font(12.0f, 1).getTypefacePtr();
    const auto b = gui::font(30.0f, 1).getTypefacePtr();
    EXPECT_EQ(a.get(), b.get());
    EXPECT_NE(gui::font(12.0f, 0).getTypefacePtr().get(), a.get());

    std::weak_ptr<gui::Faces> watch = set;
    first.reset();
    EXPECT_FALSE(watch.expired()) << "the second editor still holds the set";
    second.reset();
    EXPECT_TRUE(watch.expired()) << "the last editor's close releases the set";

    // The next editor gets a newly made set.
    VorlithEsrajEditor third(*procA);
    EXPECT_FALSE(watch.lock());
    EXPECT_NE(A::heldFaces(third), nullptr);
    EXPECT_EQ(A::heldFaces(third).get(), gui::faces().get());
}

TEST(SharedFaces, FontWithoutEditorMakesAndReleasesASet)
{
    std::weak_ptr<gui::Faces> before = gui::faces();
    EXPECT_TRUE(before.expired());

    const auto f = gui::font(17.0f, 2);
    EXPECT_FLOAT_EQ(f.getHeight(), 17.0f);
    ASSERT_NE(f.getTypefacePtr(), nullptr);
    EXPECT_EQ(f.getTypefaceName(), "Inter");
    EXPECT_EQ(f.getTypefaceStyle(), "SemiBold");
    EXPECT_GT(f.getStringWidthFloat("Tarab"), 10.0f);

    // No set outlives the call, yet the font keeps its typeface.
    EXPECT_EQ(gui::faces().use_count(), 1);
    EXPECT_EQ(f.getTypefacePtr()->getReferenceCount(), 2) << "the font and our local pointer";
    juce::Image img(juce::Image::ARGB, 60, 30, true);
    juce::Graphics g(img);
    g.setColour(juce::Colours::white);
    g.setFont(f);
    g.drawText("Sa", 0, 0, 60, 30, juce::Justification::centred, false);
    bool inked = false;
    for (int y = 0; y < 30 && !inked; ++y)
        for (int x = 0; x < 60 && !inked; ++x)
            inked = img.getPixelAt(x, y).getAlpha() > 0;
    EXPECT_TRUE(inked);
}

TEST(SharedFaces, EachFaceIsTheEmbeddedInterWeight)
{
    const char* styles[] = { "Light", "Regular", "SemiBold", "Bold" };
    const auto hold = gui::faces();
    for (int i = 0; i < 4; ++i)
    {
        const auto f = gui::font(14.0f, i);
        EXPECT_EQ(f.getTypefaceName(), "Inter") << i;
        EXPECT_EQ(f.getTypefaceStyle(), styles[i]) << i;
        EXPECT_FLOAT_EQ(f.getHeight(), 14.0f);
    }
    // Heavier faces set the same text wider.
    EXPECT_LT(gui::font(20.0f, 0).getStringWidthFloat("ESRAJ"), gui::font(20.0f, 3).getStringWidthFloat("ESRAJ"));
}

TEST(SharedFaces, ConcurrentFirstCallsShareOneSet)
{
    for (int round = 0; round < 20; ++round)
    {
        std::shared_ptr<gui::Faces> a, b;
        std::thread t1([&] { a = gui::faces(); });
        std::thread t2([&] { b = gui::faces(); });
        t1.join();
        t2.join();
        EXPECT_EQ(a.get(), b.get());
    }
}

} // namespace
} // namespace vorlith
