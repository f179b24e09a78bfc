#pragma once

#include <cstdint>

// Checksums carried by the air-interface frames.
//  - CCITT161: CRC-16/X-25 (reflected 0x8408, init 0xFFFF, complemented), stored low byte first.
//  - CCITT162: CRC-16/GSM (0x1021, init 0, complemented), stored high byte first.
//  - encodeFiveBit: DMR embedded signalling checksum (byte sum modulo 31).
class CCRC {
public:
    CCRC() = delete;

    static void addCCITT161(uint8_t* in, unsigned int length);
    static bool checkCCITT161(const uint8_t* in, unsigned int length);

    static void addCCITT162(uint8_t* in, unsigned int length);
    static bool checkCCITT162(const uint8_t* in, unsigned int length);

    // 72 one-bit values in, checksum 0..30 out.
    static void encodeFiveBit(const bool* in, uint32_t& tcs);

    // CRC-8, polynomial 0x07, init 0, no final complement.
    static uint8_t crc8(const uint8_t* in, unsigned int length);
    // Byte sum modulo 256.
    static uint8_t addCRC(const uint8_t* in, unsigned int length);

private:
    static uint8_t bitsToByteBE(const bool* bits);
};
