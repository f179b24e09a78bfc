// The 88-bit IMBE frame: quantities derived from the pitch index, the bit
// allocation, the prioritised bit string, the frame vector u0..u7 and its
// 11-byte packing.
#ifndef CORVANTIS_IMBE_FRAME_H
#define CORVANTIS_IMBE_FRAME_H

#include "basic_op.h"
#include "imbe_vocoder.h"

namespace imbe {

// Width of u0..u7 in bits.
extern const Word16 frame_word_bits[IMBE_FRAME_WORDS];

// First pitch index that marks a repeat frame.
constexpr Word16 B0_REPEAT = 208;

// L = floor(0.9254 floor((2 b0 + 81)/8)).
Word16 num_harms_from_b0(Word16 b0);
// K = floor((L + 2)/3) for L <= 36, else 12.
Word16 num_bands_from_harms(Word16 L);
// 2^34 / (2 b0 + 79), truncated.
Word32 fund_freq_from_b0(Word16 b0);

// Fills bit_alloc[0 .. L-2] (bits of b3 .. b(L+1)) for the record's L and
// clears the rest. Returns the number of bits, 73 - K.
Word16 fill_bit_alloc(IMBE_PARAM *p);
// The highest bit plane of the allocation row.
Word16 bit_alloc_start_plane(const IMBE_PARAM *p);
// Prioritised bit string of b3 .. b(L+1): 73 - K entries of 0/1.
Word16 prioritise_bits(const IMBE_PARAM *p, Word16 *bits);
// Inverse: distributes the bit string back into b3 .. b(L+1).
void distribute_bits(IMBE_PARAM *p, const Word16 *bits);

// Builds u0..u7 from b0, b1, b2, b3 .. b(L+1) (bit_alloc must be filled).
// The spare last bit is sent as 0.
void encode_frame_vector(const IMBE_PARAM *p, Word16 *frame_vector);
// Reads u0..u7 into the record. Returns false for a repeat frame
// (b0 >= 208): then only b0 is stored and the rest of the model is kept.
bool decode_frame_vector(IMBE_PARAM *p, const Word16 *frame_vector);
// Voicing per harmonic from b1; counts the unvoiced harmonics.
void v_uv_decode(IMBE_PARAM *p);

void pack_frame(const Word16 *frame_vector, uint8_t *bytes);
void unpack_frame(const uint8_t *bytes, Word16 *frame_vector);

} // namespace imbe

#endif // CORVANTIS_IMBE_FRAME_H
