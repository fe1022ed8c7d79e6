// Opening and closing the editor many times must leave nothing behind: no
// components, no typefaces, no memory.

#include "EditorTestSupport.h"

#include <malloc.h>

namespace vorlith
{
namespace
{

using A = EditorTestAccess;

size_t heapInUse()
{
    return mallinfo2().uordblks;
}

// The software renderer keeps recently drawn glyphs, and with them their
// typefaces, in a cache of bounded size; empty it so that whatever still
// holds a typeface afterwards is ours.
void dropFrameworkGlyphCache()
{
    juce::RenderingHelpers::SoftwareRendererSavedState::clearGlyphCache();
}

// One open-paint-close cycle, as a host does it. Returns a reference to one
// of the cycle's typefaces, taken while the editor was open.
juce::Typeface::Ptr openPaintClose(VorlithEsrajProcessor& proc, std::weak_ptr<gui::Faces>& lastSet)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor(proc.createEditorIfNeeded());
    auto* ours = dynamic_cast<VorlithEsrajEditor*>(editor.get());
    EXPECT_NE(ours, nullptr);
    lastSet = A::heldFaces(*ours);
    auto typeface = gui::font(13.0f, 1).getTypefacePtr();
    A::content(*ours).showSettings(true);
    juce::ignoreUnused(editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f));
    A::content(*ours).showSettings(false);
    juce::ignoreUnused(editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f));
    editor.reset();
    dropFrameworkGlyphCache();
    return typeface;
}

TEST(EditorLeak, FiftyOpenCloseCyclesLeaveNothingBehind)
{
    test::ProcessorHarness proc;
    proc->uiScale = 0.75f;
    std::weak_ptr<gui::Faces> lastSet;
    test::pump(50); // lets windows of earlier tests (menus) go
    const int desktopBefore = juce::Desktop::getInstance().getNumComponents();

    // Warm the framework's own caches (image cache, look colours, fonts).
    for (int i = 0; i < 5; ++i)
        openPaintClose(*proc, lastSet);
    test::pump(20);
    const auto before = heapInUse();

    for (int i = 0; i < 50; ++i)
    {
        const auto typeface = openPaintClose(*proc, lastSet);
        ASSERT_TRUE(lastSet.expired()) << "the set of typefaces outlived editor " << i;
        ASSERT_EQ(typeface->getReferenceCount(), 1) << "something else still holds a typeface of editor " << i;
        ASSERT_FALSE(static_cast<bool>(proc->onPresetChanged));
        ASSERT_EQ(proc->getActiveEditor(), nullptr);
    }
    test::pump(20);
    const auto after = heapInUse();

    EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), desktopBefore);
    // One editor left alive holds far more than this (its typefaces alone
    // copy over a megabyte of font data); the framework's own bookkeeping
    // moves by a few kilobytes.
    const auto growth = after > before ? after - before : 0;
    EXPECT_LT(growth, 64u * 1024u) << "heap grew by " << growth << " bytes over 50 editors";
}

} // namespace
} // namespace vorlith
