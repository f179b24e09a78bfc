// Tables fixed by formula or given in full.
#include "imbe_tables.h"

namespace imbe {

// Constant data: a symmetric 21-tap filter whose coefficients sum to 32812, just above 1.0 in Q15,
// a packed range table computed at compile time, a linear ramp and the row offsets for the bit
// allocation.
const Word16 lpf_coef[21] = {
    -94, -92, 185, 543, 288, -883, -1834, -495, 3891, 9141, 11512,
    9141, 3891, -495, -1834, -883, 288, 543, 185, -92, -94,
};

namespace {

// lowest = max(0, ceil(0.8 (i + 42)) - 42), highest = min(202, floor(1.2 (i + 42)) - 42),
// in integers: ceil(4p/5) = (4p + 4)/5, floor(6p/5) = 6p/5.
struct min_max_builder {
    uint16_t v[203];
    constexpr min_max_builder() : v()
    {
        // Index 100 has p = 142 and gives 72..128, packed as 72 * 256 + 128 = 18560. Both limits
        // fit a byte because they are clamped to 0..202.
        for (int i = 0; i < 203; i++) {
            int p = i + 42;
            int lo = (4 * p + 4) / 5 - 42;
            int hi = (6 * p) / 5 - 42;
            if (lo < 0)
                lo = 0;
            if (hi > 202)
                hi = 202;
            v[i] = static_cast<uint16_t>((lo << 8) | hi);
        }
    }
};
constexpr min_max_builder min_max_values;

} // namespace

const uint16_t min_max_tbl[203] = {
#define R(i) min_max_values.v[i]
#define R10(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7), R(i + 8), R(i + 9)
    R10(0), R10(10), R10(20), R10(30), R10(40), R10(50), R10(60), R10(70), R10(80), R10(90),
    R10(100), R10(110), R10(120), R10(130), R10(140), R10(150), R10(160), R10(170), R10(180), R10(190),
    R(200), R(201), R(202),
#undef R10
#undef R
};


// Entry i is (i + 1) / 50 in Q15, truncated.
const Word16 ws[49] = {
    655, 1310, 1966, 2621, 3276, 3932, 4587, 5242, 5898, 6553,
    7208, 7864, 8519, 9175, 9830, 10485, 11141, 11796, 12451, 13107,
    13762, 14417, 15073, 15728, 16384, 17039, 17694, 18350, 19005, 19660,
    20316, 20971, 21626, 22282, 22937, 23592, 24248, 24903, 25559, 26214,
    26869, 27525, 28180, 28835, 29491, 30146, 30801, 31457, 32112,
};

// Entry q is the first word for L = 10 + 4q. Four rows of q + 3 words separate neighbours, so 2 +
// 4 * 3 = 14.
const Word16 bit_allocation_offset_tbl[12] = {2, 14, 30, 50, 74, 102, 134, 170, 210, 254, 302, 354};

} // namespace imbe
