#pragma once

// Whether the engine's hand-vectorised loops use SSE2, decided once for every
// engine source and header. Each of those loops has a plain C++ twin that
// computes exactly the same expressions one lane at a time; the twin is what
// a build for any other processor compiles. VORLITH_ENGINE_PLAIN (the CMake
// option of that name) forces the twins on x86 too, so that they can be built
// and their samples compared with the vector path. It must be set alike for
// the engine and for everything that includes its headers: WaveguideDelay.h
// holds inline code of both kinds.
#if !defined(VORLITH_ENGINE_PLAIN) && (defined(__SSE2__) || defined(_M_X64))
#include <emmintrin.h>
#define VORLITH_SSE2 1
#endif
