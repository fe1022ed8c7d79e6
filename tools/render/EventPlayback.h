#pragma once

#include "EsrajEngine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlith {

// Renders the samples [start, stop) of a performance into left and right,
// each event at its own sample, as a host's block with sample-accurate MIDI:
// the engine renders up to the event, the event is handled, the engine renders
// on. Events are in time order, each with its time in `seconds`; `next` is the
// first event not yet handled and moves past those handled here.
template <typename Event, typename Handle>
void renderWithEvents(EsrajEngine& engine, float* left, float* right, std::int64_t start, std::int64_t stop,
                      const std::vector<Event>& events, std::size_t& next, double rate, Handle&& handle)
{
    std::int64_t pos = start;
    while (next < events.size()) {
        const std::int64_t at = std::max<std::int64_t>(std::llround(events[next].seconds * rate), 0);
        if (at >= stop)
            break;
        if (at > pos) {
            engine.renderBlock(left + pos, right + pos, static_cast<int>(at - pos));
            pos = at;
        }
        handle(engine, events[next++]);
    }
    if (stop > pos)
        engine.renderBlock(left + pos, right + pos, static_cast<int>(stop - pos));
}

} // namespace vorlith
