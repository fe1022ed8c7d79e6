#include "ClapPlugin.h"

#include "VorlithEsrajProcessor.h"

#include <limits>

namespace vorlith
{

namespace
{
// A state larger than this is no state of ours; reading stops there rather
// than taking all the memory a broken stream would feed.
constexpr std::uint64_t largestState = 64u * 1024u * 1024u;
} // namespace

bool ClapPlugin::saveState(const clap::OutputStream* stream)
{
    if (! isMainThread() || stream == nullptr || stream->write == nullptr)
        return false;

    juce::MemoryBlock block;
    processor->getStateInformation(block);

    // The stream may take the block in pieces; a stream that reports an
    // error, or takes nothing at all, fails the save.
    const auto* data = static_cast<const std::uint8_t*>(block.getData());
    std::uint64_t written = 0;
    const std::uint64_t size = block.getSize();

    while (written < size)
    {
        const std::int64_t n = stream->write(stream, data + written, size - written);
        if (n <= 0 || static_cast<std::uint64_t>(n) > size - written)
            return false;
        written += static_cast<std::uint64_t>(n);
    }

    return true;
}

bool ClapPlugin::loadState(const clap::InputStream* stream)
{
    if (! isMainThread() || stream == nullptr || stream->read == nullptr)
        return false;

    // Read to the end of the stream, in whatever pieces it gives.
    juce::MemoryBlock block;
    std::uint8_t chunk[4096];

    for (;;)
    {
        const std::int64_t n = stream->read(stream, chunk, sizeof(chunk));
        if (n == 0)
            break;
        if (n < 0 || static_cast<std::uint64_t>(n) > sizeof(chunk))
            return false;
        if (block.getSize() + static_cast<std::uint64_t>(n) > largestState)
            return false;
        block.append(chunk, static_cast<std::size_t>(n));
    }

    if (block.getSize() == 0)
        return false;

    // A block the processor refuses leaves everything as it was, and the host
    // must hear of it: it can then tell its user that the project's settings
    // did not come back.
    bool applied = false;
    {
        // The host learns the loaded values by reading them again below, not
        // as changes one by one.
        const ScopedHostChange scope(*this);
        if (auto* instrument = dynamic_cast<VorlithEsrajProcessor*>(processor.get()))
            applied = instrument->applyState(block.getData(), static_cast<int>(block.getSize()));
    }

    if (! applied)
        return false;

    if (hostParams != nullptr)
        hostParams->rescan(host, clap::paramRescanValues | clap::paramRescanText);

    return true;
}

} // namespace vorlith
