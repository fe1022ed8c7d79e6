// The elementary functions the engine calls, written out in plain IEEE double
// arithmetic. Linked into a probe in place of the C library's own, they give
// bit-identical results on every platform (not the last bit of accuracy of a
// good libm), which tells apart what the platforms' libm does from anything
// else that could make a Windows build sound different from a Linux one.
//
// Built with -fno-builtin and -ffp-contract=off. Only for the probe.

#include <cstdint>
#include <cstring>

namespace
{
constexpr double ln2Hi = 6.93147180369123816490e-01;
constexpr double ln2Lo = 1.90821492927058770002e-10;
constexpr double invLn2 = 1.44269504088896338700e+00;
constexpr double pio2Hi = 1.57079632673412561417e+00;
constexpr double pio2Lo = 6.07710050650619224932e-11;
constexpr double pi = 3.14159265358979311600e+00;
constexpr double pio2 = 1.57079632679489655800e+00;
constexpr double pio6 = 5.23598775598298815658e-01;
constexpr double sqrt3 = 1.73205080756887719318e+00;

// Overflows to +infinity at run time, with no library constant involved.
double infinity() { return 1.0e308 * 10.0; }
// 0 / 0 gives a quiet NaN; z is a variable so the value comes from the division itself.
double quietNan() { const double z = 0.0; return z / z; }
// Only a NaN compares unequal to itself.
bool isNan(double x) { return x != x; }

// Rounds to the nearest integer, halves away from zero.
double roundNearest(double x)
{
    // At or beyond 2^52 in magnitude every double is already an integer, and returning early keeps
    // the int64 cast below in range. Example: 2.5 becomes 3 and -2.5 becomes -3.
    if (x >= 4503599627370496.0 || x <= -4503599627370496.0)
        return x;
    const auto i = static_cast<std::int64_t>(x >= 0.0 ? x + 0.5 : x - 0.5);
    return static_cast<double>(i);
}

// x * 2^k, exactly (through at most two steps for extreme k).
double scale(double x, int k)
{
    // Extreme k are brought nearer zero in steps of 2^1000 so that the exponent field below can
    // hold k + 1023.
    while (k > 1000) { x *= 0x1p1000; k -= 1000; }
    while (k < -1000) { x *= 0x1p-1000; k += 1000; }
    const std::uint64_t bits = static_cast<std::uint64_t>(k + 1023) << 52;
    double factor;
    std::memcpy(&factor, &bits, sizeof factor);
    if (k < -1022)
    {
        // Two steps keep the intermediate normal; the last one rounds once.
        return (x * 0x1p-511) * scale(1.0, k + 511);
    }
    return x * factor;
}

// Splits x > 0 into m * 2^e with m in [1, 2).
double split(double x, int& e)
{
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    // Example: 12.0 gives m = 1.5 and e = 3. A subnormal has a zero exponent field, so it is first
    // multiplied by 2^54 to become normal, and e starts at -54 to undo that.
    int biased = static_cast<int>((bits >> 52) & 0x7FF);
    e = 0;
    if (biased == 0) // subnormal
    {
        x *= 0x1p54;
        std::memcpy(&bits, &x, sizeof bits);
        biased = static_cast<int>((bits >> 52) & 0x7FF);
        e = -54;
    }
    e += biased - 1023;
    // Keeps the mantissa bits and sets the biased exponent to 1023, which puts m in [1, 2).
    bits = (bits & 0x000FFFFFFFFFFFFFull) | (static_cast<std::uint64_t>(1023) << 52);
    double m;
    std::memcpy(&m, &bits, sizeof m);
    return m;
}

double pExp(double x)
{
    if (isNan(x))
        return x;
    // Above this bound the result is returned as +infinity, and below the next one as 0.
    if (x > 709.782712893384)
        return infinity();
    if (x < -745.1332191019412)
        return 0.0;
    // Writes x as k * ln2 + r with |r| at most about ln2 / 2; ln2 is split into a high and a low
    // part so that k * ln2Hi stays exact and r keeps its low bits.
    const double k = roundNearest(x * invLn2);
    const double r = (x - k * ln2Hi) - k * ln2Lo;
    double sum = 1.0;
    // Horner form of the Taylor series of e^r up to the r^17 term: each step turns sum into 1 + (r
    // / n) * sum, from n = 17 down to 1.
    for (int n = 17; n >= 1; --n)
        sum = 1.0 + sum * r / static_cast<double>(n);
    return scale(sum, static_cast<int>(k));
}

double pLog(double x)
{
    if (isNan(x) || x < 0.0)
        return quietNan();
    if (x == 0.0)
        return -infinity();
    if (x == infinity())
        return x;
    int e = 0;
    double m = split(x, e);
    // Halving m above sqrt 2 keeps it in [sqrt2 / 2, sqrt2], so f = m - 1 stays small and the
    // series converges fast.
    if (m > 1.4142135623730951)
    {
        m *= 0.5;
        ++e;
    }
    const double f = m - 1.0;
    // log m = 2 atanh(s) with s = f / (2 + f); the loop sums s^2/3 + s^4/5 + ... up to the s^28/29
    // term in Horner form.
    const double s = f / (2.0 + f);
    const double s2 = s * s;
    double sum = 0.0;
    for (int n = 29; n >= 3; n -= 2)
        sum = (sum + 1.0 / static_cast<double>(n)) * s2;
    const double logM = 2.0 * s + 2.0 * s * sum;
    // The small parts are added first and e * ln2Hi last, so their low bits are not lost to the
    // large term.
    return static_cast<double>(e) * ln2Hi + (logM + static_cast<double>(e) * ln2Lo);
}

bool isInteger(double y)
{
    return y == roundNearest(y);
}

double pPow(double x, double y)
{
    // y == 0 or x == 1 give 1 even when the other argument is NaN.
    if (y == 0.0 || x == 1.0)
        return 1.0;
    if (isNan(x) || isNan(y))
        return quietNan();
    if (x == 0.0)
        return y > 0.0 ? 0.0 : infinity();
    if (x < 0.0)
    {
        if (!isInteger(y))
            return quietNan();
        const double magnitude = pExp(y * pLog(-x));
        // The sign follows y's parity: y = 3 gives roundNearest(1.5) * 2 = 4, which is unequal to
        // 3, so y is odd and the result negative.
        const bool odd = roundNearest(y * 0.5) * 2.0 != y;
        return odd ? -magnitude : magnitude;
    }
    return pExp(y * pLog(x));
}

// sin and cos of |r| <= pi/4.
double sinKernel(double r)
{
    const double r2 = r * r;
    double term = r, sum = r;
    // Taylor series up to the r^23 term; each term is the previous one times -r^2 / ((2n)(2n +
    // 1)).
    for (int n = 1; n <= 11; ++n)
    {
        term = -term * r2 / static_cast<double>((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

double cosKernel(double r)
{
    const double r2 = r * r;
    double term = 1.0, sum = 1.0;
    for (int n = 1; n <= 11; ++n)
    {
        term = -term * r2 / static_cast<double>((2 * n - 1) * (2 * n));
        sum += term;
    }
    return sum;
}

void pSinCos(double x, double& s, double& c)
{
    if (isNan(x) || x == infinity() || x == -infinity())
    {
        s = c = quietNan();
        return;
    }
    // Writes x as k * pi/2 + r with |r| <= pi/4. For example x = 2.0 gives k = 1 and r about
    // 0.429, so quadrant 1 gives sin = cos r and cos = -sin r.
    const double k = roundNearest(x / pio2);
    const double r = (x - k * pio2Hi) - k * pio2Lo;
    const double sr = sinKernel(r), cr = cosKernel(r);
    // C++ % keeps the sign of k, so k = -1 gives -1, which is moved to quadrant 3.
    auto quadrant = static_cast<std::int64_t>(k) % 4;
    if (quadrant < 0)
        quadrant += 4;
    switch (quadrant)
    {
        case 0: s = sr; c = cr; break;
        case 1: s = cr; c = -sr; break;
        case 2: s = -sr; c = -cr; break;
        default: s = -cr; c = sr; break;
    }
}

double pAtan(double z)
{
    if (isNan(z))
        return z;
    const bool negative = z < 0.0;
    if (negative)
        z = -z;
    double offset = 0.0;
    bool inverted = false;
    // For z > 1, atan z = pi/2 - atan(1/z); the subtraction is applied on the way out.
    if (z > 1.0)
    {
        z = 1.0 / z;
        inverted = true;
    }
    if (z > 0.2679491924311227)
    {
        // atan z = pi/6 + atan((z sqrt3 - 1) / (sqrt3 + z)), which brings a large z down into a
        // small range around zero where the series converges quickly.
        z = (z * sqrt3 - 1.0) / (sqrt3 + z);
        offset = pio6;
    }
    const double z2 = z * z;
    double sum = 0.0;
    for (int n = 41; n >= 3; n -= 2)
        sum = (sum + ((n / 2) % 2 == 1 ? -1.0 : 1.0) / static_cast<double>(n)) * z2;
    double result = offset + (z + z * sum);
    if (inverted)
        result = pio2 - result;
    return negative ? -result : result;
}

double pAtan2(double y, double x)
{
    if (isNan(x) || isNan(y))
        return quietNan();
    if (x == 0.0)
    {
        // atan2(±0, ±0) returns 0 here whatever the signs of the zeros.
        if (y == 0.0)
            return 0.0;
        return y > 0.0 ? pio2 : -pio2;
    }
    const double a = pAtan(y / x);
    if (x > 0.0)
        return a;
    // For x < 0 the result is shifted by pi into the left half-plane: up for y >= 0, down for y <
    // 0.
    return y >= 0.0 ? a + pi : a - pi;
}
} // namespace

extern "C"
{
// These definitions carry the standard C names, so the linker takes them instead of the C
// library's; the float versions compute in double and round once on return.
double exp(double x) { return pExp(x); }
float expf(float x) { return static_cast<float>(pExp(static_cast<double>(x))); }
double log(double x) { return pLog(x); }
float logf(float x) { return static_cast<float>(pLog(static_cast<double>(x))); }
// log2 is computed as ln x times 1 / ln 2.
float log2f(float x) { return static_cast<float>(pLog(static_cast<double>(x)) * invLn2); }
double log2(double x) { return pLog(x) * invLn2; }
double pow(double x, double y) { return pPow(x, y); }
float powf(float x, float y) { return static_cast<float>(pPow(static_cast<double>(x), static_cast<double>(y))); }
double sin(double x) { double s, c; pSinCos(x, s, c); return s; }
double cos(double x) { double s, c; pSinCos(x, s, c); return c; }
void sincos(double x, double* s, double* c) { pSinCos(x, *s, *c); }
double atan2(double y, double x) { return pAtan2(y, x); }
}
