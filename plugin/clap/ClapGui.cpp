/*
 * Implements the CLAP gui extension for ClapPlugin: a static table of lambdas forwards each host
 * call to its instance through from(), and every member checks the thread and the editor's
 * presence before acting. The editor is only embedded, in the one native window API this build
 * knows (Win32, X11, or none). The host creates the ClapEditorWindow around the processor's
 * editor, gives it a parent, then reads and sets its size in physical pixels through the window's
 * conversion methods, and destroys it last. Size changes the editor makes itself come back through
 * editorResizedItself as a resize request to the host.
 */
#include "ClapPlugin.h"

#include "ClapEditorWindow.h"
#include "ClapMessageLoop.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vorlith
{

namespace
{
// The one window system this build can embed into.
#if JUCE_WINDOWS
constexpr const char* nativeWindowApi = clap::windowApiWin32;
#elif JUCE_LINUX || JUCE_BSD
constexpr const char* nativeWindowApi = clap::windowApiX11;
#else
// With no native API, every api check fails and no editor can be created.
constexpr const char* nativeWindowApi = nullptr;
#endif

bool isNativeApi(const char* api)
{
    // Null on either side means unsupported, so strcmp never sees a null pointer.
    return api != nullptr && nativeWindowApi != nullptr && std::strcmp(api, nativeWindowApi) == 0;
}
} // namespace

// The entries are in the order of the host's function table; each lambda only turns the plugin
// pointer back into the instance.
const clap::PluginGui ClapPlugin::guiExtension {
    [](const clap::Plugin* p, const char* api, bool floating) { return from(p)->guiIsApiSupported(api, floating); },
    [](const clap::Plugin* p, const char** api, bool* floating) { return from(p)->guiGetPreferredApi(api, floating); },
    [](const clap::Plugin* p, const char* api, bool floating) { return from(p)->guiCreate(api, floating); },
    [](const clap::Plugin* p) { from(p)->guiDestroy(); },
    [](const clap::Plugin* p, double scale) { return from(p)->guiSetScale(scale); },
    [](const clap::Plugin* p, std::uint32_t* w, std::uint32_t* h) { return from(p)->guiGetSize(w, h); },
    [](const clap::Plugin* p) { return from(p)->guiCanResize(); },
    [](const clap::Plugin* p, clap::GuiResizeHints* hints) { return from(p)->guiGetResizeHints(hints); },
    [](const clap::Plugin* p, std::uint32_t* w, std::uint32_t* h) { return from(p)->guiAdjustSize(w, h); },
    [](const clap::Plugin* p, std::uint32_t w, std::uint32_t h) { return from(p)->guiSetSize(w, h); },
    [](const clap::Plugin* p, const clap::Window* window) { return from(p)->guiSetParent(window); },
    [](const clap::Plugin* p, const clap::Window* window) { return from(p)->guiSetTransient(window); },
    [](const clap::Plugin* p, const char* title) { from(p)->guiSuggestTitle(title); },
    [](const clap::Plugin* p) { return from(p)->guiShow(); },
    [](const clap::Plugin* p) { return from(p)->guiHide(); },
};

bool ClapPlugin::guiIsApiSupported(const char* api, bool isFloating) const
{
    // Embedded only: the editor lives inside the host's window.
    return isMainThread() && ! isFloating && isNativeApi(api) && processor->hasEditor();
}

bool ClapPlugin::guiGetPreferredApi(const char** api, bool* isFloating) const
{
    if (! isMainThread() || api == nullptr || isFloating == nullptr || nativeWindowApi == nullptr)
        return false;

    *api = nativeWindowApi;
    *isFloating = false;
    return true;
}

// Refusing a second create keeps one editor per instance; a loop run by the module's own thread
// would put the editor on a thread that is not the host's.
bool ClapPlugin::guiCreate(const char* api, bool isFloating)
{
    // The editor must live on the framework's message thread, which is the
    // host's main thread only while the host's timer drives the loop.
    if (! guiIsApiSupported(api, isFloating) || editorWindow != nullptr || ! messageLoop->isHostDriven())
        return false;

    // Ownership of the editor passes to this code and from here to the window.
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditorIfNeeded());
    if (editor == nullptr)
        return false;

    // The window is held in a member, so the captured this lives as long as the callback can be
    // called.
    editorWindow = std::make_unique<ClapEditorWindow>(std::move(editor), [this](int width, int height) {
        editorResizedItself(width, height);
    });
    return true;
}

void ClapPlugin::guiDestroy()
{
    if (! isMainThread() || editorWindow == nullptr)
        return;

    // Hidden and detached from the host's native window before destruction, so the editor's
    // teardown never touches a parent the host may be about to drop.
    editorWindow->setVisible(false);
    editorWindow->removeFromDesktop();
    editorWindow.reset();
}

// Declining tells the host the plugin takes no scale from it.
bool ClapPlugin::guiSetScale(double)
{
    // The framework reads the display's scale from the system itself.
    return false;
}

bool ClapPlugin::guiGetSize(std::uint32_t* width, std::uint32_t* height) const
{
    if (! isMainThread() || editorWindow == nullptr || width == nullptr || height == nullptr)
        return false;

    const auto size = editorWindow->physicalSize();
    *width = static_cast<std::uint32_t>(size.getWidth());
    *height = static_cast<std::uint32_t>(size.getHeight());
    return true;
}

bool ClapPlugin::guiCanResize() const
{
    return isMainThread() && editorWindow != nullptr && editorWindow->getEditor().isResizable();
}

bool ClapPlugin::guiGetResizeHints(clap::GuiResizeHints* hints) const
{
    if (! isMainThread() || editorWindow == nullptr || hints == nullptr)
        return false;

    auto& editor = editorWindow->getEditor();
    const bool resizable = editor.isResizable();

    *hints = {};
    hints->canResizeHorizontally = resizable;
    hints->canResizeVertically = resizable;

    // Only an editor constrainer with a fixed aspect ratio makes the host keep proportions.
    if (auto* constrainer = editor.getConstrainer(); resizable && constrainer != nullptr
                                                           && constrainer->getFixedAspectRatio() > 0.0)
    {
        // The ratio as the editor's current size: both are whole pixels.
        const auto size = editorWindow->physicalSize();
        // A zero side would make a ratio of nothing, so proportions are kept only for a non-empty
        // size; an 800x400 editor gives a ratio of 800:400.
        hints->preserveAspectRatio = size.getWidth() > 0 && size.getHeight() > 0;
        hints->aspectRatioWidth = static_cast<std::uint32_t>(size.getWidth());
        hints->aspectRatioHeight = static_cast<std::uint32_t>(size.getHeight());
    }
    return true;
}

bool ClapPlugin::guiAdjustSize(std::uint32_t* width, std::uint32_t* height) const
{
    if (! isMainThread() || editorWindow == nullptr || width == nullptr || height == nullptr)
        return false;

    // Host sizes are unsigned; clamping to the constrainer's own limit keeps the conversion to int
    // non-negative.
    const auto adjusted = editorWindow->constrainPhysical(static_cast<int>(std::min<std::uint32_t>(*width, 0x3FFFFFFF)),
                                                          static_cast<int>(std::min<std::uint32_t>(*height, 0x3FFFFFFF)));
    *width = static_cast<std::uint32_t>(adjusted.getWidth());
    *height = static_cast<std::uint32_t>(adjusted.getHeight());
    return true;
}

bool ClapPlugin::guiSetSize(std::uint32_t width, std::uint32_t height)
{
    // A non-resizable editor refuses outright instead of silently keeping its size.
    if (! isMainThread() || editorWindow == nullptr || ! editorWindow->getEditor().isResizable())
        return false;

    editorWindow->setPhysicalSize(static_cast<int>(std::min<std::uint32_t>(width, 0x3FFFFFFF)),
                                  static_cast<int>(std::min<std::uint32_t>(height, 0x3FFFFFFF)));
    return true;
}

bool ClapPlugin::guiSetParent(const clap::Window* window)
{
    if (! isMainThread() || editorWindow == nullptr || window == nullptr || ! isNativeApi(window->api))
        return false;

#if JUCE_WINDOWS
    void* parent = window->win32;
#elif JUCE_LINUX || JUCE_BSD
    // An X11 window is an integer id, carried through the pointer-typed native handle that
    // addToDesktop takes.
    void* parent = reinterpret_cast<void*>(static_cast<std::uintptr_t>(window->x11));
#else
    void* parent = nullptr;
#endif
    if (parent == nullptr)
        return false;

    // A second parent replaces the first: the component is taken off the old native window before
    // it is added to the new one.
    if (editorWindow->isOnDesktop())
        editorWindow->removeFromDesktop();

    editorWindow->addToDesktop(0, parent);
    editorWindow->setVisible(true);
    return true;
}

bool ClapPlugin::guiSetTransient(const clap::Window*)
{
    // Only floating windows have a transient parent; this editor never floats.
    return false;
}

void ClapPlugin::guiSuggestTitle(const char*)
{
    // An embedded editor has no title of its own.
}

bool ClapPlugin::guiShow()
{
    if (! isMainThread() || editorWindow == nullptr)
        return false;

    editorWindow->setVisible(true);
    return true;
}

bool ClapPlugin::guiHide()
{
    if (! isMainThread() || editorWindow == nullptr)
        return false;

    editorWindow->setVisible(false);
    return true;
}

void ClapPlugin::editorResizedItself(int width, int height)
{
    // Sent only when the host gave a gui interface, and never for an empty size.
    if (hostGui != nullptr && width > 0 && height > 0)
        hostGui->requestResize(host, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
}

} // namespace vorlith
