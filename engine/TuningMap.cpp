#include "TuningMap.h"

#include <cmath>

namespace vorlith {

void buildTuningMap(TuningMap& out, int sa, int thaat, bool just, bool snap, double a4, bool lowEsraj)
{
    int s = sa % 12;
    if (s < 0)
        s += 12;
    // The middle Sa lies between G3 and F#4.
    const int m = s < 7 ? s + 60 : s + 48;
    // The Esraj starts at the Sa below; the Low Esraj at the Pa below that.
    const int low = lowEsraj ? m - 17 : m - 12;
    const int high = low + 31;
    const int row = (thaat >= 0 && thaat < 12) ? thaat : 0;

    out = TuningMap {};
    out.lowNote = low;
    out.highNote = high;

    int fretOf[32];
    for (int n = low; n <= high; ++n) {
        const int d = ((n - m) % 12 + 12) % 12;
        if (thaatMasks[row][d] != 0) {
            double f;
            if (just)
                f = a4 * std::pow(2.0, static_cast<double>(n - d - 69) / 12.0) * justRatios[d];
            else
                f = a4 * std::pow(2.0, static_cast<double>(n - 69) / 12.0);
            out.entries[static_cast<std::size_t>(out.count)] = TuningEntry { n, f };
            fretOf[n - low] = out.count;
            ++out.count;
        } else {
            fretOf[n - low] = -1;
        }
    }

    for (int n = 0; n < 128; ++n) {
        int fret = -1;
        if (n >= low && n <= high) {
            fret = fretOf[n - low];
            if (fret < 0 && snap) {
                // Nearest scale note inside the range; the lower one wins a tie.
                for (int k = 1; k <= 11 && fret < 0; ++k) {
                    if (n - k >= low && fretOf[n - k - low] >= 0)
                        fret = fretOf[n - k - low];
                    else if (n + k <= high && fretOf[n + k - low] >= 0)
                        fret = fretOf[n + k - low];
                }
            }
        }
        out.noteToFret[static_cast<std::size_t>(n)] = fret;
    }
}

} // namespace vorlith
