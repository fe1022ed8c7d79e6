/*
 * Hosts the processor's editor as a child pinned at the origin and keeps this component the same
 * logical size as the editor. Sizes to and from the host are converted between physical and
 * logical pixels with the platform scale. A host-requested size goes through setPhysicalSize,
 * which raises resizingFromHost so that childBoundsChanged does not report it back. A size change
 * the editor makes by itself reaches childBoundsChanged and goes to the owner's callback in
 * physical pixels.
 */
#include "ClapEditorWindow.h"

#include <cmath>

namespace vorlith
{

ClapEditorWindow::ClapEditorWindow(std::unique_ptr<juce::AudioProcessorEditor> e, std::function<void(int, int)> onResized)
    : editor(std::move(e)), onEditorResized(std::move(onResized))
{
    setOpaque(true);
    addAndMakeVisible(*editor);
    // With the editor at the origin, the window's bounds and the editor's bounds are the same
    // rectangle, which every size conversion below relies on.
    editor->setTopLeftPosition(0, 0);
    setSize(editor->getWidth(), editor->getHeight());
}

ClapEditorWindow::~ClapEditorWindow()
{
    // The editor goes first: its destructor tells the processor, which must
    // not find it still inside a window.
    removeChildComponent(editor.get());
    editor.reset();
}

double ClapEditorWindow::physicalScale() const
{
    // Once the window has a native peer its scale wins; before that the primary display's scale is
    // used, and 1.0 when there is no display at all.
    if (auto* peer = getPeer())
        return peer->getPlatformScaleFactor();

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->scale;

    return 1.0;
}

juce::Rectangle<int> ClapEditorWindow::physicalSize() const
{
    const double scale = physicalScale();
    // Example: a 800x600 logical window at scale 1.5 reports 1200x900.
    return { static_cast<int>(std::lround(getWidth() * scale)), static_cast<int>(std::lround(getHeight() * scale)) };
}

juce::Rectangle<int> ClapEditorWindow::constrainPhysical(int width, int height) const
{
    const double scale = physicalScale();
    // The request is taken to logical pixels, constrained there, and brought back, so 1000x700 at
    // scale 1.25 is checked as 800x560.
    juce::Rectangle<int> bounds(0, 0, static_cast<int>(std::lround(width / scale)),
                                static_cast<int>(std::lround(height / scale)));

    if (! editor->isResizable())
        bounds = editor->getLocalBounds();
    else if (auto* constrainer = editor->getConstrainer())
        constrainer->checkBounds(bounds, editor->getBounds(), { 0, 0, 0x3FFFFFFF, 0x3FFFFFFF }, false, false, true, true);

    // Rounding both ways can leave the answer a pixel off the request even when the editor accepts
    // it unchanged.
    return { static_cast<int>(std::lround(bounds.getWidth() * scale)),
             static_cast<int>(std::lround(bounds.getHeight() * scale)) };
}

void ClapEditorWindow::setPhysicalSize(int width, int height)
{
    const auto physical = constrainPhysical(width, height);
    const double scale = physicalScale();

    // Restored to false when the scope ends, after the editor's resize has already passed through
    // childBoundsChanged.
    const juce::ScopedValueSetter<bool> fromHost(resizingFromHost, true);
    editor->setSize(static_cast<int>(std::lround(physical.getWidth() / scale)),
                    static_cast<int>(std::lround(physical.getHeight() / scale)));
    // Read back from the editor, since its own constrainer may still have changed what it was
    // given.
    setSize(editor->getWidth(), editor->getHeight());
}

void ClapEditorWindow::resized()
{
    editor->setTopLeftPosition(0, 0);
}

void ClapEditorWindow::childBoundsChanged(juce::Component* child)
{
    // Host-requested sizes are already known to the host, so they must not be sent back as a
    // resize request.
    if (child != editor.get() || resizingFromHost)
        return;

    // The editor resized itself (its own corner, or its content changed
    // height): the window follows, and so should the host's.
    setSize(editor->getWidth(), editor->getHeight());
    if (onEditorResized)
    {
        const auto physical = physicalSize();
        onEditorResized(physical.getWidth(), physical.getHeight());
    }
}

void ClapEditorWindow::paint(juce::Graphics& g)
{
    // Painting the whole area is required because the component declared itself opaque.
    g.fillAll(juce::Colours::black);
}

} // namespace vorlith
