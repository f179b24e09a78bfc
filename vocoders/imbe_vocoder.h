// Fixed-point IMBE vocoder, 4400 bit/s voice rate (P25 full rate, 88-bit
// frames). One object codes one 20 ms block of 8 kHz speech per call.
//
// Not thread-safe: all instances share the operators' Overflow/Carry flags
// and one random generator, so only one thread may run IMBE code at a time.
#ifndef CORVANTIS_IMBE_VOCODER_H
#define CORVANTIS_IMBE_VOCODER_H

#include <cstdint>

// 160 signed 16-bit samples, mono, 8000 Hz (20 ms).
typedef int16_t PCM_BLOCK[160];
// 88 bits in 11 bytes, most significant bit first.
typedef uint8_t IMBE_4400_FRAME[11];

constexpr int IMBE_FRAME_SAMPLES = 160;
constexpr int IMBE_FRAME_BYTES = 11;
constexpr int IMBE_FRAME_WORDS = 8; // u0..u7
constexpr int NUM_HARMS_MAX = 56;
constexpr int NUM_BANDS_MAX = 12;
constexpr int NUM_B_VEC = 59;       // b0 .. b58

// The model of one frame: written by the analysis (imbe_encode) or by the
// frame decoder (imbe_decode); read through imbe_vocoder::param().
struct IMBE_PARAM {
    int16_t pitch_err;          // E(P) of the chosen pitch, Q12
    int16_t pitch;              // pitch period in half samples (42..244)
    int16_t ref_pitch;          // refined pitch period, Q8 samples
    int32_t fund_freq;          // fundamental frequency, 2^32 / P
    int16_t num_harms;          // L, 9..56
    int16_t num_bands;          // K, 3..12
    int16_t vuv[NUM_HARMS_MAX]; // voicing per harmonic: 1 voiced, 0 unvoiced
    int16_t b_vec[NUM_B_VEC];   // quantised parameters b0..b58
    int16_t bit_alloc[NUM_B_VEC]; // bits of b3 .. b(L+1) (first L-1 used)
    int16_t sa[NUM_HARMS_MAX];  // spectral amplitude per harmonic
    int16_t num_unvoiced;       // number of unvoiced harmonics
    int16_t inv_num_harms;      // Q15 quotient 0x4000 / (L << inv_num_harms_sh)
    int16_t inv_num_harms_sh;   // norm_s(L)
};

class imbe_vocoder_impl;

class imbe_vocoder {
public:
    imbe_vocoder();
    ~imbe_vocoder();
    imbe_vocoder(const imbe_vocoder &) = delete;
    imbe_vocoder &operator=(const imbe_vocoder &) = delete;

    // Analyses one block and writes the frame vector u0..u7.
    void imbe_encode(int16_t *frame_vector, const int16_t *snd);
    // Synthesises one block from the frame vector u0..u7.
    void imbe_decode(const int16_t *frame_vector, int16_t *snd);
    // imbe_encode, then packs u0..u7 into 11 bytes.
    void encode_4400(const int16_t *snd, uint8_t *imbe);
    // Unpacks 11 bytes into u0..u7, then imbe_decode.
    void decode_4400(int16_t *snd, const uint8_t *imbe);

    // The model of whichever direction ran last (analysed or decoded frame).
    // Never null; valid for the lifetime of the vocoder.
    const IMBE_PARAM *param() const;

    imbe_vocoder_impl *impl() { return Impl; }

private:
    imbe_vocoder_impl *Impl;
};

#endif // CORVANTIS_IMBE_VOCODER_H
