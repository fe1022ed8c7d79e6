#include "ClapMessageLoop.h"

#include <mutex>

#if JUCE_LINUX || JUCE_BSD
namespace juce
{
// The framework's own step of its Linux event loop (juce_events): handles
// what is due on the message queue and the registered file descriptors and
// returns false when nothing was. It must never run on two threads at once.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce
#endif

namespace vorlith
{

namespace
{
// The module's one loop. Instances hold it through shared pointers; the weak
// pointer lets the last one take the framework down with it. Only the host's
// main thread creates and releases instances, the mutex only guards against
// hosts that do not keep to that.
std::mutex loopMutex;
std::weak_ptr<ClapMessageLoop> currentLoop;

// Drains everything that is due, with a bound so that a message that keeps
// posting itself cannot hold the host's thread forever.
void dispatchDueMessages()
{
#if JUCE_LINUX || JUCE_BSD
    for (int i = 0; i < 1000; ++i)
        if (! juce::dispatchNextMessageOnSystemQueue(true))
            break;
#endif
}
} // namespace

class ClapMessageLoop::DispatchThread final : public juce::Thread
{
public:
    DispatchThread() : juce::Thread("Ostrevan Esraj message thread")
    {
        startThread();
        started.wait(10000);
    }

    ~DispatchThread() override
    {
        signalThreadShouldExit();
        stopThread(-1);
    }

    void run() override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        started.signal();

        while (! threadShouldExit())
        {
#if JUCE_LINUX || JUCE_BSD
            if (! juce::dispatchNextMessageOnSystemQueue(true))
                juce::Thread::sleep(1);
#endif
        }
    }

private:
    juce::WaitableEvent started;
};

std::shared_ptr<ClapMessageLoop> ClapMessageLoop::acquire()
{
    const std::lock_guard<std::mutex> lock(loopMutex);

    if (auto loop = currentLoop.lock())
    {
        if (loop->isHostDriven())
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        return loop;
    }

    std::shared_ptr<ClapMessageLoop> loop(new ClapMessageLoop());
    currentLoop = loop;
    return loop;
}

ClapMessageLoop::ClapMessageLoop()
{
    // The framework is initialised by the member above; whichever thread
    // creates the first instance is the host's main thread.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

ClapMessageLoop::~ClapMessageLoop()
{
    if (ownThread != nullptr)
    {
        ownThread.reset();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }
}

void ClapMessageLoop::dispatchPending()
{
    if (ownThread != nullptr || dispatching)
        return;

    dispatching = true;
    dispatchDueMessages();
    dispatching = false;
}

void ClapMessageLoop::useOwnThread()
{
#if JUCE_LINUX || JUCE_BSD
    if (ownThread == nullptr)
        ownThread = std::make_unique<DispatchThread>();
#endif
    // Elsewhere the host's main thread runs the system's message loop, which
    // dispatches the framework's messages by itself.
}

bool ClapMessageLoop::isHostDriven() const noexcept
{
    return ownThread == nullptr;
}

} // namespace vorlith
