#pragma once

#include <juce_events/juce_events.h>

namespace juce
{
// The framework's own step of its Linux event loop (juce_events).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace vorlith::test
{

// Handles the framework's messages, timers and window events on this (the
// message) thread for the given time, as an application's event loop would.
inline void pumpMessages(int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
}

// Handles whatever is due right now, until nothing is. Before a hosted
// editor goes: the framework's embedding posts calls to itself while it
// handles window events, and those must not outlive it.
inline void drainMessages()
{
    for (int i = 0; i < 10000; ++i)
        if (! juce::dispatchNextMessageOnSystemQueue(true))
            break;
}

} // namespace vorlith::test
