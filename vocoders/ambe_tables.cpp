#include "ambe_tables.h"

#include "ambe_decoder.h"
#include "vocoder_tables.h"

namespace {

// A large codebook stored column by column, so that the distances to all
// rows are computed side by side. Each distance is summed over the columns in
// order, as in a row by row search, so the chosen row is the same.
template <int Rows, int Cols>
struct ColumnCodebook {
    float col[Cols][Rows];
    explicit ColumnCodebook(const float (*cb)[Cols])
    {
        for (int r = 0; r < Rows; ++r)
            for (int c = 0; c < Cols; ++c)
                col[c][r] = cb[r][c];
    }

    int nearest(const float* x) const
    {
        float d[Rows];
        for (int r = 0; r < Rows; ++r) {
            const float e = x[0] - col[0][r];
            d[r] = e * e;
        }
        for (int c = 1; c < Cols; ++c)
            for (int r = 0; r < Rows; ++r) {
                const float e = x[c] - col[c][r];
                d[r] += e * e;
            }
        int best = 0;
        for (int r = 1; r < Rows; ++r)
            if (d[r] < d[best])
                best = r;
        return best;
    }
};

const ColumnCodebook<512, 3> kDstarPrba24(AmbePlusPRBA24);
const ColumnCodebook<128, 4> kDstarPrba58(AmbePlusPRBA58);
const ColumnCodebook<512, 3> k2450Prba24(AmbePRBA24);
const ColumnCodebook<128, 4> k2450Prba58(AmbePRBA58);

int dstar_prba24(const float* g) { return kDstarPrba24.nearest(g); }
int dstar_prba58(const float* g) { return kDstarPrba58.nearest(g); }
int ambe2450_prba24(const float* g) { return k2450Prba24.nearest(g); }
int ambe2450_prba58(const float* g) { return k2450Prba58.nearest(g); }

float ambe2450_f0(int b0)
{
    return AmbeW0table[b0 < 0 ? 0 : (b0 > 119 ? 119 : b0)];
}

} // namespace

const AmbeTableSet kAmbeDstarTables = {
    make_f0, AmbePlusLtable, AmbePlusVuv, 16, AmbePlusDg, 64, AmbePlusPRBA24, AmbePlusPRBA58,
    AmbePlusLmprbl, {AmbePlusHOCb5, AmbePlusHOCb6, AmbePlusHOCb7, AmbePlusHOCb8}, {16, 16, 16, 16},
    2, dstar_prba24, dstar_prba58,
};

// Voicing rows 17..31 equal row 16 (all unvoiced), so the encoder tries 0..16.
const AmbeTableSet kAmbe2450Tables = {
    ambe2450_f0, AmbeLtable, AmbeVuv, 17, AmbeDg, 32, AmbePRBA24, AmbePRBA58,
    AmbeLmprbl, {AmbeHOCb5, AmbeHOCb6, AmbeHOCb7, AmbeHOCb8}, {32, 16, 16, 8},
    1, ambe2450_prba24, ambe2450_prba58,
};
