// State and inner operations of the IMBE vocoder. The analysis and the
// synthesis keep separate model records, so a received repeat frame replays
// the last received model, never the station's own analysed voice.
#ifndef CORVANTIS_IMBE_VOCODER_IMPL_H
#define CORVANTIS_IMBE_VOCODER_IMPL_H

#include "basic_op.h"
#include "imbe_quant.h"
#include "imbe_vocoder.h"

namespace imbe {

constexpr int FFTLENGTH = 256;
constexpr int PITCH_EST_BUF_SIZE = 621;
constexpr int NUM_PITCH = 203;        // candidate pitch indices, P = 21 .. 122 in half steps
constexpr int UV_OVERLAP = 105;

// Bins [a, b) of harmonic l for the fundamental f0 (2^32 = sampling rate):
// a = ceil((l - 0.5) f0 256), b = ceil((l + 0.5) f0 256). Returns the upper
// edge in Q8 bins.
Word32 harmonic_bins(Word32 f0, int l, Word16 *a, Word16 *b);
// Index into wr_sp of bin m for a harmonic at l f0 (may lie outside 0..320).
Word16 wr_sp_index(int m, UWord32 lf0);
// Sum of the squared window samples (Q15 mult) over the bins of harmonic l;
// the voicing detector divides by half of it.
Word32 harmonic_window_energy(Word32 f0, int l);

Word16 voiced_sa_calc(Word32 e, Word16 g);
Word16 unvoiced_sa_calc(Word32 e, Word16 n);

// Spectral amplitude enhancement of the decoder, in place on the record.
void sa_enh(IMBE_PARAM *p);

} // namespace imbe

class imbe_vocoder_impl {
public:
    imbe_vocoder_impl();

    // One analysis step: record out, frame vector out, 160 samples in.
    void encode(IMBE_PARAM *imbe_param, int16_t *frame_vector, const int16_t *snd);
    // One synthesis step: record in/out, frame vector in, 160 samples out.
    void decode(IMBE_PARAM *imbe_param, const int16_t *frame_vector, int16_t *snd);

    IMBE_PARAM *enc_param() { return &enc_rec; }
    IMBE_PARAM *dec_param() { return &dec_rec; }
    // The record that ran last.
    const IMBE_PARAM *param() const { return last_rec; }
    void set_last(const IMBE_PARAM *p) { last_rec = p; }

    // Log-amplitude predictors of the two directions (for checks).
    const imbe::sa_predictor &encoder_predictor() const { return sa_enc; }
    const imbe::sa_predictor &decoder_predictor() const { return sa_dec; }
    // Replaces the analysis's log-amplitude history (for checks that give the
    // encoder the history a decoder of the same frames has).
    void set_encoder_predictor(const imbe::sa_predictor &p) { sa_enc = p; }

    // In-place 256-point complex FFT on interleaved 16-bit pairs, scaled by
    // 1/256; dir +1 uses cos + j sin, -1 uses cos - j sin.
    void fft(int16_t *data, int16_t dir) const;

private:
    using Word16 = imbe::Word16;
    using Word32 = imbe::Word32;

    // analysis
    void dc_rmv(const Word16 *in, Word16 *out, int n);
    void pe_lpf(const Word16 *in, Word16 *out, int n);
    void e_p(const Word16 *s, Word16 *E) const;
    void pitch_est(IMBE_PARAM *p);
    void pitch_ref(IMBE_PARAM *p) const;
    void v_uv_det(IMBE_PARAM *p);
    void sa_encode(IMBE_PARAM *p);

    // synthesis
    void sa_decode(IMBE_PARAM *p);
    void v_synt(const IMBE_PARAM *p, Word16 *snd);
    void uv_synt(const IMBE_PARAM *p, Word16 *snd);

    IMBE_PARAM enc_rec;
    IMBE_PARAM dec_rec;
    const IMBE_PARAM *last_rec;

    // pitch tracker
    Word16 prev_pitch, prev_prev_pitch, prev_e_p, prev_prev_e_p;

    imbe::sa_predictor sa_dec;
    imbe::sa_predictor sa_enc;

    // unvoiced synthesis overlap
    Word16 uv_mem[imbe::UV_OVERLAP];
    // voiced synthesis: phase accumulators (2^32 = one turn) and previous frame
    imbe::UWord32 ph_mem[NUM_HARMS_MAX];
    Word16 vs_prev_L;
    Word32 vs_prev_f0;
    Word16 vs_prev_vuv[NUM_HARMS_MAX];
    Word16 vs_prev_sa[NUM_HARMS_MAX];

    // voicing detector: energy tracker and previous band decisions
    Word32 th_max;
    Word16 v_uv_prev[NUM_BANDS_MAX];

    Word16 fft_cos[129];
    Word16 fft_sin[129];

    Word16 pe_lpf_mem[imbe::PITCH_EST_BUF_SIZE];
    Word16 dc_rmv_mem[imbe::PITCH_EST_BUF_SIZE];
    Word32 dc_state;
    Word16 fft_buf[2 * imbe::FFTLENGTH];
    Word16 lpf_delay[21];
};

#endif // CORVANTIS_IMBE_VOCODER_IMPL_H
