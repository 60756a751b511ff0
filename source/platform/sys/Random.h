// The process's pseudo-random numbers: seedable, so tests can repeat a sequence, and the same sequence on
// every machine for a given seed.
#pragma once

#include <cstdint>

namespace sys {

// Seeds the generator; the same seed gives the same sequence.
void RandSeed(uint64_t seed);
// Seeds the generator from the operating system's entropy.
void Randomize();
// An integer in [0, range); 0 when range <= 0.
int32_t Random(int32_t range);
// A double in [0, 1).
double Random();

} // namespace sys
