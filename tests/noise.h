// Reproducible test data for the relay tests and the piece-rule tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_noise {

// n pseudo-random bytes, the same on every run for one seed.
inline std::vector<uint8_t> noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes(n);
    for (uint8_t& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(seed >> 24);
    }
    return bytes;
}

}  // namespace test_noise
