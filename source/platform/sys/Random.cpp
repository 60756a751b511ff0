#include "platform/sys/Random.h"

#include <mutex>
#include <random>

namespace sys {

namespace {

// xoshiro256** seeded through splitmix64: small, fast, and fully defined by the seed.
class TGenerator {
public:
    TGenerator() { Seed(0x9E3779B97F4A7C15ull); }
    void Seed(uint64_t seed) {
        for (auto &word : FState) {
            seed += 0x9E3779B97F4A7C15ull;
            uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            word = z ^ (z >> 31);
        }
    }
    uint64_t Next() {
        const uint64_t result = Rotl(FState[1] * 5, 7) * 9;
        const uint64_t t = FState[1] << 17;
        FState[2] ^= FState[0];
        FState[3] ^= FState[1];
        FState[1] ^= FState[2];
        FState[0] ^= FState[3];
        FState[2] ^= t;
        FState[3] = Rotl(FState[3], 45);
        return result;
    }

private:
    static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t FState[4];
};

std::mutex gLock;
TGenerator gGenerator;

} // namespace

void RandSeed(uint64_t seed) {
    std::lock_guard guard(gLock);
    gGenerator.Seed(seed);
}

void Randomize() {
    std::random_device device;
    RandSeed(static_cast<uint64_t>(device()) << 32 | device());
}

int32_t Random(int32_t range) {
    if (range <= 0)
        return 0;
    std::lock_guard guard(gLock);
    // The high 32 bits scaled to the range: no modulo bias worth speaking of for 31-bit ranges.
    return static_cast<int32_t>(((gGenerator.Next() >> 32) * static_cast<uint64_t>(range)) >> 32);
}

double Random() {
    std::lock_guard guard(gLock);
    return static_cast<double>(gGenerator.Next() >> 11) * 0x1.0p-53;
}

} // namespace sys
