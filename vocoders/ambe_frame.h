#pragma once

// Layout of the 9-byte D-STAR AMBE frame (72 bits, least significant bit of
// each byte first): a Golay (24,12) word c0, a second one c1 scrambled by a
// mask chosen by c0's data, and 24 plain bits, spread by a fixed interleave.

#include "ambe_decoder.h"

#include <cstdint>

constexpr int kAmbeFrameBytes = 9;
constexpr int kAmbeFrameBits = 72;
constexpr int kAmbeParamBits = 48;

// Frame bit of the i-th bit of the string c0 c1 r.
constexpr int d_list[kAmbeFrameBits] = {
    7, 1, 11, 21, 31, 25, 35, 45, 55, 49, 59, 69,
    6, 0, 10, 20, 30, 24, 34, 44, 54, 48, 58, 68,
    5, 15, 9, 19, 29, 39, 33, 43, 53, 63, 57, 67,
    4, 14, 8, 18, 28, 38, 32, 42, 52, 62, 56, 66,
    3, 13, 23, 17, 27, 37, 47, 41, 51, 61, 71, 65,
    2, 12, 22, 16, 26, 36, 46, 40, 50, 60, 70, 64};

// Voice bit z_i is bit m_list[i] of the parameter string b0 .. b8.
constexpr int m_list[kAmbeParamBits] = {
    0, 1, 2, 3, 4, 5, 11, 12, 13, 14, 17, 18, 19, 20, 21, 22,
    23, 26, 27, 28, 29, 30, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42,
    43, 44, 45, 46, 47, 7, 8, 9, 10, 15, 16, 24, 25, 31, 32, 6};

constexpr int b_lengths[9] = {7, 4, 6, 9, 7, 4, 4, 4, 3};

// Writes the n low bits of value to bits[0..n-1], most significant first.
void store_reg(uint32_t value, uint8_t* bits, int n);
uint32_t load_reg(const uint8_t* bits, int n);

// Extended Golay (24,12) code word of the 12 data bits u.
uint32_t golay_24_encode(uint32_t u);

// ORs the frame of the nine field values b0..b8 (as sent) into frame.
void ambe_pack_frame(const int* b, uint8_t* frame);

// Clears fr and sorts the 72 frame bits into the decoder's code words.
void ambe_unpack_frame(const uint8_t* frame, AmbeFrameBits fr);

// The nine field values carried by the 49 decoded voice bits (d24 unused).
void ambe_fields_from_voice_bits(const uint8_t* ambe_d, int* b);

// Parameters for reconstruction from the fields: block 4's codebook row is
// twice the 3-bit field.
AmbeParams ambe_params_from_fields(const int* b);
