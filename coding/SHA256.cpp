/*
 * Computes SHA-256 incrementally, holding back input that does not yet fill a 64-byte block. Full
 * blocks go through processBlock, which counts them and updates the chaining state; conclude adds
 * the held bytes to the count, pads and compresses the remainder. A message therefore runs init,
 * any number of processBytes calls, then finish, or conclude followed by read. After that, init is
 * required before new input, since the counters no longer hold a byte count.
 */
#include "SHA256.h"

#include <cassert>
#include <cstddef>
#include <cstring>

namespace {

constexpr uint32_t K[64] = {
    0x428a2f98U, 0x71374491U, 0xb5c0fbcfU, 0xe9b5dba5U, 0x3956c25bU, 0x59f111f1U, 0x923f82a4U, 0xab1c5ed5U,
    0xd807aa98U, 0x12835b01U, 0x243185beU, 0x550c7dc3U, 0x72be5d74U, 0x80deb1feU, 0x9bdc06a7U, 0xc19bf174U,
    0xe49b69c1U, 0xefbe4786U, 0x0fc19dc6U, 0x240ca1ccU, 0x2de92c6fU, 0x4a7484aaU, 0x5cb0a9dcU, 0x76f988daU,
    0x983e5152U, 0xa831c66dU, 0xb00327c8U, 0xbf597fc7U, 0xc6e00bf3U, 0xd5a79147U, 0x06ca6351U, 0x14292967U,
    0x27b70a85U, 0x2e1b2138U, 0x4d2c6dfcU, 0x53380d13U, 0x650a7354U, 0x766a0abbU, 0x81c2c92eU, 0x92722c85U,
    0xa2bfe8a1U, 0xa81a664bU, 0xc24b8b70U, 0xc76c51a3U, 0xd192e819U, 0xd6990624U, 0xf40e3585U, 0x106aa070U,
    0x19a4c116U, 0x1e376c08U, 0x2748774cU, 0x34b0bcb5U, 0x391c0cb3U, 0x4ed8aa4aU, 0x5b9cca4fU, 0x682e6ff3U,
    0x748f82eeU, 0x78a5636fU, 0x84c87814U, 0x8cc70208U, 0x90befffaU, 0xa4506cebU, 0xbef9a3f7U, 0xc67178f2U,
};

constexpr uint32_t H0[8] = {
    0x6a09e667U, 0xbb67ae85U, 0x3c6ef372U, 0xa54ff53aU, 0x510e527fU, 0x9b05688cU, 0x1f83d9abU, 0x5be0cd19U,
};

// n must be 1 to 31; a count of 0 would shift by 32, which is undefined.
inline uint32_t rotr(uint32_t x, unsigned int n)
{
    return (x >> n) | (x << (32U - n));
}

// Assembling from bytes makes the result independent of host byte order and lets p have any
// alignment.
inline uint32_t get_uint32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Stores v big-endian.
void set_uint32(uint8_t* cp, uint32_t v)
{
    assert(cp != NULL);
    cp[0] = uint8_t(v >> 24);
    cp[1] = uint8_t(v >> 16);
    cp[2] = uint8_t(v >> 8);
    cp[3] = uint8_t(v);
}

} // namespace

CSHA256::CSHA256() : m_state(), m_total(), m_buflen(0U), m_buffer()
{
    init();
}

CSHA256::~CSHA256() {}

void CSHA256::init()
{
    // m_buffer needs no clearing: bytes at or beyond m_buflen are overwritten before they are
    // compressed.
    std::memcpy(m_state, H0, sizeof(m_state));
    m_total[0] = m_total[1] = 0U;
    m_buflen = 0U;
}

void CSHA256::processBytes(const uint8_t* buffer, uint32_t len)
{
    assert(buffer != NULL || len == 0U);
    // Top up a partial block first.
    if (m_buflen > 0U) {
        // With 60 bytes held and 100 arriving, 4 complete the block, 64 are compressed straight
        // from the input and 32 are held back.
        const uint32_t take = len < 64U - m_buflen ? len : 64U - m_buflen;
        std::memcpy(m_buffer + m_buflen, buffer, take);
        m_buflen += take;
        buffer += take;
        len -= take;
        if (m_buflen < 64U)
            return;
        processBlock(m_buffer, 64U);
        m_buflen = 0U;
    }
    const uint32_t whole = len & ~63U;
    if (whole > 0U) {
        processBlock(buffer, whole);
        buffer += whole;
        len -= whole;
    }
    if (len > 0U) {
        std::memcpy(m_buffer, buffer, len);
        // On return m_buflen is below 64, which the padding in conclude relies on.
        m_buflen = len;
    }
}

void CSHA256::processBlock(const uint8_t* buffer, uint32_t len)
{
    assert(buffer != NULL);
    assert(len % 64U == 0U);
    m_total[0] += len;
    // An unsigned sum smaller than one of its addends has wrapped, so carry into the high half.
    if (m_total[0] < len)
        m_total[1]++;
    for (uint32_t i = 0U; i < len; i += 64U)
        compress(buffer + i);
}

void CSHA256::conclude()
{
    // Bit length of the whole message, taken before padding is compressed.
    uint32_t low = m_total[0] + m_buflen;
    uint32_t high = m_total[1] + (low < m_buflen ? 1U : 0U);
    // Multiplies the 64-bit byte count by 8; the top three bits of low must move up before low is
    // shifted.
    high = (high << 3) | (low >> 29);
    low <<= 3;

    // The 0x80 marker and 8 length bytes need 9 free bytes. With 55 bytes held they just fit in
    // one block; with 56 a second is needed, hence the 128-byte buffer. The message "abc" gets the
    // marker, 52 zeros and a length of 24.
    const uint32_t size = m_buflen < 56U ? 64U : 128U;
    m_buffer[m_buflen] = 0x80U;
    std::memset(m_buffer + m_buflen + 1U, 0, size - 8U - m_buflen - 1U);
    set_uint32(m_buffer + size - 8U, high);
    set_uint32(m_buffer + size - 4U, low);
    for (uint32_t i = 0U; i < size; i += 64U)
        compress(m_buffer + i);
    m_total[0] = low;
    m_total[1] = high;
    m_buflen = 0U;
}

// Copies the current chaining state without padding, so it is the message digest only after
// conclude.
uint8_t* CSHA256::read(uint8_t* resbuf) const
{
    assert(resbuf != NULL);
    for (unsigned int i = 0U; i < 8U; i++)
        set_uint32(resbuf + 4U * i, m_state[i]);
    return resbuf;
}

uint8_t* CSHA256::finish(uint8_t* resbuf)
{
    assert(resbuf != NULL);
    conclude();
    return read(resbuf);
}

// Restarts the object, discarding any message in progress.
uint8_t* CSHA256::buffer(const uint8_t* in, uint32_t len, uint8_t* resblock)
{
    assert(in != NULL || len == 0U);
    assert(resblock != NULL);
    init();
    processBytes(in, len);
    return finish(resblock);
}

void CSHA256::compress(const uint8_t* block)
{
    uint32_t w[64];
    for (unsigned int t = 0U; t < 16U; t++)
        w[t] = get_uint32(block + 4U * t);
    // Expands the 16 message words to 64; the additions rely on unsigned wraparound modulo 2^32.
    for (unsigned int t = 16U; t < 64U; t++) {
        const uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    uint32_t e = m_state[4], f = m_state[5], g = m_state[6], h = m_state[7];
    for (unsigned int t = 0U; t < 64U; t++) {
        const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[t] + w[t];
        const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The order matters: each variable takes its neighbour's old value before that neighbour
        // is overwritten, and e needs d before d becomes c.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding to the previous state chains this block to those before it.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
    m_state[4] += e;
    m_state[5] += f;
    m_state[6] += g;
    m_state[7] += h;
}
