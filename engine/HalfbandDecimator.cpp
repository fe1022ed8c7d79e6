#include "HalfbandDecimator.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

namespace {

// Zeroth-order modified Bessel function of the first kind, by its power series.
double besselI0(double z)
{
    double t = 1.0;
    double s = 1.0;
    for (int k = 1; k <= 49; ++k) {
        const double q = (z / 2.0) / k;
        t = t * (q * q);
        s = s + t;
        if (t < 1e-12 * s)
            break;
    }
    return s;
}

} // namespace

HalfbandDecimator::HalfbandDecimator() noexcept
{
    const double i0Beta = besselI0(8.0);
    double h[63];
    for (int n = 0; n < 63; ++n) {
        const int m = n - 31;
        // Ideal half-band response sin(m pi / 2) / (m pi).
        const double ideal = m == 0 ? 0.5 : std::sin(m * 1.5707963267948966) / (m * 3.141592653589793);
        const double r = m / 31.0;
        const double v = std::max(0.0, 1.0 - r * r);
        h[n] = ideal * (besselI0(8.0 * std::sqrt(v)) / i0Beta);
    }
    double sum = 0.0;
    for (double x : h)
        sum += x;
    for (std::size_t n = 0; n < taps.size(); ++n)
        taps[n] = static_cast<float>(h[n] / sum);
}

} // namespace vorlith
