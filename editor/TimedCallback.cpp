/*
 * Runs the stored function on each tick, and stops the timer on destruction.
 */
#include "TimedCallback.h"

namespace vorlith
{

TimedCallback::TimedCallback(std::function<void()> callbackIn) : callback(std::move(callbackIn)) {}

TimedCallback::~TimedCallback()
{
    stopTimer();
}

void TimedCallback::timerCallback()
{
    if (callback)
        callback();
}

} // namespace vorlith
