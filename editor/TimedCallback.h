#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace vorlith
{

// A timer that calls a function: the framework version we build against has
// no such class of its own. The timer stops when the object is destroyed.
class TimedCallback final : public juce::Timer
{
public:
    explicit TimedCallback(std::function<void()> callbackIn);
    ~TimedCallback() override;

    std::function<void()> callback;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE(TimedCallback)
};

} // namespace vorlith
