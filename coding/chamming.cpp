/*
 * Computes and checks parity bits for six short codes with one shared encoder and decoder driven
 * by constant mask tables. The decoder recomputes the checks, gathers the mismatches into a
 * syndrome and looks for the bit position whose error would produce it. The public functions only
 * choose the table. The array passed in must have room for the data and check bits of that code.
 */
#include "chamming.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace {

// A code is its data length and, per check bit, the mask of data bits it covers.
struct HammingCode {
    unsigned int k;
    unsigned int checks;
    // Bit i of masks[j] is set when check j covers data bit i. Within a code, each data bit needs
    // its own combination of at least two checks, or decode() could not tell the positions apart.
    uint32_t masks[5];
    bool cleanIsTrue; // result for a word without errors
};

constexpr uint32_t bits(std::initializer_list<unsigned int> list)
{
    uint32_t m = 0U;
    for (unsigned int b : list)
        m |= 1U << b;
    return m;
}

constexpr HammingCode H15113_1 = {11U, 4U,
    {bits({0, 1, 2, 3, 4, 5, 6}), bits({0, 1, 2, 3, 7, 8, 9}), bits({0, 1, 4, 5, 7, 8, 10}),
     bits({0, 2, 4, 6, 7, 9, 10}), 0U}, false};
constexpr HammingCode H15113_2 = {11U, 4U,
    {bits({0, 1, 2, 3, 5, 7, 8}), bits({1, 2, 3, 4, 6, 8, 9}), bits({2, 3, 4, 5, 7, 9, 10}),
     bits({0, 1, 2, 4, 6, 7, 10}), 0U}, false};
constexpr HammingCode H1393 = {9U, 4U,
    {bits({0, 1, 3, 5, 6}), bits({0, 1, 2, 4, 6, 7}), bits({0, 1, 2, 3, 5, 7, 8}),
     bits({0, 2, 4, 5, 8}), 0U}, false};
constexpr HammingCode H1063 = {6U, 4U,
    {bits({0, 1, 2, 5}), bits({0, 1, 3, 5}), bits({0, 2, 3, 4}), bits({1, 2, 3, 4}), 0U}, false};
// The first four masks equal those of H15113_2; the fifth gives every data bit an odd number of
// checks. Two wrong bits then leave an even, nonzero number of mismatches, which fits no position,
// so decode() returns false.
constexpr HammingCode H16114 = {11U, 5U,
    {bits({0, 1, 2, 3, 5, 7, 8}), bits({1, 2, 3, 4, 6, 8, 9}), bits({2, 3, 4, 5, 7, 9, 10}),
     bits({0, 1, 2, 4, 6, 7, 10}), bits({0, 2, 5, 6, 8, 9, 10})}, true};
constexpr HammingCode H17123 = {12U, 5U,
    {bits({0, 1, 2, 3, 6, 7, 9}), bits({0, 1, 2, 3, 4, 7, 8, 10}), bits({1, 2, 3, 4, 5, 8, 9, 11}),
     bits({0, 1, 4, 5, 7, 10}), bits({0, 1, 2, 5, 6, 8, 11})}, true};

bool checkOf(const HammingCode& code, unsigned int j, const bool* d)
{
    bool p = false;
    for (unsigned int i = 0U; i < code.k; i++) {
        if ((code.masks[j] >> i) & 1U)
            p ^= d[i];
    }
    return p;
}

// Syndrome a single error at position i produces.
unsigned int positionSyndrome(const HammingCode& code, unsigned int i)
{
    // A wrong check bit upsets only its own check, so its syndrome has a single bit set. Data bit
    // 1 of H15113_1 is covered by checks 0, 1 and 2 and gives 7.
    if (i >= code.k)
        return 1U << (i - code.k);
    unsigned int s = 0U;
    for (unsigned int j = 0U; j < code.checks; j++) {
        if ((code.masks[j] >> i) & 1U)
            s |= 1U << j;
    }
    return s;
}

void encode(const HammingCode& code, bool* d)
{
    assert(d != NULL);
    for (unsigned int j = 0U; j < code.checks; j++)
        d[code.k + j] = checkOf(code, j, d);
}

bool decode(const HammingCode& code, bool* d)
{
    assert(d != NULL);
    unsigned int s = 0U;
    for (unsigned int j = 0U; j < code.checks; j++) {
        if (checkOf(code, j, d) != d[code.k + j])
            s |= 1U << j;
    }
    if (s == 0U)
        return code.cleanIsTrue;
    const unsigned int n = code.k + code.checks;
    for (unsigned int i = 0U; i < n; i++) {
        if (positionSyndrome(code, i) == s) {
            d[i] = !d[i];
            return true;
        }
    }
    // In H1393, for example, syndromes 9 and 11 belong to no position and end here.
    return false;
}

} // namespace

void CHamming::encode15113_1(bool* d) { encode(H15113_1, d); }
bool CHamming::decode15113_1(bool* d) { return decode(H15113_1, d); }
void CHamming::encode15113_2(bool* d) { encode(H15113_2, d); }
bool CHamming::decode15113_2(bool* d) { return decode(H15113_2, d); }
void CHamming::encode1393(bool* d) { encode(H1393, d); }
bool CHamming::decode1393(bool* d) { return decode(H1393, d); }
void CHamming::encode1063(bool* d) { encode(H1063, d); }
bool CHamming::decode1063(bool* d) { return decode(H1063, d); }
void CHamming::encode16114(bool* d) { encode(H16114, d); }
bool CHamming::decode16114(bool* d) { return decode(H16114, d); }
void CHamming::encode17123(bool* d) { encode(H17123, d); }
bool CHamming::decode17123(bool* d) { return decode(H17123, d); }
