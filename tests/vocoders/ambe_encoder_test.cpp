// The D-STAR AMBE quantiser on synthetic IMBE models: the pitch walk, the
// codebook searches against plain searches, the gain rule, and agreement of
// the encoder's records with what a decoder reconstructs from the frames.

#include "ambe_encoder.h"
#include "ambe_testutil.h"
#include "vocoder_tables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// An IMBE model with pitch period P samples, harmonic amplitudes falling
// with frequency, and voicing band by band from the pattern's bits.
IMBE_PARAM make_model(double P, int voiced_bands, double level, std::mt19937* rng = nullptr)
{
    IMBE_PARAM m = {};
    m.ref_pitch = static_cast<int16_t>(std::lround(P * 256));
    int L = ((((m.ref_pitch >> 1) + 64) >> 8) * 60647) >> 16;
    L = L < 9 ? 9 : (L > 56 ? 56 : L);
    m.num_harms = static_cast<int16_t>(L);
    m.num_bands = static_cast<int16_t>(L > 36 ? 12 : (L + 2) / 3);
    for (int l = 0; l < L; ++l) {
        const int band = l / 3 < m.num_bands ? l / 3 : m.num_bands - 1;
        m.vuv[l] = static_cast<int16_t>((voiced_bands >> (band % 12)) & 1);
        double a = level / (1.0 + 0.08 * l);
        if (rng)
            a *= 0.5 + (*rng)() % 1000 / 1000.0;
        m.sa[l] = static_cast<int16_t>(a);
    }
    return m;
}

struct EncoderState {
    mbe_parameters cur, prev, prev_enh;
    EncoderState() { mbe_initMbeParms(&cur, &prev, &prev_enh); }
};

TEST(AmbeEncoder, PitchWalkFindsTheModelsHarmonicCount)
{
    for (double P = 21.0; P <= 122.0; P += 0.37) {
        for (int dl : {-2, 0, 2}) {
            IMBE_PARAM m = make_model(P, 0xFFF, 3000);
            m.num_harms = static_cast<int16_t>(std::min(56, std::max(9, m.num_harms + dl)));
            EncoderState s;
            int b[9];
            ASSERT_TRUE(encode_ambe(m, b, &s.cur, &s.prev, kAmbeGainOffset)) << P;
            EXPECT_EQ(static_cast<int>(AmbePlusLtable[b[0]]), m.num_harms) << P;
            EXPECT_LE(b[0], 119);
            EXPECT_EQ(s.prev.L, m.num_harms);
        }
    }
}

TEST(AmbeEncoder, LowPitchWithNineHarmonicsWalksDown)
{
    // A = 200 looks up a pitch index with more than nine harmonics.
    IMBE_PARAM m = make_model(45, 0xFFF, 3000);
    m.ref_pitch = static_cast<int16_t>((200 + 159) << 5);
    m.num_harms = 9;
    ASSERT_GT(AmbePlusLtable[b0_lookup[200]], 9.0f);
    EncoderState s;
    int b[9];
    ASSERT_TRUE(encode_ambe(m, b, &s.cur, &s.prev, kAmbeGainOffset));
    // Walking down one lookup entry at a time reaches the last index with L = 9.
    EXPECT_EQ(b[0], 5);
}

TEST(AmbeEncoder, PitchOutsideTheTableIsReported)
{
    IMBE_PARAM m = make_model(45, 0xFFF, 3000);
    m.ref_pitch = 100 << 5; // A = -59
    EncoderState s;
    const mbe_parameters before = s.prev;
    int b[9];
    testing::internal::CaptureStderr();
    EXPECT_FALSE(encode_ambe(m, b, &s.cur, &s.prev, kAmbeGainOffset));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "encode error b0_i -59\n");
    EXPECT_EQ(std::memcmp(&before, &s.prev, sizeof before), 0);
}

TEST(AmbeEncoder, SilentBlockGivesACompleteFrame)
{
    IMBE_PARAM m = make_model(60, 0, 0);
    EncoderState s;
    int b[9];
    ASSERT_TRUE(encode_ambe(m, b, &s.cur, &s.prev, kAmbeGainOffset));
    for (int j = 0; j < 9; ++j) {
        EXPECT_GE(b[j], 0);
        EXPECT_LT(b[j], 1 << b_lengths[j]);
    }
    for (int l = 1; l <= s.prev.L; ++l)
        EXPECT_TRUE(std::isfinite(s.prev.log2_amp[l]));
}

// Plain searches written from the rules, to compare the encoder's choices.
struct Plain {
    static int nearest(const float* cb, int rows, int cols, int stride, const float* x, int step)
    {
        int best = 0;
        double best_d = 1e300;
        for (int r = 0; r < rows; r += step) {
            float d = 0.0f;
            for (int c = 0; c < cols; ++c)
                d += (x[c] - cb[r * stride + c]) * (x[c] - cb[r * stride + c]);
            if (d < best_d) {
                best_d = d;
                best = r;
            }
        }
        return best;
    }
};

TEST(AmbeEncoder, CodebookSearchesMatchTheRowByRowSearch)
{
    // Random targets, codebook rows themselves (distance 0) and midpoints
    // between rows (ties): the first nearest row, exactly.
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    for (int t = 0; t < 3000; ++t) {
        float x24[3], x58[4];
        const int r24 = static_cast<int>(rng() % 512), s24 = static_cast<int>(rng() % 512);
        const int r58 = static_cast<int>(rng() % 128), s58 = static_cast<int>(rng() % 128);
        for (int c = 0; c < 3; ++c)
            x24[c] = t % 3 == 0 ? u(rng) : t % 3 == 1 ? AmbePlusPRBA24[r24][c]
                                                      : (AmbePlusPRBA24[r24][c] + AmbePlusPRBA24[s24][c]) / 2;
        for (int c = 0; c < 4; ++c)
            x58[c] = t % 3 == 0 ? u(rng) : t % 3 == 1 ? AmbePlusPRBA58[r58][c]
                                                      : (AmbePlusPRBA58[r58][c] + AmbePlusPRBA58[s58][c]) / 2;
        ASSERT_EQ(ambe_nearest_prba24(x24), Plain::nearest(&AmbePlusPRBA24[0][0], 512, 3, 3, x24, 1)) << t;
        ASSERT_EQ(ambe_nearest_prba58(x58), Plain::nearest(&AmbePlusPRBA58[0][0], 128, 4, 4, x58, 1)) << t;
    }
}

TEST(AmbeEncoder, SearchesPickTheNearestEntries)
{
    // Recompute the quantiser inputs independently and check every field.
    std::mt19937 rng(11);
    EncoderState s;
    for (int t = 0; t < 400; ++t) {
        const IMBE_PARAM m = make_model(21 + rng() % 1000 / 10.0, static_cast<int>(rng() & 0xFFF),
                                        200 + rng() % 8000, &rng);
        const mbe_parameters prev = s.prev;
        int b[9];
        ASSERT_TRUE(encode_ambe(m, b, &s.cur, &s.prev, kAmbeGainOffset));
        const int L = m.num_harms;
        const float f0 = make_f0(b[0]);

        // Voicing row: least energy in disagreeing harmonics.
        float best_err = INFINITY;
        int best_v = -1;
        for (int v = 0; v < 16; ++v) {
            float err = 0.0f;
            for (int l = 1; l <= L; ++l) {
                const int k = l <= 36 ? (l + 2) / 3 : 12;
                const int j = static_cast<int>(16.0f * l * f0);
                if (AmbePlusVuv[v][j] != m.vuv[3 * (k - 1)])
                    err += static_cast<float>(m.sa[l - 1]) * m.sa[l - 1];
            }
            if (err < best_err) {
                best_err = err;
                best_v = v;
            }
        }
        EXPECT_EQ(b[1], best_v) << t;

        // Gain against the prediction from the previous gain.
        float a[57], sum = 0.0f;
        for (int l = 1; l <= L; ++l) {
            const float mm = std::max(1.0f, static_cast<float>(m.sa[l - 1]));
            a[l] = std::log2(mm) + (m.vuv[l - 1] ? 0.5f * std::log2(static_cast<float>(L))
                                                  : 0.5f * std::log2(2.0f * 3.14159265358979f * f0 * L) + 2.289f);
            sum += a[l];
        }
        const float target = sum / L - kAmbeGainOffset - 0.5f * prev.gamma;
        int best_g = 0;
        for (int i = 1; i < 64; ++i)
            if (std::fabs(AmbePlusDg[i] - target) < std::fabs(AmbePlusDg[best_g] - target))
                best_g = i;
        EXPECT_EQ(b[2], best_g) << t;

        // Spectral vectors from the residuals.
        mbe_parameters p = prev;
        ambe_extend_previous(&p, L);
        float T[57];
        for (int l = 1; l <= L; ++l) {
            const float k = static_cast<float>(p.L) / L * l;
            const int n = static_cast<int>(k);
            const float d = k - n;
            T[l] = a[l] - 0.65f * (1 - d) * p.log2_amp[n] - 0.65f * d * p.log2_amp[std::min(n + 1, 56)];
        }
        float C[4][18] = {}, R[9], G[9];
        int at = 1;
        for (int j = 0; j < 4; ++j) {
            const int J = AmbePlusLmprbl[L][j];
            for (int k = 1; k <= J; ++k) {
                float c = 0.0f;
                for (int i = 1; i <= J; ++i)
                    c += T[at + i - 1] * static_cast<float>(std::cos((k - 1) * M_PI * (i - 0.5) / J));
                C[j][k] = c / J;
            }
            at += J;
            R[2 * j + 1] = C[j][1] + 1.4142135f * C[j][2];
            R[2 * j + 2] = C[j][1] - 1.4142135f * C[j][2];
        }
        for (int mm = 1; mm <= 8; ++mm) {
            float g = 0.0f;
            for (int i = 1; i <= 8; ++i)
                g += R[i] * static_cast<float>(std::cos((mm - 1) * M_PI * (i - 0.5) / 8));
            G[mm] = g / 8;
        }
        // The cosines here are rounded independently of the encoder's table;
        // accept an entry that is nearest to within that rounding.
        auto dist = [](const float* row, const float* x, int n) {
            double d = 0;
            for (int c = 0; c < n; ++c)
                d += (double(x[c]) - row[c]) * (double(x[c]) - row[c]);
            return d;
        };
        const int p24 = Plain::nearest(&AmbePlusPRBA24[0][0], 512, 3, 3, &G[2], 1);
        EXPECT_NEAR(dist(AmbePlusPRBA24[b[3]], &G[2], 3), dist(AmbePlusPRBA24[p24], &G[2], 3), 1e-5) << t;
        const int p58 = Plain::nearest(&AmbePlusPRBA58[0][0], 128, 4, 4, &G[5], 1);
        EXPECT_NEAR(dist(AmbePlusPRBA58[b[4]], &G[5], 4), dist(AmbePlusPRBA58[p58], &G[5], 4), 1e-5) << t;

        const float* hoc[4] = {&AmbePlusHOCb5[0][0], &AmbePlusHOCb6[0][0], &AmbePlusHOCb7[0][0],
                               &AmbePlusHOCb8[0][0]};
        for (int j = 0; j < 4; ++j) {
            const int J = AmbePlusLmprbl[L][j];
            if (J <= 2) {
                EXPECT_EQ(b[5 + j], 0);
                continue;
            }
            const int cols = std::min(J, 6) - 2;
            const int step = j == 3 ? 2 : 1;
            const int row = Plain::nearest(hoc[j], 16, cols, 4, &C[j][3], step);
            const int sent = j == 3 ? 2 * b[8] : b[5 + j];
            EXPECT_NEAR(dist(hoc[j] + 4 * sent, &C[j][3], cols), dist(hoc[j] + 4 * row, &C[j][3], cols), 1e-5)
                << t << " block " << j;
        }
    }
}

TEST(AmbeEncoder, DecoderReconstructsExactlyWhatTheEncoderPredicted)
{
    // The encoder steps its records by the fields it sends; a decoder fed the
    // frames must hold the very same model after every frame.
    std::mt19937 rng(21);
    EncoderState enc;
    AmbeDecoderState dec;
    for (int t = 0; t < 500; ++t) {
        const IMBE_PARAM m = make_model(21 + rng() % 1000 / 10.0, static_cast<int>(rng() & 0xFFF),
                                        100 + rng() % 10000, &rng);
        AmbeFields f;
        ASSERT_TRUE(encode_ambe(m, f.b, &enc.cur, &enc.prev, kAmbeGainOffset));
        uint8_t frame[kAmbeFrameBytes];
        frame_from_fields(f, frame);
        ASSERT_EQ(dec.decode(frame), "");
        ASSERT_EQ(dec.prev.L, enc.prev.L);
        ASSERT_EQ(dec.prev.w0, enc.prev.w0);
        ASSERT_EQ(dec.prev.gamma, enc.prev.gamma) << t;
        for (int l = 1; l <= enc.prev.L; ++l) {
            ASSERT_EQ(dec.prev.log2_amp[l], enc.prev.log2_amp[l]) << t << " " << l;
            ASSERT_EQ(dec.prev.vuv[l], enc.prev.vuv[l]) << t << " " << l;
        }
    }
}

struct GainCase {
    AmbeGainRule rule;
    double level;
};

class AmbeGainRuleTest : public ::testing::TestWithParam<GainCase> {};

TEST_P(AmbeGainRuleTest, SteadyGainAgainstTarget)
{
    const GainCase c = GetParam();
    const IMBE_PARAM m = make_model(50, 0xFFF, c.level);
    EncoderState s;
    int b[9];
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(encode_ambe(m, b, &s.cur, &s.prev, kAmbeGainOffset, c.rule));
    float sum = 0.0f;
    for (int l = 1; l <= m.num_harms; ++l)
        sum += std::log2(std::max(1.0f, float(m.sa[l - 1]))) + 0.5f * std::log2(float(m.num_harms));
    const float target = sum / m.num_harms - kAmbeGainOffset;
    // Targets the table can reach in steady state: twice its last step with
    // the prediction, once without; and clear of its first step, where the
    // two rules cannot be told apart.
    ASSERT_LT(target, (c.rule == AmbeGainRule::Predicted ? 2.0f : 1.0f) * AmbePlusDg[63]);
    ASSERT_GT(target, 1.0f);
    if (c.rule == AmbeGainRule::Predicted) {
        // The gain the decoder holds is the target to within the table's step.
        EXPECT_NEAR(s.prev.gamma, target, 0.15f);
    } else {
        // Without the prediction the far end settles near twice the target.
        EXPECT_GT(s.prev.gamma, 1.7f * target);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, AmbeGainRuleTest,
                         ::testing::Values(GainCase{AmbeGainRule::Predicted, 12},
                                           GainCase{AmbeGainRule::Predicted, 40},
                                           GainCase{AmbeGainRule::Predicted, 400},
                                           GainCase{AmbeGainRule::Direct, 12},
                                           GainCase{AmbeGainRule::Direct, 40}));

} // namespace
