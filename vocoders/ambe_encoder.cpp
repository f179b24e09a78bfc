#include "ambe_encoder.h"

#include "ambe_frame.h"
#include "ambe_tables.h"
#include "vocoder_tables.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr int kLookupSize = 827;

// Index of the row of cb[0], cb[step], cb[2 step], ... nearest x in squared
// distance over the first cols columns (first on ties); returns the row
// index in cb. Used for the small higher-order codebooks.
template <int Cols>
int nearest_row(const float (*cb)[Cols], int rows, int step, const float* x, int cols)
{
    int best = 0;
    float best_d = INFINITY;
    for (int r = 0; r < rows; r += step) {
        float d = 0.0f;
        for (int c = 0; c < cols; ++c) {
            const float e = x[c] - cb[r][c];
            d += e * e;
        }
        if (d < best_d) {
            best_d = d;
            best = r;
        }
    }
    return best;
}

// Pitch index whose harmonic count is the model's L, walking from the lookup
// entry of the refined pitch. Returns -1 (reported) when the walk leaves the
// table or does not end.
int find_b0(const IMBE_PARAM& imbe, const AmbeTableSet& t)
{
    int a = (imbe.ref_pitch >> 5) - 159;
    if (a < 0 || a >= kLookupSize) {
        std::fprintf(stderr, "encode error b0_i %d\n", a);
        return -1;
    }
    const int L = imbe.num_harms;
    // L of the table never falls as a grows, so the walk is monotonic and at
    // most crosses the table once; the bound ends it should the table miss L.
    for (int steps = 0; steps < kLookupSize; ++steps) {
        const int tl = static_cast<int>(t.Ltable[b0_lookup[a]]);
        if (tl == L)
            return b0_lookup[a];
        a += tl < L ? 1 : -1;
        if (a < 0 || a >= kLookupSize)
            break;
    }
    std::fprintf(stderr, "encode error2 b0_i %d\n", a);
    return -1;
}

int choose_voicing(const IMBE_PARAM& imbe, int L, float f0, const float* energy, const AmbeTableSet& t)
{
    // Column of each harmonic in the voicing table and the IMBE decision of
    // its band (the decision of the band's first harmonic).
    int column[57];
    int decision[57];
    for (int l = 1; l <= L; ++l) {
        const int j = static_cast<int>(16.0f * static_cast<float>(l) * f0);
        column[l] = j > 7 ? 7 : j;
        const int k = l <= 36 ? (l + 2) / 3 : 12;
        decision[l] = imbe.vuv[3 * (k - 1)] ? 1 : 0;
    }
    int best = 0;
    float best_err = INFINITY;
    for (int v = 0; v < t.vuv_rows; ++v) {
        float err = 0.0f;
        for (int l = 1; l <= L; ++l)
            if (t.vuv[v][column[l]] != decision[l])
                err += energy[l];
        if (err < best_err) {
            best_err = err;
            best = v;
        }
    }
    return best;
}

int choose_gain(float target, const AmbeTableSet& t)
{
    int best = 0;
    float best_d = INFINITY;
    for (int i = 0; i < t.Dg_size; ++i) {
        const float d = std::fabs(t.Dg[i] - target);
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

} // namespace

int ambe_nearest_prba24(const float* g)
{
    return kAmbeDstarTables.nearest_prba24(g);
}

int ambe_nearest_prba58(const float* g)
{
    return kAmbeDstarTables.nearest_prba58(g);
}

void ambe_encoder_commit(const int* b, mbe_parameters* cur, mbe_parameters* prev, const AmbeTableSet& t)
{
    if (&t == &kAmbeDstarTables) {
        mbe_dequantizeAmbe2400Parms(ambe_params_from_fields(b), cur, prev);
    } else {
        AmbeParams p;
        for (int i = 0; i < 9; ++i)
            p.b[i] = b[i];
        p.b[8] *= t.hoc4_step;
        ambe_reconstruct(p, cur, prev, t);
    }
    mbe_moveMbeParms(cur, prev);
}

bool encode_ambe(const IMBE_PARAM& imbe, int* b, mbe_parameters* cur, mbe_parameters* prev,
                 float gain_offset, AmbeGainRule rule, const AmbeTableSet& t)
{
    const int b0 = find_b0(imbe, t);
    if (b0 < 0)
        return false;
    const int L = imbe.num_harms;
    const float f0 = t.f0(b0);

    float energy[57];
    float a[57];
    float sum = 0.0f;
    const float half_log_l = 0.5f * std::log2(static_cast<float>(L));
    const float half_log_unvoiced =
        0.5f * std::log2(2.0f * 3.14159265358979f * f0 * static_cast<float>(L)) + 2.289f;
    for (int l = 1; l <= L; ++l) {
        const float s = imbe.sa[l - 1];
        energy[l] = s * s;
        const float m = s < 1.0f ? 1.0f : s;
        a[l] = std::log2(m) + (imbe.vuv[l - 1] ? half_log_l : half_log_unvoiced);
        sum += a[l];
    }

    b[0] = b0;
    b[1] = choose_voicing(imbe, L, f0, energy, t);
    float target = sum / static_cast<float>(L) - gain_offset;
    if (rule == AmbeGainRule::Predicted)
        target -= 0.5f * prev->gamma;
    b[2] = choose_gain(target, t);

    // Residuals against the prediction the decoder will make from prev.
    ambe_extend_previous(prev, L);
    float pred[57];
    ambe_predict(prev, L, pred);
    float T[57];
    for (int l = 1; l <= L; ++l)
        T[l] = a[l] - pred[l];

    float C[4][kAmbeMaxBlock + 1] = {};
    float R[9];
    int l0 = 1;
    for (int j = 0; j < 4; ++j) {
        const int J = t.lmprbl[L][j];
        for (int k = 1; k <= J; ++k) {
            float s = 0.0f;
            for (int i = 1; i <= J; ++i)
                s += T[l0 + i - 1] * ambe_dct.c[J][k - 1][i - 1];
            C[j][k] = s / static_cast<float>(J);
        }
        l0 += J;
        R[2 * j + 1] = C[j][1] + 1.4142135f * C[j][2];
        R[2 * j + 2] = C[j][1] - 1.4142135f * C[j][2];
    }
    float G[9];
    for (int m = 1; m <= 8; ++m) {
        float s = 0.0f;
        for (int i = 1; i <= 8; ++i)
            s += R[i] * ambe_dct.c[8][m - 1][i - 1];
        G[m] = s / 8.0f;
    }
    b[3] = t.nearest_prba24(&G[2]);
    b[4] = t.nearest_prba58(&G[5]);

    for (int j = 0; j < 4; ++j) {
        const int J = t.lmprbl[L][j];
        if (J <= 2) {
            b[5 + j] = 0;
            continue;
        }
        const int cols = (J < 6 ? J : 6) - 2;
        // A last-block field that addresses every step-th row only (D-STAR:
        // row 2 b8) leaves only those rows as candidates.
        const int step = j == 3 ? t.hoc4_step : 1;
        const int row = nearest_row(t.hoc[j], t.hoc_rows[j], step, &C[j][3], cols);
        b[5 + j] = row / step;
    }

    ambe_encoder_commit(b, cur, prev, t);
    return true;
}
