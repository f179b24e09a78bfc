#pragma once

// The two AMBE+2 (3600x2450) frame layouts: the 7-byte frame of the 49 voice
// bits and the 9-byte frame with the DMR error protection (a Golay (24,12)
// word A, a scrambled Golay (23,12) word B and 25 plain bits C, spread over
// the 72 positions). Bits are one per byte (0 or 1) on the codec side.

#include <cstdint>

constexpr int kAmbe2450Bits = 49;
constexpr int kAmbe2450FrameBytes = 7;  // AMBE_2450_FRAME
constexpr int kAmbe2450FecBytes = 9;    // AMBE_2450x1150_FRAME

using AMBE_2450_FRAME = uint8_t[kAmbe2450FrameBytes];
using AMBE_2450x1150_FRAME = uint8_t[kAmbe2450FecBytes];

// Positions of the bits of A, B and C (top bit first) in the 72-bit frame:
// the n-th bit of A, B, C counted together goes to 4 (n mod 18) + n / 18.
constexpr uint32_t A_TABLE[24] = {0,  4,  8,  12, 16, 20, 24, 28, 32, 36, 40, 44,
                                  48, 52, 56, 60, 64, 68, 1,  5,  9,  13, 17, 21};
constexpr uint32_t B_TABLE[23] = {25, 29, 33, 37, 41, 45, 49, 53, 57, 61, 65, 69,
                                  2,  6,  10, 14, 18, 22, 26, 30, 34, 38, 42};
constexpr uint32_t C_TABLE[25] = {46, 50, 54, 58, 62, 66, 70, 3,  7,  11, 15, 19, 23,
                                  27, 31, 35, 39, 43, 47, 51, 55, 59, 63, 67, 71};
constexpr uint8_t BIT_MASK_TABLE[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

// 7-byte frame <-> 49 bits. Bits 0-47 are bytes 0-5 most significant bit
// first; bit 48 is the top bit of byte 6, and any non-zero byte 6 reads as 1.
// The writer sets all seven bytes.
void ambe2450_bits_from_frame(const uint8_t* frame, uint8_t* bits);
void ambe2450_frame_from_bits(const uint8_t* bits, uint8_t* frame);

// The nine parameters b0..b8 <-> the 49 bits.
void ambe2450_fields_from_bits(const uint8_t* bits, int* b);
void ambe2450_bits_from_fields(const int* b, uint8_t* bits);

// A tone frame: bits 0-5 all 1 and bits 45-48 all 0.
bool ambe2450_is_tone(const uint8_t* bits);

// 49 bits -> 9-byte protected frame (all 72 positions written).
void ambe2450_fec_encode(const uint8_t* bits, uint8_t* frame);
// 9-byte protected frame -> 49 bits: corrects A, descrambles B with the mask
// of the corrected A, corrects B. Returns the number of corrected bits.
int ambe2450_fec_decode(const uint8_t* frame, uint8_t* bits);
