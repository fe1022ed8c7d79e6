/*
 * Builds a whole stereo WAVE file in memory, then writes it in one call: the RIFF header, a fmt
 * chunk, a fact chunk for float output, and a data chunk of interleaved left-right frames. put16,
 * put32 and putTag append little-endian fields and four-byte tags to the byte vector.
 */
#include "WavWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vorlith {

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v & 0xFFu));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFFu));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    put16(out, v & 0xFFFFu);
    put16(out, v >> 16);
}

void putTag(std::vector<std::uint8_t>& out, const char* tag)
{
    out.insert(out.end(), tag, tag + 4);
}

} // namespace

bool WavWriter::write(const std::string& path, const std::vector<float>& left, const std::vector<float>& right) const
{
    // Frames beyond the shorter channel are dropped.
    const std::size_t frames = std::min(left.size(), right.size());
    const std::uint32_t bytesPerSample = floatSamples ? 4 : 2;
    const std::uint64_t dataBytes = static_cast<std::uint64_t>(frames) * 2 * bytesPerSample;
    // The RIFF size adds the header bytes to dataBytes, so the limit leaves room for them in 32
    // bits.
    if (dataBytes > 0xFFFFFF00u)
        return false; // beyond what a RIFF size field can hold

    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(dataBytes) + 64);
    // The float format uses an 18-byte fmt body ending in a zero extension size, plus a 12-byte
    // fact chunk holding the frame count.
    const std::uint32_t fmtBytes = floatSamples ? 18 : 16;
    const std::uint32_t factBytes = floatSamples ? 12 : 0;
    putTag(out, "RIFF");
    // Counts everything after this field: 'WAVE', plus each chunk's eight-byte header and body.
    put32(out, static_cast<std::uint32_t>(4 + 8 + fmtBytes + factBytes + 8 + dataBytes));
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, fmtBytes);
    put16(out, floatSamples ? 3 : 1); // IEEE float or PCM
    put16(out, 2);
    put32(out, static_cast<std::uint32_t>(sampleRate));
    put32(out, static_cast<std::uint32_t>(sampleRate) * 2 * bytesPerSample);
    put16(out, 2 * bytesPerSample);
    put16(out, 8 * bytesPerSample);
    if (floatSamples) {
        put16(out, 0); // no extension
        putTag(out, "fact");
        put32(out, 4);
        put32(out, static_cast<std::uint32_t>(frames));
    }
    putTag(out, "data");
    put32(out, static_cast<std::uint32_t>(dataBytes));
    for (std::size_t i = 0; i < frames; ++i) {
        for (float v : { left[i], right[i] }) {
            if (floatSamples) {
                std::uint32_t bits;
                std::memcpy(&bits, &v, 4);
                put32(out, bits);
            } else {
                // NaN becomes silence. 1.0 gives 32767, -1.0 gives -32767, and 0.5 gives 16383.5,
                // which lround rounds away from zero to 16384.
                const float clipped = std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
                const long q = std::lround(clipped * 32767.0f);
                put16(out, static_cast<std::uint32_t>(static_cast<std::int16_t>(q)) & 0xFFFFu);
            }
        }
    }

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    // fclose runs even when fwrite fell short, and both must succeed.
    return std::fclose(file) == 0 && written;
}

} // namespace vorlith
