#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace vorlith
{

// Copies text into one of the host's fixed character fields as UTF-8 with
// its zero byte, cut at a character boundary so that the host never sees
// half a multi-byte sequence. Returns false when there is no room at all.
inline bool copyUtf8(char* destination, std::size_t capacity, const juce::String& text)
{
    if (destination == nullptr || capacity == 0)
        return false;

    const char* utf8 = text.toRawUTF8();
    const std::size_t size = std::strlen(utf8);
    std::size_t length = std::min(size, capacity - 1);
    while (length > 0 && length < size && (static_cast<unsigned char>(utf8[length]) & 0xC0u) == 0x80u)
        --length;

    std::memcpy(destination, utf8, length);
    destination[length] = '\0';
    return true;
}

} // namespace vorlith
