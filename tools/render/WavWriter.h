#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlith {

// Writes interleaved stereo samples as a RIFF WAVE file: 16-bit PCM (clipped
// to full scale and rounded) or 32-bit IEEE float.
struct WavWriter {
    int sampleRate = 48000;
    bool floatSamples = false;

    bool write(const std::string& path, const std::vector<float>& left, const std::vector<float>& right) const;
};

} // namespace vorlith
