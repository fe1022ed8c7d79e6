#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace vorlith
{

// The framework's message machinery for the CLAP module: one per module,
// shared by every instance and kept alive while any instance exists.
//
// A CLAP host makes all of its main-thread calls on one thread of its own, so
// that thread becomes the framework's message thread: the processor, its
// parameter tree, its timers and the editor all live there. The framework's
// queued messages, timers and window-system events are then dispatched from
// the host's timer callback, which also arrives on that thread. A host that
// offers no timer leaves the module with a thread of its own that dispatches
// them instead; such a host gets no editor, since the editor would then live
// on a thread that is not the host's.
class ClapMessageLoop
{
public:
    // Main thread. Returns the module's loop, creating it (and initialising
    // the framework) for the first instance.
    static std::shared_ptr<ClapMessageLoop> acquire();

    ~ClapMessageLoop();

    // Main thread: handles every message, timer and window event that is due,
    // then returns. Does nothing while the module's own thread dispatches, and
    // nothing when re-entered from a message it is handling.
    void dispatchPending();

    // Main thread: hands the dispatching to a thread of the module's own, for
    // a host without timers. Stays so until the last instance is gone.
    void useOwnThread();

    bool isHostDriven() const noexcept;

    ClapMessageLoop(const ClapMessageLoop&) = delete;
    ClapMessageLoop& operator=(const ClapMessageLoop&) = delete;

private:
    ClapMessageLoop();

    class DispatchThread;

    juce::ScopedJuceInitialiser_GUI framework;
    std::unique_ptr<DispatchThread> ownThread;
    bool dispatching = false;
};

} // namespace vorlith
