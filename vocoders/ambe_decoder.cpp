/*
 * Rebuilds speech from D-STAR voice frames and supplies the model reconstruction that the AMBE+2
 * decoder shares through AmbeTableSet. A frame passes from error correction and descrambling to 49
 * voice bits, then to fields, then to a harmonic model in cur, and last to ambe_finish_frame,
 * which synthesises, repeats or mutes. Each stream needs its own three records, set up by
 * mbe_initMbeParms: prev holds the unenhanced model the next frame is predicted from,
 * prev_enhanced the one handed to synthesis as the previous frame. Frames of a stream must be
 * decoded in order.
 */
#include "ambe_decoder.h"

#include "ambe_frame.h"
#include "ambe_tables.h"

#include "vocoder_tables.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

constexpr float kPi = 3.14159265358979f;

AmbeDctTable make_dct()
{
    AmbeDctTable t;
    // Entries with k or i above J are not filled below and stay zero.
    std::memset(&t, 0, sizeof t);
    for (int J = 1; J <= kAmbeMaxBlock; ++J)
        for (int k = 1; k <= J; ++k)
            for (int i = 1; i <= J; ++i)
                t.c[J][k - 1][i - 1] = static_cast<float>(std::cos((k - 1) * M_PI * (i - 0.5) / J));
    return t;
}

int bits_value(const uint8_t* d, std::initializer_list<int> idx)
{
    int v = 0;
    for (int i : idx)
        v = (v << 1) | (d[i] & 1);
    return v;
}

// Appends c to the error string, leaving room for the terminator.
void err_put(char* err_str, int& pos, char c)
{
    if (pos < kAmbeErrorStringSize - 1)
        err_str[pos++] = c;
}

// Bits 6-8 pass through the three tables to give the top three index bits. With bits 6-8 = 011, v
// is 3 and the tables give 010; if the five low bits are 0, the index is 64, a 2000 Hz tone. The
// result is 3 for an invalid index too, and ambe_finish_frame then outputs silence.
int decode_tone(const uint8_t* d)
{
    static const int t0[8] = {1, 0, 0, 0, 0, 1, 1, 1};
    static const int t1[8] = {0, 0, 0, 1, 1, 1, 1, 0};
    static const int t2[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    const int v = bits_value(d, {6, 7, 8});
    const int index = (t0[v] << 7) | (t1[v] << 6) | (t2[v] << 5) |
                      (bits_value(d, {9, 42, 43, 10, 11}));
    const int volume = bits_value(d, {12, 13, 14, 15, 16, 44, 45, 17});
    std::fprintf(stderr, "Tone volume: %d; ", volume);
    if (index < 5)
        std::fprintf(stderr, "index: %d, was <5, invalid!\n", index);
    else if (index <= 122)
        std::fprintf(stderr, "index: %d, Single tone hz: %f\n", index, index * 31.25);
    else if (index <= 127)
        std::fprintf(stderr, "index: %d, was >122 and <128, invalid!\n", index);
    else if (index <= 163)
        std::fprintf(stderr, "index: %d, Dual tone\n", index);
    else
        std::fprintf(stderr, "index: %d, was >163, invalid!\n", index);
    return 3;
}

} // namespace

// Filled during static initialisation, so static initialisers in other source files must not rely
// on it.
const AmbeDctTable ambe_dct = make_dct();

float make_f0(int b0)
{
    // A higher index means a lower pitch: 0 gives about 0.0500 cycles per sample (400 Hz), 119
    // about 0.0086 (69 Hz).
    const double e = -4.311767578125 - 0.021336 * (b0 + 0.5);
    return std::pow(2.0f, static_cast<float>(e));
}

void mbe_moveMbeParms(const mbe_parameters* src, mbe_parameters* dst)
{
    *dst = *src;
}

// The destination comes first here, the reverse of mbe_moveMbeParms.
void mbe_useLastMbeParms(mbe_parameters* dst, const mbe_parameters* src)
{
    *dst = *src;
}

void mbe_initMbeParms(mbe_parameters* cur, mbe_parameters* prev, mbe_parameters* prev_enhanced)
{
    // Zero log2 amplitudes and gamma make the first frame after a reset depend on its own fields
    // alone: both its prediction and its inherited gain are 0.
    std::memset(prev, 0, sizeof *prev);
    const uint32_t w0_bits = 0x3DC00FBBu; // about 2 pi / 67
    const uint32_t half_pi_bits = 0x3FC90FDBu;
    float half_pi;
    std::memcpy(&prev->w0, &w0_bits, sizeof(float));
    std::memcpy(&half_pi, &half_pi_bits, sizeof(float));
    prev->L = 30;
    prev->K = 10;
    for (float& p : prev->psi)
        p = half_pi;
    *cur = *prev;
    *prev_enhanced = *prev;
}

int mbe_golay2312(uint8_t* bits)
{
    uint32_t block = 0;
    for (int i = 22; i >= 0; --i)
        block = (block << 1) | (bits[i] & 1u);
    uint32_t expected = 0;
    for (int i = 0; i < 12; ++i)
        if (block & (0x400000u >> i))
            expected ^= static_cast<uint32_t>(golayGenerator[i]);
    // The parity computed from the received data is compared with the received parity; 0 means
    // they agree. The mask keeps the table index within 0..2047. Errors in the parity bits
    // themselves are neither repaired nor counted.
    const uint32_t syndrome = (expected ^ block) & 0x7FFu;
    const uint32_t received = block >> 11;
    const uint32_t data = static_cast<uint32_t>(golayMatrix[syndrome]) ^ received;
    int changed = 0;
    for (int i = 0; i < 12; ++i) {
        const uint8_t bit = (data >> (11 - i)) & 1u;
        // The raw byte is compared, so the input must hold 0 or 1; another value would count as a
        // change.
        if (bit != bits[22 - i])
            ++changed;
        bits[22 - i] = bit;
    }
    return changed;
}

int mbe_eccAmbe3600x2400C0(AmbeFrameBits ambe_fr)
{
    // Position 0 of C0 is left out, so positions 23..1 form the 23-bit word, with the data in
    // 23..12.
    return mbe_golay2312(&ambe_fr[0][1]);
}

void mbe_demodulateAmbe3600x2400Data(AmbeFrameBits ambe_fr)
{
    // The 12 data bits of C0 seed a 16-bit generator whose top bit masks C1 from position 22 down.
    // Seed 0 steps to 13849 and then 50430, so the first two mask bits are 0 and 1. XOR undoes
    // itself: a second call would scramble C1 again.
    uint32_t s = 0;
    for (int pos = 23; pos >= 12; --pos)
        s = (s << 1) | (ambe_fr[0][pos] & 1u);
    uint32_t p = 16 * s;
    for (int k = 0; k <= 22; ++k) {
        p = (173 * p + 13849) & 0xFFFFu;
        ambe_fr[1][22 - k] ^= static_cast<uint8_t>(p >> 15);
    }
}

int mbe_eccAmbe3600x2400Data(AmbeFrameBits ambe_fr, uint8_t* ambe_d)
{
    // The output fills in order: 0-11 from C0, 12-23 from C1, 24-34 from C2 and 35-48 from C3. C2
    // and C3 are copied uncorrected, so the result counts C1's errors alone.
    int n = 0;
    for (int pos = 23; pos >= 12; --pos)
        ambe_d[n++] = ambe_fr[0][pos];
    const int errors = mbe_golay2312(ambe_fr[1]);
    for (int pos = 22; pos >= 11; --pos)
        ambe_d[n++] = ambe_fr[1][pos];
    for (int pos = 10; pos >= 0; --pos)
        ambe_d[n++] = ambe_fr[2][pos];
    for (int pos = 13; pos >= 0; --pos)
        ambe_d[n++] = ambe_fr[3][pos];
    return errors;
}

void ambe_predict(const mbe_parameters* prev, int L, float* pred)
{
    // Harmonic l of the new frame is looked up at the same relative place in the old one. From 30
    // harmonics to 20, l = 3 lands on 4.5 and averages entries 4 and 5. From 30 to 40, l = 1 lands
    // on 0.75 and reads entry 0, so ambe_extend_previous must run first.
    const float ratio = static_cast<float>(prev->L) / static_cast<float>(L);
    for (int l = 1; l <= L; ++l) {
        const float k = ratio * static_cast<float>(l);
        const int n = static_cast<int>(k);
        const float d = k - static_cast<float>(n);
        // n + 1 can reach one past the last harmonic (with d close to 0);
        // that entry holds the same value as the last one.
        const int n1 = n + 1 > 56 ? 56 : n + 1;
        pred[l] = 0.65f * (1.0f - d) * prev->log2_amp[n] + 0.65f * d * prev->log2_amp[n1];
    }
}

void ambe_extend_previous(mbe_parameters* prev, int L)
{
    // prev->L itself stays as it was, because ambe_predict needs the true old count for its ratio.
    for (int m = prev->L + 1; m <= L; ++m) {
        prev->amp[m] = prev->amp[prev->L];
        prev->log2_amp[m] = prev->log2_amp[prev->L];
    }
    prev->log2_amp[0] = prev->log2_amp[1];
    prev->amp[0] = prev->amp[1];
}

void ambe_reconstruct(const AmbeParams& p, mbe_parameters* cur, mbe_parameters* prev, const AmbeTableSet& t)
{
    const int b0 = p.b[0];
    ambe_reconstruct_model(p, t.f0(b0), static_cast<int>(t.Ltable[b0]), true, cur, prev, t);
}

void ambe_reconstruct_model(const AmbeParams& p, float f0, int L, bool voicing, mbe_parameters* cur,
                            mbe_parameters* prev, const AmbeTableSet& t)
{
    // 2 pi f0 rounded once, as the established decoders compute it: a float
    // 2 pi would put w0 one step off for some pitches, and the phases, which
    // add up w0 over the frames, drift apart by an audible fraction of a LSB.
    cur->w0 = static_cast<float>(f0 * 2.0 * M_PI);
    // Unvoiced amplitudes are scaled by this; at f0 = 1/32 the factor is about 0.46.
    const float unvc = 0.2046f / std::sqrt(cur->w0);
    cur->L = L;

    for (int l = 1; l <= L; ++l) {
        // Voicing is coded in eight bands of 500 Hz. With f0 = 0.02 (160 Hz), harmonic 5 at 800 Hz
        // gives 1.6, so band 1.
        int j = static_cast<int>(16.0f * static_cast<float>(l) * f0);
        if (j > 7)
            j = 7; // never passed with the shipped tables; kept as a guard
        cur->vuv[l] = voicing ? t.vuv[p.b[1]][j] : 0;
    }

    // Half of the old gain carries over, so an error in it halves with each further frame: 1, 0.5,
    // 0.25.
    cur->gamma = t.Dg[p.b[2]] + 0.5f * prev->gamma;

    float G[9];
    // No mean is coded here: a constant would shift every T equally and cancel when s42 is
    // subtracted.
    G[1] = 0.0f;
    G[2] = t.prba24[p.b[3]][0];
    G[3] = t.prba24[p.b[3]][1];
    G[4] = t.prba24[p.b[3]][2];
    for (int m = 0; m < 4; ++m)
        G[5 + m] = t.prba58[p.b[4]][m];

    float R[9];
    for (int i = 1; i <= 8; ++i) {
        float sum = 0.0f;
        for (int m = 1; m <= 8; ++m)
            sum += (m == 1 ? 1.0f : 2.0f) * G[m] * ambe_dct.c[8][m - 1][i - 1];
        R[i] = sum;
    }

    float T[57];
    int l = 1;
    for (int j = 1; j <= 4; ++j) {
        // The four block lengths of a row must add up to L, since T is read from 1 to L below, and
        // none may exceed kAmbeMaxBlock.
        const int J = t.lmprbl[L][j - 1];
        float C[kAmbeMaxBlock + 1] = {};
        // Each pair of R values sets a block's mean and slope. R of 3 and 1 gives C[1] = 2 and
        // C[2] = 0.707, which a block of length 2 transforms back to 3 and 1.
        C[1] = (R[2 * j - 1] + R[2 * j]) / 2.0f;
        C[2] = (R[2 * j - 1] - R[2 * j]) * 0.35355338f;
        // Coefficients past the sixth stay zero, and a block shorter than 3 takes nothing from its
        // codebook.
        for (int k = 3; k <= J && k <= 6; ++k)
            C[k] = t.hoc[j - 1][p.b[4 + j]][k - 3];
        for (int i = 1; i <= J; ++i) {
            float sum = 0.0f;
            for (int k = 1; k <= J; ++k)
                sum += (k == 1 ? 1.0f : 2.0f) * C[k] * ambe_dct.c[J][k - 1][i - 1];
            T[l++] = sum;
        }
    }

    ambe_extend_previous(prev, L);
    float pred[57];
    ambe_predict(prev, L, pred);
    float s43 = 0.0f;
    float s42 = 0.0f;
    for (int m = 1; m <= L; ++m) {
        s43 += pred[m];
        s42 += T[m];
    }
    s43 /= static_cast<float>(L);
    s42 /= static_cast<float>(L);
    // Removing the means of T and pred leaves the mean of log2_amp at gamma - 0.5 log2(L),
    // whatever the prediction's level. With gamma 7 and L 16 it is 5.
    const float Gamma = cur->gamma - 0.5f * std::log2(static_cast<float>(L)) - s42;

    for (int m = 1; m <= L; ++m) {
        cur->log2_amp[m] = T[m] + pred[m] - s43 + Gamma;
        const float a = std::exp(0.693f * cur->log2_amp[m]);
        // The unvoiced factor goes into amp alone; log2_amp stays free of it, so the next frame's
        // prediction does not depend on voicing.
        cur->amp[m] = cur->vuv[m] ? a : unvc * a;
    }
}

int mbe_dequantizeAmbe2400Parms(const AmbeParams& p, mbe_parameters* cur, mbe_parameters* prev)
{
    const AmbeClass c = ambe_class(p.b[0]);
    if (c == kAmbeTone || c == kAmbeErasure)
        return c;
    if (c == kAmbeSilence) {
        // Only pitch, harmonic count and voicing are written; amplitudes and gamma keep what cur
        // held, and prev is not touched.
        cur->w0 = 2.0f * kPi / 32.0f;
        cur->L = 14;
        for (int l = 1; l <= 14; ++l)
            cur->vuv[l] = 0;
        return 0;
    }
    ambe_reconstruct(p, cur, prev);
    return 0;
}

int mbe_decodeAmbe2400Parms(const uint8_t* d, mbe_parameters* cur, mbe_parameters* prev)
{
    cur->repeat = prev->repeat;
    // 126 is 1111110 in binary, so this holds whenever bits 0-5 are all set, whatever bit 48 is.
    // Indices 120..125 are reconstructed like voice.
    if (bits_value(d, {0, 1, 2, 3, 4, 5, 48}) >= 126)
        return decode_tone(d);
    int fields[9];
    ambe_fields_from_voice_bits(d, fields);
    const AmbeParams p = ambe_params_from_fields(fields);
    ambe_reconstruct(p, cur, prev);
    return 0;
}

void mbe_spectralAmpEnhance(mbe_parameters* cur)
{
    // Sums in double: a corrupt frame may carry amplitudes whose fourth power
    // leaves the float range.
    double R0 = 0.0;
    double R1 = 0.0;
    for (int l = 1; l <= cur->L; ++l) {
        const double m2 = static_cast<double>(cur->amp[l]) * cur->amp[l];
        R0 += m2;
        R1 += m2 * std::cos(static_cast<double>(cur->w0) * l);
    }
    const double R2 = R0 * R0;
    const double R3 = R1 * R1;
    for (int l = 1; l <= cur->L; ++l) {
        // The lowest eighth of the harmonics keeps its amplitude here: with L = 30, l = 1..3 are
        // skipped and 4 is the first one weighted.
        if (cur->amp[l] == 0.0f || 8 * l <= cur->L)
            continue;
        const double num = (R2 + R3 - 2.0 * R0 * R1 * std::cos(static_cast<double>(cur->w0) * l)) *
                           3.015928880034936;
        // den / num acts as a smooth spectral envelope, so W is the fourth root of the harmonic's
        // power over it: above 1 for peaks, below 1 for valleys.
        const double den = cur->w0 * R0 * (R2 - R3);
        const double W = std::sqrt(static_cast<double>(cur->amp[l])) * std::pow(num / den, 0.25);
        if (!std::isfinite(W))
            continue;
        if (W > 1.2)
            cur->amp[l] *= 1.2f;
        else if (W < 0.5)
            cur->amp[l] *= 0.5f;
        else
            cur->amp[l] *= static_cast<float>(W);
    }
    double sum = 0.0;
    for (int l = 1; l <= cur->L; ++l)
        sum += static_cast<double>(cur->amp[l]) * cur->amp[l];
    // Brings the energy back to R0, so the weighting changes the spectrum's shape but not its
    // level. All-zero amplitudes would divide by zero, hence the factor 1.
    const float scale = sum == 0.0 ? 1.0f : static_cast<float>(std::sqrt(R0 / sum));
    for (int l = 1; l <= cur->L; ++l)
        cur->amp[l] *= scale;
}

void ambe_finish_frame(float* out, int errors, char* err_str, int pos, int result, mbe_parameters* cur,
                       mbe_parameters* prev, mbe_parameters* prev_enhanced, int quality)
{
    // Tones and erasures skip the repeat rule whatever their error count; they end in the silence
    // branch below.
    if (result == 3 || result == 2) {
        err_put(err_str, pos, result == 3 ? 'T' : 'E');
        cur->repeat = 0;
    } else if (errors < 4) {
        cur->repeat = 0;
    } else {
        mbe_useLastMbeParms(cur, prev);
        // The count comes from prev along with the model. In a run of bad voice frames the first
        // three repeat the last good model with counts 1 to 3; the fourth reaches 4, mutes and
        // resets the records, and the count starts over.
        cur->repeat++;
        err_put(err_str, pos, 'R');
    }
    if (result == 0 && cur->repeat <= 3) {
        // prev must be saved before enhancement, because the encoder's prediction knows nothing of
        // the enhanced amplitudes.
        mbe_moveMbeParms(cur, prev);
        mbe_spectralAmpEnhance(cur);
        mbe_synthesizeSpeechf(out, cur, prev_enhanced, quality);
        // Saved only after synthesis, which still needs the previous frame's record.
        mbe_moveMbeParms(cur, prev_enhanced);
    } else {
        if (result == 0)
            err_put(err_str, pos, 'M');
        mbe_synthesizeSilencef(out);
        mbe_initMbeParms(cur, prev, prev_enhanced);
    }
    // In bounds because err_put stops pos at kAmbeErrorStringSize - 1; pos must come from
    // ambe_start_error_string.
    err_str[pos] = '\0';
}

int ambe_start_error_string(char* err_str, int errors)
{
    int pos = 0;
    for (int i = 0; i < errors; ++i)
        err_put(err_str, pos, '=');
    return pos;
}

void mbe_processAmbe2400Dataf(float* out, int* errors, char* err_str, const uint8_t* ambe_d,
                              mbe_parameters* cur, mbe_parameters* prev,
                              mbe_parameters* prev_enhanced, int quality)
{
    const int pos = ambe_start_error_string(err_str, *errors);
    const int result = mbe_decodeAmbe2400Parms(ambe_d, cur, prev);
    ambe_finish_frame(out, *errors, err_str, pos, result, cur, prev, prev_enhanced, quality);
}

void mbe_processAmbe3600x2400Framef(float* out, int* errors, char* err_str, AmbeFrameBits ambe_fr,
                                    uint8_t* ambe_d, mbe_parameters* cur, mbe_parameters* prev,
                                    mbe_parameters* prev_enhanced, int quality)
{
    *errors = mbe_eccAmbe3600x2400C0(ambe_fr);
    // C0 has to be corrected first: a wrong data bit would change the seed and so the mask for C1.
    mbe_demodulateAmbe3600x2400Data(ambe_fr);
    *errors += mbe_eccAmbe3600x2400Data(ambe_fr, ambe_d);
    mbe_processAmbe2400Dataf(out, errors, err_str, ambe_d, cur, prev, prev_enhanced, quality);
}
