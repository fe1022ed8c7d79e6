#pragma once

// Shared fixtures of the editor tests: a processor with a throw-away data
// folder, access to the editor's private parts, the message loop, and real
// mouse events delivered through a window's peer.

#include "EditorContent.h"
#include "Faces.h"
#include "RangeKeyboard.h"
#include "SettingsPage.h"
#include "VorlithEsrajEditor.h"
#include "ProcessorHarness.h"
#include "VorlithEsrajProcessor.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <map>
#include <memory>

namespace vorlith
{

struct EditorTestAccess
{
    static EditorContent& content(VorlithEsrajEditor& e) { return e.content; }
    static const std::shared_ptr<gui::Faces>& heldFaces(VorlithEsrajEditor& e) { return *e.sharedFaces; }

    static std::vector<std::unique_ptr<MainKnob>>& knobs(EditorContent& c) { return c.knobs; }
    static juce::Slider& bowing(EditorContent& c) { return c.bowing; }
    static juce::TextButton& prevButton(EditorContent& c) { return c.prevButton; }
    static juce::TextButton& nextButton(EditorContent& c) { return c.nextButton; }
    static juce::TextButton& settingsButton(EditorContent& c) { return c.settingsButton; }
    static juce::TextButton& keyboardButton(EditorContent& c) { return c.keyboardButton; }
    static juce::Label& presetName(EditorContent& c) { return c.presetName; }
    static SettingsPage& settings(EditorContent& c) { return c.settings; }
    static RangeKeyboard& keyboard(EditorContent& c) { return c.keyboard; }
    static juce::MidiKeyboardState& keyboardState(EditorContent& c) { return c.keyboardState; }
    static juce::Image& background(EditorContent& c) { return c.background; }

    static std::vector<std::unique_ptr<SettingsKnob>>& knobs(SettingsPage& p) { return p.knobs; }
    static std::vector<std::unique_ptr<ChoiceControl>>& choices(SettingsPage& p) { return p.choices; }

    static const bool* playable(RangeKeyboard& k) { return k.playable; }
    static const bool* tonic(RangeKeyboard& k) { return k.tonic; }
    static int lastNoteChangeCount(RangeKeyboard& k) { return k.lastNoteChangeCount; }
    static TimedCallback& poll(RangeKeyboard& k) { return k.poll; }
};

namespace test
{

// The framework installs its forgiving X error handler only in a standalone
// application; inside a plug-in the host's handler serves. Without a window
// manager (a bare Xvfb) some window properties name atoms that do not exist,
// and Xlib's default handler would end the test program. Stand in for the
// host here, before any window is made.
inline int ignoreXError(void*, void*)
{
    return 0;
}

inline bool tolerateXErrors()
{
    if (void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto* setHandler = reinterpret_cast<void* (*)(int (*)(void*, void*))>(dlsym(x11, "XSetErrorHandler")))
        {
            setHandler(ignoreXError);
            return true;
        }
    return false;
}

inline const bool xErrorsTolerated = tolerateXErrors();

// Runs the message loop for about `ms` milliseconds.
inline void pump(int ms = 20)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(ms);
    while (juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
}

// Counts change-gesture begins and ends per parameter ID.
class GestureCounter : private juce::AudioProcessorParameter::Listener
{
public:
    explicit GestureCounter(VorlithEsrajProcessor& p) : proc(p)
    {
        for (auto* param : proc.getParameters())
            param->addListener(this);
    }
    ~GestureCounter() override
    {
        for (auto* param : proc.getParameters())
            param->removeListener(this);
    }

    int begins(const juce::String& id) const { return lookup(beginCounts, id); }
    int ends(const juce::String& id) const { return lookup(endCounts, id); }
    int totalEnds() const
    {
        int total = 0;
        for (auto& [id, n] : endCounts)
            total += n;
        return total;
    }
    void clear()
    {
        beginCounts.clear();
        endCounts.clear();
    }

private:
    static int lookup(const std::map<juce::String, int>& counts, const juce::String& id)
    {
        auto it = counts.find(id);
        return it == counts.end() ? 0 : it->second;
    }

    juce::String idOf(int index) const
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(proc.getParameters()[index]);
        return ranged != nullptr ? ranged->getParameterID() : juce::String();
    }

    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int index, bool starting) override
    {
        ++(starting ? beginCounts : endCounts)[idOf(index)];
    }

    VorlithEsrajProcessor& proc;
    std::map<juce::String, int> beginCounts;
    std::map<juce::String, int> endCounts;
};

// Real mouse input: events go through a top-level component's peer, so the
// framework's own mouse handling (focus, drags, double-clicks) runs.
class Mouse
{
public:
    explicit Mouse(juce::Component& topLevel) : top(topLevel) {}

    juce::Point<float> centreOf(juce::Component& c) const
    {
        return top.getLocalPoint(&c, c.getLocalBounds().toFloat().getCentre());
    }

    void move(juce::Point<float> p) { send(p, juce::ModifierKeys()); }
    void down(juce::Point<float> p) { send(p, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)); }
    void drag(juce::Point<float> p) { send(p, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)); }
    void up(juce::Point<float> p) { send(p, juce::ModifierKeys()); }

    void click(juce::Point<float> p)
    {
        move(p);
        down(p);
        up(p);
    }
    void click(juce::Component& c) { click(centreOf(c)); }

    // Lets enough time pass that the next click is not taken for the second
    // half of a double-click.
    void pause() { time += 1000; }

    void doubleClick(juce::Point<float> p)
    {
        click(p);
        click(p);
    }
    void doubleClick(juce::Component& c) { doubleClick(centreOf(c)); }

    // Mouse-up outside any window we own ends a drag whose window has gone, so
    // that the next test starts with the button released.
    static void releaseEverywhere()
    {
        juce::Component scratch;
        scratch.setBounds(0, 0, 10, 10);
        scratch.addToDesktop(0);
        scratch.setVisible(true);
        Mouse m(scratch);
        m.up({ 5.0f, 5.0f });
        scratch.removeFromDesktop();
    }

private:
    void send(juce::Point<float> p, juce::ModifierKeys mods)
    {
        auto* peer = top.getPeer();
        ASSERT_NE(peer, nullptr);
        time += 30;
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, p, mods,
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               time);
    }

    juce::Component& top;
    static inline juce::int64 time = 1000000;
};

} // namespace test
} // namespace vorlith
