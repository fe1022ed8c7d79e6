/*
 * Sizes the power-of-two ring; resize restarts the write position and clear keeps it.
 */
#include "WaveguideDelay.h"

#include <algorithm>

namespace vorlith {

void WaveguideDelay::resize(std::int32_t size)
{
    buffer.assign(static_cast<std::size_t>(size), 0.0f);
    mask = size - 1;
    writePos = 0;
}

void WaveguideDelay::clear() noexcept
{
    std::fill(buffer.begin(), buffer.end(), 0.0f);
}

} // namespace vorlith
