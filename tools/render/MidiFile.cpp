/*
 * Parses a standard MIDI file into time-stamped channel messages. parse checks the header, walks
 * the chunks and hands each track chunk, cut to the bytes actually present, to readTrack, which
 * uses a ByteReader to decode delta times, running status, meta events and system-exclusive
 * messages. Events from every track go into one list with absolute ticks, and tempo meta events
 * from any track go into one shared tick-to-tempo map. After a stable sort by tick, ticks become
 * seconds, either at a fixed SMPTE frame rate or by walking the tempo map alongside the events.
 */
#include "MidiFile.h"

#include <algorithm>
#include <map>

namespace vorlith {

namespace {

// A bounds-checked reader over one chunk of the file.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}

    bool atEnd() const { return pos >= size; }
    // byte and peek return false at the end without moving, so every caller can stop on a
    // truncated track instead of reading past the chunk.
    bool byte(std::uint8_t& out)
    {
        if (pos >= size)
            return false;
        out = data[pos++];
        return true;
    }
    bool peek(std::uint8_t& out) const
    {
        if (pos >= size)
            return false;
        out = data[pos];
        return true;
    }
    // A variable-length quantity: seven bits a byte, at most four bytes.
    bool varLength(std::uint32_t& out)
    {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            std::uint8_t b;
            if (!byte(b))
                return false;
            // Seven-bit groups are read most significant first: bytes 0x81 0x00 give (1 << 7) | 0
            // = 128. A fourth byte that still has its continuation bit set makes the read fail.
            out = (out << 7) | (b & 0x7Fu);
            if ((b & 0x80u) == 0)
                return true;
        }
        return false;
    }
    bool skip(std::uint32_t count)
    {
        // Written as count > size - pos, which cannot wrap because pos never exceeds size, so a
        // huge length cannot overflow the check.
        if (count > size - pos)
            return false;
        pos += count;
        return true;
    }
    const std::uint8_t* here() const { return data + pos; }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
};

// Most significant byte first: bytes 0x07 0xA1 0x20 with bytes = 3 give 500000. The caller must
// make sure that many bytes exist.
std::uint32_t bigEndian(const std::uint8_t* p, int bytes)
{
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

struct TickEvent {
    std::uint64_t tick;
    std::size_t order; // keeps simultaneous events in file order
    MidiEvent event;
};

// Channel message data bytes per status kind.
int dataBytes(std::uint8_t status)
{
    const std::uint8_t kind = status & 0xF0u;
    // Program change (0xC0) and channel pressure (0xD0) carry one data byte; the other channel
    // kinds carry two.
    return (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
}

// Reads one track's events with absolute ticks; tempo changes go into `tempi`
// (tick -> microseconds per quarter note).
void readTrack(ByteReader track, std::vector<TickEvent>& out, std::map<std::uint64_t, std::uint32_t>& tempi)
{
    std::uint64_t tick = 0;
    // Holds the last channel status, with zero meaning none, so a data byte before any status ends
    // the track.
    std::uint8_t running = 0;
    while (!track.atEnd()) {
        std::uint32_t delta;
        if (!track.varLength(delta))
            return;
        // Ticks accumulate in 64 bits, so a long run of large deltas cannot wrap.
        tick += delta;
        std::uint8_t first;
        // Peeked rather than read, because under running status this byte is data1 and must still
        // be there for the channel-message path.
        if (!track.peek(first))
            return;
        if (first == 0xFF) {
            track.byte(first);
            std::uint8_t type;
            std::uint32_t length;
            if (!track.byte(type) || !track.varLength(length))
                return;
            // Set tempo: microseconds per quarter note, keyed by absolute tick. A later tempo at
            // the same tick, from this or another track, overwrites the earlier one.
            if (type == 0x51 && length == 3) {
                const std::uint8_t* p = track.here();
                if (!track.skip(3))
                    return;
                tempi[tick] = bigEndian(p, 3);
                continue;
            }
            // End of track stops reading, even if bytes remain in the chunk.
            if (type == 0x2F)
                return;
            if (!track.skip(length))
                return;
            continue;
        }
        if (first == 0xF0 || first == 0xF7) {
            track.byte(first);
            std::uint32_t length;
            if (!track.varLength(length) || !track.skip(length))
                return;
            running = 0; // system messages cancel running status
            continue;
        }
        std::uint8_t status = running;
        if (first & 0x80u) {
            track.byte(status);
            // running is left unchanged, and the loop moves on to the next delta time.
            if (status >= 0xF0) // stray system common or real-time byte
                continue;
            running = status;
        } else if (status == 0) {
            return; // data byte without a status: give up on this track
        }
        MidiEvent e;
        e.status = status;
        if (!track.byte(e.data1))
            return;
        if (dataBytes(status) == 2 && !track.byte(e.data2))
            return;
        // Masking keeps data within 0-127. For one-byte messages, data2 stays zero.
        e.data1 &= 0x7Fu;
        e.data2 &= 0x7Fu;
        out.push_back({ tick, out.size(), e });
    }
}

} // namespace

bool MidiFile::parse(const std::vector<std::uint8_t>& bytes, std::string& error)
{
    events.clear();
    // Needs at least 14 bytes: 'MThd', a four-byte length, and the 16-bit format, track count and
    // division. The track count is never read; chunks are walked until the bytes run out.
    if (bytes.size() < 14 || bytes[0] != 'M' || bytes[1] != 'T' || bytes[2] != 'h' || bytes[3] != 'd') {
        error = "not a standard MIDI file";
        return false;
    }
    const std::uint32_t headerLength = bigEndian(bytes.data() + 4, 4);
    const std::uint32_t format = bigEndian(bytes.data() + 8, 2);
    const std::uint32_t division = bigEndian(bytes.data() + 12, 2);
    if (format > 1) {
        error = "MIDI file format " + std::to_string(format) + " is not supported (only 0 and 1)";
        return false;
    }
    // The length check keeps the first chunk start inside the file; a zero division would make the
    // tick conversion divide by zero.
    if (headerLength < 6 || headerLength > bytes.size() - 8 || division == 0) {
        error = "damaged MIDI file header";
        return false;
    }

    std::vector<TickEvent> merged;
    std::map<std::uint64_t, std::uint32_t> tempi;
    std::size_t pos = 8 + static_cast<std::size_t>(headerLength);
    // Each chunk starts with an eight-byte header, a tag and a big-endian length. Chunks with
    // other tags are stepped over.
    while (bytes.size() - pos >= 8) {
        const std::uint32_t length = bigEndian(bytes.data() + pos + 4, 4);
        const bool isTrack = bytes[pos] == 'M' && bytes[pos + 1] == 'T' && bytes[pos + 2] == 'r' && bytes[pos + 3] == 'k';
        const std::size_t available = bytes.size() - pos - 8;
        // A truncated last track is still read up to the end of the file, and then the walk stops.
        const std::size_t usable = std::min<std::size_t>(length, available);
        if (isTrack)
            readTrack(ByteReader(bytes.data() + pos + 8, usable), merged, tempi);
        if (length > available)
            break;
        pos += 8 + static_cast<std::size_t>(length);
    }
    // Stable by tick, so events at equal ticks keep their arrival order: earlier tracks first, and
    // within a track, as read.
    std::stable_sort(merged.begin(), merged.end(), [](const TickEvent& a, const TickEvent& b) { return a.tick < b.tick; });

    // Ticks to seconds: either a fixed SMPTE rate or quarter notes under the
    // tempo map (120 beats per minute until the first tempo event).
    if (division & 0x8000u) {
        // The high byte is the negated frame rate as a signed byte (0xE7 is -25, so fps = 25), and
        // the low byte is ticks per frame. For example, 25 fps at 40 ticks per frame gives 1000
        // ticks per second.
        const int fps = -static_cast<int>(static_cast<std::int8_t>(division >> 8));
        const double frames = fps == 29 ? 29.97 : static_cast<double>(fps);
        const double ticksPerSecond = frames * static_cast<double>(division & 0xFFu);
        // Only a zero ticks-per-frame byte can reach this, because the high bit makes the frame
        // byte negative.
        if (ticksPerSecond <= 0.0) {
            error = "damaged SMPTE time division";
            return false;
        }
        for (TickEvent& t : merged) {
            t.event.seconds = static_cast<double>(t.tick) / ticksPerSecond;
            events.push_back(t.event);
        }
        return true;
    }
    const double ticksPerQuarter = static_cast<double>(division);
    double seconds = 0.0;
    std::uint64_t lastTick = 0;
    // 0.5 s per quarter note is 120 beats per minute; at 480 ticks per quarter, that is about 1.04
    // ms per tick.
    double secondsPerTick = 0.5 / ticksPerQuarter;
    auto tempo = tempi.begin();
    for (TickEvent& t : merged) {
        // Each tempo change at or before this tick closes a stretch timed at the old rate. For
        // example, with 480 ticks per quarter, tempo 1000000 at tick 960 and an event at tick
        // 1440: 960 ticks at 0.5/480 give 1.0 s, then 480 ticks at 1.0/480 give 1.0 s, for 2.0 s
        // in total.
        while (tempo != tempi.end() && tempo->first <= t.tick) {
            seconds += static_cast<double>(tempo->first - lastTick) * secondsPerTick;
            lastTick = tempo->first;
            secondsPerTick = static_cast<double>(tempo->second) * 1e-6 / ticksPerQuarter;
            ++tempo;
        }
        // Events are sorted, so t.tick is never below lastTick. Tempo changes after the last event
        // are never reached.
        t.event.seconds = seconds + static_cast<double>(t.tick - lastTick) * secondsPerTick;
        events.push_back(t.event);
    }
    return true;
}

} // namespace vorlith
