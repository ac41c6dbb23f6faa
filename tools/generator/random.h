// The generator's own pseudo-random numbers: splitmix64, so that a seed gives
// the same stream with every compiler and standard library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gen {

struct Prng {
    std::uint64_t state;

    explicit Prng(std::uint64_t seed) : state(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    std::uint32_t next32() { return static_cast<std::uint32_t>(next() >> 32); }

    // A number in 0..n-1 (n > 0); the small bias of the modulo does not matter here.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

    // True in `percent` cases out of 100.
    bool chance(unsigned percent) { return below(100) < percent; }
};

// A seed for a sub-stream, derived from a seed and a number.
inline std::uint64_t deriveSeed(std::uint64_t seed, std::uint64_t n) {
    Prng p(seed ^ (n * 0xd1342543de82ef95ull + 0x2545f4914f6cdd1dull));
    p.next();
    return p.next();
}

}  // namespace gen
