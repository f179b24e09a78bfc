// Facade of the IMBE vocoder, initialisation, and the shared FFT.
#include "imbe_vocoder.h"

#include "imbe_frame.h"
#include "imbe_math.h"
#include "imbe_vocoder_impl.h"

#include <cstring>
#include <utility>

using namespace imbe;

namespace {

// Zeros alone would leave the harmonic and band counts outside their ranges of 9..56 and 3..12, so
// a record starts at the lowest of each. The fundamental 0x0cf6474a is 2^32 / 19.75, a period of
// 19.75 samples.
void reset_record(IMBE_PARAM *p)
{
    std::memset(p, 0, sizeof(*p));
    p->fund_freq = 0x0cf6474a;
    p->num_harms = 9;
    p->num_bands = 3;
}

} // namespace

// Draws one start phase per harmonic from the generator that all instances share, so building a
// vocoder also advances the sequence the others see. The draw fills the upper half of a phase in
// which 2^32 is one turn: 0x4000 becomes a quarter turn. last_rec starts on the analysis record,
// which keeps param() non-null before the first frame.
imbe_vocoder_impl::imbe_vocoder_impl()
    : last_rec(&enc_rec), prev_pitch(158), prev_prev_pitch(158), prev_e_p(0), prev_prev_e_p(0),
      vs_prev_L(0), vs_prev_f0(0), th_max(0), dc_state(0)
{
    // Synthesis: random start phases, empty overlap.
    for (UWord32 &ph : ph_mem)
        ph = static_cast<UWord32>(static_cast<Word32>(rand_gen())) << 16;
    std::memset(uv_mem, 0, sizeof(uv_mem));
    std::memset(vs_prev_vuv, 0, sizeof(vs_prev_vuv));
    std::memset(vs_prev_sa, 0, sizeof(vs_prev_sa));
    reset_record(&dec_rec);
    reset_record(&enc_rec);

    // FFT tables: angles k pi/128 for k = 0..127, then (almost) pi.
    for (int k = 0; k <= 128; k++) {
        // For k = 128 the product 32768 would not fit in Word16, hence 32767; k = 64 gives 16384,
        // a right angle.
        Word16 a = static_cast<Word16>(k == 128 ? 32767 : k * 256);
        fft_cos[k] = cos_fxp(a);
        fft_sin[k] = sin_fxp(a);
    }

    // Analysis: empty histories and filters.
    std::memset(v_uv_prev, 0, sizeof(v_uv_prev));
    std::memset(pe_lpf_mem, 0, sizeof(pe_lpf_mem));
    std::memset(dc_rmv_mem, 0, sizeof(dc_rmv_mem));
    std::memset(fft_buf, 0, sizeof(fft_buf));
    std::memset(lpf_delay, 0, sizeof(lpf_delay));
}

void imbe_vocoder_impl::fft(int16_t *data, int16_t dir) const
{
    // Bit-reversed reordering.
    for (int i = 0; i < FFTLENGTH; i++) {
        int j = 0;
        for (int b = 0; b < 8; b++)
            j |= ((i >> b) & 1) << (7 - b);
        // Swapping only when j > i handles each pair once; otherwise the second visit would undo
        // the first. For i = 1, j is 128.
        if (j > i) {
            std::swap(data[2 * i], data[2 * j]);
            std::swap(data[2 * i + 1], data[2 * j + 1]);
        }
    }
    // Eight radix-2 stages; every butterfly halves its outputs.
    for (int m = 1; m < FFTLENGTH; m <<= 1) {
        const int step = (FFTLENGTH / 2) / m;
        for (int j = 0; j < m; j++) {
            const Word16 wr = fft_cos[j * step];
            const Word16 wi = dir > 0 ? fft_sin[j * step] : negate(fft_sin[j * step]);
            for (int k = j; k < FFTLENGTH; k += 2 * m) {
                Word16 *a = data + 2 * k;
                Word16 *b = data + 2 * (k + m);
                // Both products are complete before a and b are overwritten in place. L_mult
                // doubles, so the shift by one leaves half of w b, to match the halved a: with wr
                // = 32767, wi = 0 and real parts a = b = 16384, the outputs are 16384 and 0.
                Word32 tr = L_sub(L_shr(L_mult(wr, b[0]), 1), L_shr(L_mult(wi, b[1]), 1));
                Word32 ti = L_add(L_shr(L_mult(wr, b[1]), 1), L_shr(L_mult(wi, b[0]), 1));
                Word32 ar = L_shr(L_deposit_h(a[0]), 1);
                Word32 ai = L_shr(L_deposit_h(a[1]), 1);
                a[0] = round(L_add(ar, tr));
                a[1] = round(L_add(ai, ti));
                b[0] = round(L_sub(ar, tr));
                b[1] = round(L_sub(ai, ti));
            }
        }
    }
}

imbe_vocoder::imbe_vocoder() : Impl(new imbe_vocoder_impl) {}

// Copying is deleted, so Impl has one owner and is freed once.
imbe_vocoder::~imbe_vocoder() { delete Impl; }

void imbe_vocoder::imbe_encode(int16_t *frame_vector, const int16_t *snd)
{
    Impl->encode(Impl->enc_param(), frame_vector, snd);
}

void imbe_vocoder::imbe_decode(const int16_t *frame_vector, int16_t *snd)
{
    Impl->decode(Impl->dec_param(), frame_vector, snd);
}

void imbe_vocoder::encode_4400(const int16_t *snd, uint8_t *imbe)
{
    Word16 fv[IMBE_FRAME_WORDS];
    imbe_encode(fv, snd);
    pack_frame(fv, imbe);
}

void imbe_vocoder::decode_4400(int16_t *snd, const uint8_t *imbe)
{
    Word16 fv[IMBE_FRAME_WORDS];
    unpack_frame(imbe, fv);
    imbe_decode(fv, snd);
}

const IMBE_PARAM *imbe_vocoder::param() const { return Impl->param(); }
