#pragma once

#include <cstdint>

// SHA-256 as FIPS 180-4 specifies it, with incremental input.
class CSHA256 {
public:
    CSHA256();
    ~CSHA256();

    void init();

    // Absorbs len bytes; whole 64-byte blocks are compressed at once.
    void processBytes(const uint8_t* buffer, uint32_t len);
    // Compresses len bytes (a multiple of 64) and counts them.
    void processBlock(const uint8_t* buffer, uint32_t len);

    // Pads the message and compresses the last block or two.
    void conclude();
    // Writes the 32-byte digest.
    uint8_t* read(uint8_t* resbuf) const;
    uint8_t* finish(uint8_t* resbuf);

    // Digest of len bytes into resblock (32 bytes).
    uint8_t* buffer(const uint8_t* in, uint32_t len, uint8_t* resblock);

private:
    uint32_t m_state[8];
    uint32_t m_total[2]; // bytes processed, low half first
    uint32_t m_buflen;
    uint8_t m_buffer[128];

    void compress(const uint8_t* block);
};
