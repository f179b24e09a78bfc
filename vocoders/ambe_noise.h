#pragma once

// The decoders' noise generator: the sequence of the C library's rand() (an
// additive feedback generator over 31 words, x(n) = x(n-31) + x(n-3) mod
// 2^32, giving x(n) >> 1, its words seeded by the minimal standard linear
// congruential generator), here as a value of our own, so that a decoder
// draws it without the lock that rand() takes on every call and without
// other users of rand() in the process shifting its noise.

#include <cstdint>

class AmbeNoise {
public:
    // Seeded as srand(seed) seeds rand() (0 counts as 1).
    constexpr explicit AmbeNoise(unsigned seed = 1) : m_r() { this->seed(seed); }

    constexpr void seed(unsigned seed)
    {
        int32_t word = seed == 0 ? 1 : static_cast<int32_t>(seed);
        m_r[0] = static_cast<uint32_t>(word);
        for (int i = 1; i < kDeg; ++i) {
            // 16807 word mod (2^31 - 1) without overflow (Schrage).
            const int32_t hi = word / 127773, lo = word % 127773;
            word = 16807 * lo - 2836 * hi;
            if (word < 0)
                word += 2147483647;
            m_r[i] = static_cast<uint32_t>(word);
        }
        m_front = kSep;
        m_rear = 0;
        for (int i = 0; i < 10 * kDeg; ++i)
            next();
    }

    // The next value, 0..2^31-1, as rand() would return it.
    constexpr int next()
    {
        const uint32_t v = m_r[m_front] += m_r[m_rear];
        m_front = m_front + 1 == kDeg ? 0 : m_front + 1;
        m_rear = m_rear + 1 == kDeg ? 0 : m_rear + 1;
        return static_cast<int>(v >> 1);
    }

private:
    static constexpr int kDeg = 31;
    static constexpr int kSep = 3;
    uint32_t m_r[kDeg];
    int m_front = kSep, m_rear = 0;
};
