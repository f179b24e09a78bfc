#pragma once

// Decoder of the D-STAR AMBE 3600x2400 voice frame: Golay correction and
// descrambling of the four code words, parameter decode into a frame model,
// repeat/mute handling, spectral enhancement and synthesis of 160 float
// samples at 8000 Hz. All functions work on caller-owned records.

#include <cstdint>

struct AmbeTableSet;
extern const AmbeTableSet kAmbeDstarTables;

// Model of one 20 ms frame. Arrays are indexed by harmonic 1..56.
struct mbe_parameters {
    float w0;           // fundamental, radians per sample
    int32_t L;          // number of harmonics
    int32_t K;          // number of bands (set by initialisation only)
    int32_t vuv[57];    // 1 voiced
    float amp[57];
    float log2_amp[57];
    float phi[57];
    float psi[57];
    float gamma;        // gain, log2 domain
    int32_t repeat;     // consecutive repeated frames
};

// The 72 received bits sorted into code words C0 (positions 0-23), C1 (0-22),
// C2 (0-10) and C3 (0-13), one bit per byte.
using AmbeFrameBits = uint8_t[4][24];

constexpr int kAmbeSamples = 160;
constexpr int kAmbeVoiceBits = 49;
constexpr int kAmbeErrorStringSize = 64;

// Quantised parameters b0..b8 of one frame. b[8] here is the row of the last
// higher-order codebook (the frame carries half of it, see the frame layout).
struct AmbeParams {
    int b[9];
};

// Decodes one frame: corrects C0, descrambles and corrects C1, extracts the
// 49 voice bits into ambe_d and synthesises out. err_str receives at least
// kAmbeErrorStringSize bytes; quality is the unvoiced synthesis quality.
void mbe_processAmbe3600x2400Framef(float* out, int* errors, char* err_str, AmbeFrameBits ambe_fr,
                                    uint8_t* ambe_d, mbe_parameters* cur, mbe_parameters* prev,
                                    mbe_parameters* prev_enhanced, int quality);

void mbe_initMbeParms(mbe_parameters* cur, mbe_parameters* prev, mbe_parameters* prev_enhanced);
void mbe_moveMbeParms(const mbe_parameters* src, mbe_parameters* dst);
void mbe_useLastMbeParms(mbe_parameters* dst, const mbe_parameters* src);

// Inner steps, exposed for the encoder and the tests.
// Corrects the 23-bit word bits[0..22] (bits[22] most significant, data in
// bits 22..11) in place; returns how many data bits changed.
int mbe_golay2312(uint8_t* bits);
int mbe_eccAmbe3600x2400C0(AmbeFrameBits ambe_fr);
void mbe_demodulateAmbe3600x2400Data(AmbeFrameBits ambe_fr);
int mbe_eccAmbe3600x2400Data(AmbeFrameBits ambe_fr, uint8_t* ambe_d);
// Returns 0 for voice, 3 for a tone frame.
int mbe_decodeAmbe2400Parms(const uint8_t* ambe_d, mbe_parameters* cur, mbe_parameters* prev);
void mbe_processAmbe2400Dataf(float* out, int* errors, char* err_str, const uint8_t* ambe_d,
                              mbe_parameters* cur, mbe_parameters* prev,
                              mbe_parameters* prev_enhanced, int quality);
// The frame step shared by the frame types, after the parameters of cur are
// decoded (result 0 voice, 2 erasure, 3 tone): the repeat rule on frames with
// 4 or more errors, muting after more than three repeats, enhancement and
// synthesis. pos is where the error string continues (after its '=').
void ambe_finish_frame(float* out, int errors, char* err_str, int pos, int result, mbe_parameters* cur,
                       mbe_parameters* prev, mbe_parameters* prev_enhanced, int quality);
// Writes one '=' per error; returns the position after them.
int ambe_start_error_string(char* err_str, int errors);
// 16-bit sample of the float synthesis by the network's convention: times 7,
// limited to +-32760, truncated toward zero; NaN (from a corrupt frame)
// gives 0. Selects rather than branches, so that a frame's loop vectorises.
inline int16_t ambe_pcm_sample(float v)
{
    float s = v * 7.0f;
    s = s > 32760.0f ? 32760.0f : s;
    s = s < -32760.0f ? -32760.0f : s;
    s = s == s ? s : 0.0f;
    return static_cast<int16_t>(s);
}
void mbe_spectralAmpEnhance(mbe_parameters* cur);
void mbe_synthesizeSpeechf(float* out, mbe_parameters* cur, mbe_parameters* prev, int quality);
void mbe_synthesizeSilencef(float* out);
// Seeds the calling thread's noise generator, which gives the sequence of the
// C library's rand() after srand(seed); each thread starts as after srand(1).
void mbe_srand(unsigned seed);
float mbe_rand();
float mbe_rand_phase();

// The parameter reconstruction shared by decoder and encoder: the frame model
// of b0..b8 (b0 0..125) predicted from prev. prev is extended in place when it
// has fewer harmonics than the new frame.
void ambe_reconstruct(const AmbeParams& p, mbe_parameters* cur, mbe_parameters* prev,
                      const AmbeTableSet& tables = kAmbeDstarTables);
// The same with the fundamental f0 (cycles per sample) and L given, and every
// harmonic unvoiced when voicing is false (the AMBE+2 silence frame).
void ambe_reconstruct_model(const AmbeParams& p, float f0, int L, bool voicing, mbe_parameters* cur,
                            mbe_parameters* prev, const AmbeTableSet& tables);

// The frame class of a pitch index: 0 voice (b0 0..119), 1 silence
// (124..125), 2 erasure (120..123), 3 tone (126..127).
enum AmbeClass { kAmbeVoice = 0, kAmbeSilence = 1, kAmbeErasure = 2, kAmbeTone = 3 };
inline AmbeClass ambe_class(int b0)
{
    if (b0 >= 126)
        return kAmbeTone;
    if (b0 >= 124)
        return kAmbeSilence;
    if (b0 >= 120)
        return kAmbeErasure;
    return kAmbeVoice;
}

// Encoder-side reconstruction: 0 voice, 2 erasure (b0 120..123), 3 tone
// (b0 126..127); b0 124..125 give the silence model.
int mbe_dequantizeAmbe2400Parms(const AmbeParams& p, mbe_parameters* cur, mbe_parameters* prev);

// f0 in cycles per sample of a pitch index (exponent in double, power in float).
float make_f0(int b0);

// Extends the previous record to L harmonics (repeating its last amplitude)
// and sets its entry 0 to entry 1, as the prediction below reads them.
void ambe_extend_previous(mbe_parameters* prev, int L);

// Weighted prediction 0.65 ((1 - d) A'(n) + d A'(n+1)) of each harmonic l = 1..L
// from the previous record's log2 amplitudes; pred[0] is unused.
void ambe_predict(const mbe_parameters* prev, int L, float* pred);

// Largest block length of any row of the block-length table.
constexpr int kAmbeMaxBlock = 17;

// Cosines of the block transforms: c[J][k-1][i-1] = cos((k - 1) pi (i - 0.5) / J)
// for J = 1..17 (J = 8 also serves the 8-point transform of the gains).
struct AmbeDctTable {
    float c[kAmbeMaxBlock + 1][kAmbeMaxBlock][kAmbeMaxBlock];
};
extern const AmbeDctTable ambe_dct;
