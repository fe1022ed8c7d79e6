#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlith {

// One channel message of a standard MIDI file, placed in time.
struct MidiEvent {
    double seconds = 0.0;      // from the start of the file
    std::uint8_t status = 0;   // channel message status byte, 0x80-0xEF
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

// The channel messages of a standard MIDI file (format 0 or 1), all tracks
// merged in time order. Tempo changes from any track shape the timing; other
// meta events and system-exclusive messages are skipped.
struct MidiFile {
    std::vector<MidiEvent> events;

    // Reads `bytes`; false when the file is not a usable format 0 or 1 file,
    // with the reason in `error`. A track that ends early keeps the events
    // read so far.
    bool parse(const std::vector<std::uint8_t>& bytes, std::string& error);
};

} // namespace vorlith
