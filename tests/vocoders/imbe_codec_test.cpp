// IMBE analysis and synthesis: pitch and voicing on signals of known
// structure, the encoder/decoder agreement on the log amplitudes, the range of
// every division, the enhancement against its real-valued formula, the FFT
// against a DFT, and the state rules of the facade.
#include "imbe_frame.h"
#include "imbe_math.h"
#include "imbe_quant.h"
#include "imbe_vocoder.h"
#include "imbe_vocoder_impl.h"

#include <QtTest>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

using namespace imbe;

namespace {

// Harmonic signal with period P samples and a formant-like spectral shape.
std::vector<int16_t> harmonic_signal(double P, int frames, double level = 6000.0)
{
    std::vector<int16_t> x(frames * IMBE_FRAME_SAMPLES);
    const double f0 = 1.0 / P;
    for (size_t n = 0; n < x.size(); n++) {
        double s = 0;
        for (int l = 1; l * f0 < 0.47; l++) {
            const double f = l * f0 * 8000.0;
            const double a = 1.0 / (1.0 + std::pow((f - 700.0) / 400.0, 2)) + 0.5 / (1.0 + std::pow((f - 1800.0) / 500.0, 2)) + 0.05;
            s += a * std::cos(2 * M_PI * l * f0 * n + 0.3 * l * l);
        }
        x[n] = static_cast<int16_t>(std::lround(level * s / 4.0));
    }
    return x;
}

std::vector<int16_t> noise_signal(int frames, int amp, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-amp, amp);
    std::vector<int16_t> x(frames * IMBE_FRAME_SAMPLES);
    for (int16_t &v : x)
        v = static_cast<int16_t>(d(rng));
    return x;
}

// Real-valued enhancement weights of the IMBE decoder.
std::vector<double> enhanced_float(const std::vector<double> &M, double f0)
{
    const int L = static_cast<int>(M.size());
    const double w0 = 2 * M_PI * f0;
    double R0 = 0, R1 = 0;
    for (int l = 1; l <= L; l++) {
        R0 += M[l - 1] * M[l - 1];
        R1 += M[l - 1] * M[l - 1] * std::cos(w0 * l);
    }
    std::vector<double> out = M;
    for (int l = 1; l <= L; l++) {
        if (8 * l <= L)
            continue;
        const double N = R0 * R0 + R1 * R1 - 2 * R0 * R1 * std::cos(w0 * l);
        const double W = std::sqrt(M[l - 1]) * std::pow(0.96 * M_PI * N / (w0 * R0 * (R0 * R0 - R1 * R1)), 0.25);
        out[l - 1] = W > 1.2 ? 1.2 * M[l - 1] : (W < 0.5 ? 0.5 * M[l - 1] : W * M[l - 1]);
    }
    // The energy is held only for frames whose amplitudes the fixed-point
    // code normalises first (twice the energy below 2^28, or saturated) or
    // whose twice the energy is at least 2^30, and it compares the two
    // energies at that scale, where the enhanced one may saturate.
    const double max32 = 2147483647.0;
    double scale = 0; // power-of-two factor of the energies
    if (2 * R0 >= max32) {
        scale = 0.25;
    } else {
        const int norm = static_cast<int>(std::floor(31.0 - std::log2(2 * R0)));
        if (norm > 2)
            scale = std::pow(4.0, norm >> 1);
        else if (2 * R0 >= 1073741824.0)
            scale = 1;
    }
    double E = 0;
    for (double v : out)
        E += v * v;
    const double r0 = std::min(2 * R0 * scale, max32), re = std::min(2 * E * scale, max32);
    if (scale > 0 && re > r0)
        for (double &v : out)
            v *= std::sqrt(r0 / re);
    return out;
}

// Frame vector of a model with pitch index b0, voicing bits b1 and gain index
// b2, all other parameters 0.
void test_frame(int b0, int b1, int b2, Word16 *u)
{
    IMBE_PARAM p;
    std::memset(&p, 0, sizeof(p));
    p.b_vec[0] = static_cast<Word16>(b0);
    p.num_harms = num_harms_from_b0(p.b_vec[0]);
    p.num_bands = num_bands_from_harms(p.num_harms);
    fill_bit_alloc(&p);
    p.b_vec[1] = static_cast<Word16>(b1 & ((1 << p.num_bands) - 1));
    p.b_vec[2] = static_cast<Word16>(b2);
    encode_frame_vector(&p, u);
}

} // namespace

class TestImbeCodec : public QObject {
    Q_OBJECT

private slots:
    void silencePitchTrack();
    void pitchOfHarmonicSignal_data();
    void pitchOfHarmonicSignal();
    void noiseIsUnvoiced();
    void encoderReconstructionMatchesDecoder();
    void encode4400PacksImbeEncode();
    void divisionsStayInRange();
    void enhancementAgainstFormula();
    void enhancementEdges();
    void fftAgainstDft();
    void dctRoundTrip();
    void quantisers();
    void randomGeneratorSequence();
    void firstVoicedFrameFadesIn();
    void repeatFrameUsesReceivedModel();
    void instancesShareRandomSequence();
};

// Silence: E(P) = 4096 everywhere, so each frame takes the lowest index in
// reach of the previous one.
void TestImbeCodec::silencePitchTrack()
{
    imbe_vocoder v;
    const int16_t zero[IMBE_FRAME_SAMPLES] = {};
    const int expected[] = {118, 86, 61, 41, 25, 12, 2, 0, 0, 0};
    for (int e : expected) {
        Word16 u[8];
        v.imbe_encode(u, zero);
        QCOMPARE(v.param()->pitch - 42, e);
        QCOMPARE(int(v.param()->pitch_err), 4096);
    }
}

void TestImbeCodec::pitchOfHarmonicSignal_data()
{
    QTest::addColumn<double>("period");
    for (double P : {25.0, 36.4, 50.0, 61.5, 80.0, 100.0, 115.0})
        QTest::addRow("P=%.1f", P) << P;
}

// A steady harmonic signal: the refined pitch is its period, L follows it,
// and the bands are voiced.
void TestImbeCodec::pitchOfHarmonicSignal()
{
    QFETCH(double, period);
    const std::vector<int16_t> x = harmonic_signal(period, 20);
    imbe_vocoder v;
    for (int f = 0; f < 20; f++) {
        Word16 u[8];
        v.imbe_encode(u, x.data() + f * IMBE_FRAME_SAMPLES);
        if (f < 6)
            continue;
        const IMBE_PARAM *p = v.param();
        QVERIFY2(std::fabs(p->ref_pitch / 256.0 - period) <= 0.3,
                 qPrintable(QString("frame %1: %2").arg(f).arg(p->ref_pitch / 256.0)));
        const int L = int(std::floor(0.9254 * std::floor(p->ref_pitch / 512.0 + 0.25)));
        QCOMPARE(int(p->num_harms), std::max(9, std::min(56, L)));
        QCOMPARE(int(p->b_vec[0]), (p->ref_pitch - 4992) >> 7);
        int voiced = 0;
        for (int l = 0; l < p->num_harms; l++)
            voiced += p->vuv[l];
        QVERIFY2(voiced >= p->num_harms * 3 / 4, qPrintable(QString("frame %1: %2 of %3 voiced").arg(f).arg(voiced).arg(p->num_harms)));
        QCOMPARE(int(p->num_unvoiced), p->num_harms - voiced);
    }
}

void TestImbeCodec::noiseIsUnvoiced()
{
    const std::vector<int16_t> x = noise_signal(30, 8000, 4);
    imbe_vocoder v;
    int voiced = 0, total = 0;
    for (int f = 0; f < 30; f++) {
        Word16 u[8];
        v.imbe_encode(u, x.data() + f * IMBE_FRAME_SAMPLES);
        if (f < 4)
            continue;
        for (int l = 0; l < v.param()->num_harms; l++)
            voiced += v.param()->vuv[l];
        total += v.param()->num_harms;
    }
    QVERIFY2(voiced * 5 < total, qPrintable(QString("%1 of %2 voiced").arg(voiced).arg(total)));
}

// The encoder keeps, for its prediction, exactly the log amplitudes that a
// decoder rebuilds from the same frames.
void TestImbeCodec::encoderReconstructionMatchesDecoder()
{
    std::vector<int16_t> x = harmonic_signal(45.0, 15);
    const std::vector<int16_t> y = harmonic_signal(90.0, 15, 12000.0);
    const std::vector<int16_t> z = noise_signal(15, 5000, 2);
    x.insert(x.end(), y.begin(), y.end());
    x.insert(x.end(), z.begin(), z.end());
    imbe_vocoder enc, dec;
    for (size_t f = 0; f < x.size() / IMBE_FRAME_SAMPLES; f++) {
        uint8_t frame[IMBE_FRAME_BYTES];
        int16_t out[IMBE_FRAME_SAMPLES];
        enc.encode_4400(x.data() + f * IMBE_FRAME_SAMPLES, frame);
        dec.decode_4400(out, frame);
        const sa_predictor &a = enc.impl()->encoder_predictor();
        const sa_predictor &b = dec.impl()->decoder_predictor();
        QCOMPARE(a.prev_L, b.prev_L);
        for (int l = 1; l <= a.prev_L; l++)
            QCOMPARE(a.prev_log[l], b.prev_log[l]);
    }
}

void TestImbeCodec::encode4400PacksImbeEncode()
{
    const std::vector<int16_t> x = harmonic_signal(70.0, 12);
    imbe_vocoder a, b;
    for (int f = 0; f < 12; f++) {
        Word16 u[8], v[8];
        uint8_t frame[IMBE_FRAME_BYTES];
        a.imbe_encode(u, x.data() + f * IMBE_FRAME_SAMPLES);
        b.encode_4400(x.data() + f * IMBE_FRAME_SAMPLES, frame);
        unpack_frame(frame, v);
        QVERIFY(std::memcmp(u, v, sizeof(u)) == 0);
        QCOMPARE(frame[10] & 1, 0); // spare bit
        QCOMPARE(u[7] & 1, 0);
    }
}

// Every division of the analysis stays within its operands' range: the
// window normalisation for every refined pitch and harmonic, and the whole
// encoder and decoder on loud, saturated, noisy and arbitrary input.
void TestImbeCodec::divisionsStayInRange()
{
    for (int pitch = 42; pitch <= 244; pitch++) {
        for (int c = 0; c < 19; c++) {
            const int pc = pitch * 128 - 288 + 32 * c;
            const Word16 n = norm_s(static_cast<Word16>(pc));
            const Word32 f0 = L_shl(div_s(0x4000, static_cast<Word16>(pc << n)), static_cast<Word16>(n + 11));
            int L = (((pc >> 1) + 64) >> 8) * 60647 >> 16;
            L = std::max(9, std::min(56, L));
            for (int l = 1; l <= L; l++) {
                const Word32 half = harmonic_window_energy(f0, l) >> 1;
                QVERIFY2(half >= 16384 && half <= 32767, qPrintable(QString("Pc %1 l %2: %3").arg(pc).arg(l).arg(half)));
                Word16 a, b;
                harmonic_bins(f0, l, &a, &b);
                QVERIFY(b - a >= 1 && b <= 128);
            }
        }
    }

    const unsigned long before = div_s_errors;
    std::vector<int16_t> x;
    for (double P : {21.0, 33.0, 122.0}) {
        const std::vector<int16_t> h = harmonic_signal(P, 10, 30000.0);
        x.insert(x.end(), h.begin(), h.end());
    }
    for (int n = 0; n < 10 * IMBE_FRAME_SAMPLES; n++)
        x.push_back(static_cast<int16_t>((n / 20) % 2 ? 32767 : -32768));
    const std::vector<int16_t> z = noise_signal(10, 32767, 8);
    x.insert(x.end(), z.begin(), z.end());
    x.resize(x.size() + 5 * IMBE_FRAME_SAMPLES, 0);
    imbe_vocoder enc, dec;
    for (size_t f = 0; f < x.size() / IMBE_FRAME_SAMPLES; f++) {
        uint8_t frame[IMBE_FRAME_BYTES];
        int16_t out[IMBE_FRAME_SAMPLES];
        enc.encode_4400(x.data() + f * IMBE_FRAME_SAMPLES, frame);
        dec.decode_4400(out, frame);
    }
    std::mt19937 rng(21);
    for (int f = 0; f < 500; f++) {
        uint8_t frame[IMBE_FRAME_BYTES];
        for (uint8_t &b : frame)
            b = static_cast<uint8_t>(rng());
        int16_t out[IMBE_FRAME_SAMPLES];
        dec.decode_4400(out, frame);
    }
    QCOMPARE(div_s_errors, before);
}

void TestImbeCodec::enhancementAgainstFormula()
{
    std::mt19937 rng(17);
    double worst = 0;
    for (int rep = 0; rep < 300; rep++) {
        const int b0 = static_cast<int>(rng() % 208);
        IMBE_PARAM p;
        std::memset(&p, 0, sizeof(p));
        p.num_harms = num_harms_from_b0(static_cast<Word16>(b0));
        p.fund_freq = fund_freq_from_b0(static_cast<Word16>(b0));
        const double scale = std::pow(10.0, (rng() % 300) / 100.0); // 1 .. 1000
        std::vector<double> M(p.num_harms);
        for (int l = 0; l < p.num_harms; l++) {
            const double shape = 1.0 / (1.0 + 0.1 * l) * (0.3 + (rng() % 1000) / 1000.0);
            p.sa[l] = static_cast<Word16>(std::max(1.0, std::round(10.0 * scale * shape)));
            M[l] = p.sa[l];
        }
        const std::vector<double> want = enhanced_float(M, p.fund_freq / 4294967296.0);
        sa_enh(&p);
        for (int l = 0; l < p.num_harms; l++) {
            const double err = std::fabs(p.sa[l] - want[l]);
            QVERIFY2(err <= 0.03 * want[l] + 2.0,
                     qPrintable(QString("b0 %1 l %2: %3 vs %4").arg(b0).arg(l + 1).arg(p.sa[l]).arg(want[l])));
            worst = std::max(worst, err / (want[l] + 1));
        }
    }
    qInfo("worst relative deviation from the formula: %.4f", worst);
}

void TestImbeCodec::enhancementEdges()
{
    IMBE_PARAM p;
    std::memset(&p, 0, sizeof(p));
    p.num_harms = 20;
    p.fund_freq = fund_freq_from_b0(40);
    sa_enh(&p); // all zero: leaves at once
    for (int l = 0; l < 20; l++)
        QCOMPARE(int(p.sa[l]), 0);
    // Harmonics with 8 l <= L keep their amplitudes but for the energy
    // rescaling, which scales all alike.
    for (int l = 0; l < 20; l++)
        p.sa[l] = static_cast<Word16>(3000 / (l + 1));
    IMBE_PARAM q = p;
    sa_enh(&q);
    const double gamma = q.sa[0] / double(p.sa[0]);
    QVERIFY(gamma <= 1.0 && gamma > 0.8);
    QVERIFY(std::fabs(q.sa[1] - gamma * p.sa[1]) <= 1.0);
    // An upper harmonic standing out is raised by at most 1.2, a weak one
    // lowered by at most 0.5.
    for (int l = 2; l < 20; l++) {
        QVERIFY(q.sa[l] <= p.sa[l] * 1.2 + 1);
        QVERIFY(q.sa[l] >= p.sa[l] / 2 - 1);
    }
}

void TestImbeCodec::fftAgainstDft()
{
    imbe_vocoder v;
    std::mt19937 rng(2);
    for (int dir : {1, -1}) {
        int16_t buf[512];
        std::complex<double> x[256];
        for (int i = 0; i < 256; i++) {
            buf[2 * i] = static_cast<int16_t>(static_cast<int>(rng() % 20001) - 10000);
            buf[2 * i + 1] = static_cast<int16_t>(static_cast<int>(rng() % 20001) - 10000);
            x[i] = {double(buf[2 * i]), double(buf[2 * i + 1])};
        }
        v.impl()->fft(buf, static_cast<int16_t>(dir));
        double worst = 0;
        for (int k = 0; k < 256; k++) {
            std::complex<double> s = 0;
            for (int n = 0; n < 256; n++)
                s += x[n] * std::polar(1.0, dir * 2 * M_PI * k * n / 256.0);
            s /= 256.0;
            worst = std::max(worst, std::abs(s - std::complex<double>(buf[2 * k], buf[2 * k + 1])));
        }
        QVERIFY2(worst < 4.0, qPrintable(QString::number(worst)));
    }
}

void TestImbeCodec::dctRoundTrip()
{
    std::mt19937 rng(6);
    for (int J = 1; J <= DCT_MAX; J++) {
        for (int rep = 0; rep < 200; rep++) {
            Word16 t[DCT_MAX], c[DCT_MAX], back[DCT_MAX];
            for (int j = 0; j < J; j++)
                t[j] = static_cast<Word16>(static_cast<int>(rng() % 16001) - 8000);
            dct(t, static_cast<Word16>(J), c);
            // Each product is truncated (under 1 in all after the 1/J) and so
            // is 1/J itself (under |sum| / 32768), then the result.
            const double tol = 2.0 + J * 8000.0 / 32768.0;
            double mean = 0;
            for (int j = 0; j < J; j++)
                mean += t[j];
            QVERIFY(std::fabs(c[0] - mean / J) <= tol);
            for (int k = 1; k < J; k++) {
                // The cosines sit at whole multiples of the step 16384/J
                // (truncated) in units of pi/32768.
                double ck = 0;
                for (int j = 0; j < J; j++)
                    ck += t[j] * std::cos(M_PI * k * (2 * j + 1) * (16384 / J) / 32768.0);
                QVERIFY(std::fabs(c[k] - ck / J) <= tol);
            }
            // On that grid the pair is not exactly inverse: the way back is
            // held against the same pair in floating point, within the
            // forward errors carried through (C0 once, the others twice).
            idct(c, static_cast<Word16>(J), back);
            for (int j = 0; j < J; j++) {
                double tj = 0;
                for (int k = 0; k < J; k++) {
                    double ck = 0;
                    for (int i = 0; i < J; i++)
                        ck += t[i] * std::cos(M_PI * k * (2 * i + 1) * (16384 / J) / 32768.0);
                    tj += (k == 0 ? 1.0 : 2.0) * ck / J * std::cos(M_PI * k * (2 * j + 1) * (16384 / J) / 32768.0);
                }
                QVERIFY2(std::fabs(back[j] - tj) <= tol * (2 * J - 1) + 1, qPrintable(QString("J %1").arg(J)));
            }
        }
    }
}

void TestImbeCodec::quantisers()
{
    QCOMPARE(int(qnt_by_step(1234, 1000, 0)), 0); // no bits: no division
    QCOMPARE(deqnt_by_step(5, 1000, 0), 0);
    // index = round(x/step) + 2^(B-1), clamped; level step (b - 2^(B-1) + 1/2).
    const Word16 step = 8000; // Q16, against Q11 values: 0.122
    for (int B = 1; B <= 8; B++) {
        for (int x = -8000; x <= 8000; x += 37) {
            const Word16 b = qnt_by_step(static_cast<Word16>(x), step, static_cast<Word16>(B));
            const double ratio = x * 32.0 / step;
            const int want = std::clamp(int(std::floor(ratio + 0.5)) + (1 << (B - 1)), 0, (1 << B) - 1);
            QVERIFY2(std::abs(b - want) <= (std::fabs(ratio - std::round(ratio)) > 0.49 ? 1 : 0),
                     qPrintable(QString("B %1 x %2: %3 vs %4").arg(B).arg(x).arg(b).arg(want)));
            QCOMPARE(deqnt_by_step(b, step, static_cast<Word16>(B)), step * (b - (1 << (B - 1))) + step / 2);
        }
    }
    const Word16 tbl[5] = {-100, 0, 10, 50, 400};
    QCOMPARE(int(tbl_quant(-500, tbl, 5)), 0);
    QCOMPARE(int(tbl_quant(500, tbl, 5)), 4);
    QCOMPARE(int(tbl_quant(4, tbl, 5)), 1);
    QCOMPARE(int(tbl_quant(5, tbl, 5)), 2); // tie goes up
    QCOMPARE(int(tbl_quant(31, tbl, 5)), 3);
    QCOMPARE(int(tbl_quant(-51, tbl, 5)), 0);
}

// The minimal-standard generator: from seed 1, the 10000th value is 1043618065.
void TestImbeCodec::randomGeneratorSequence()
{
    const UWord32 saved = seed;
    seed = 1;
    Word16 first = rand_gen();
    QCOMPARE(seed, 16807u);
    QCOMPARE(int(first), 16807);
    for (int i = 1; i < 10000; i++)
        rand_gen();
    QCOMPARE(seed, 1043618065u);
    seed = saved;
}

// The first frame after construction has no previous voiced harmonics: a fully
// voiced frame fades in from sample 56 and is silent before.
void TestImbeCodec::firstVoicedFrameFadesIn()
{
    Word16 u[8];
    test_frame(60, 0xfff, 50, u);
    imbe_vocoder v;
    int16_t out[IMBE_FRAME_SAMPLES];
    v.imbe_decode(u, out);
    for (int n = 0; n < 56; n++)
        QCOMPARE(int(out[n]), 0);
    double e = 0;
    for (int n = 105; n < IMBE_FRAME_SAMPLES; n++)
        e += double(out[n]) * out[n];
    QVERIFY(e > 0);
    QCOMPARE(int(v.param()->num_unvoiced), 0);
}

// A received repeat frame replays the last received model, not the
// station's own analysed voice; param() reports the direction that ran last.
void TestImbeCodec::repeatFrameUsesReceivedModel()
{
    const std::vector<int16_t> x = harmonic_signal(40.0, 10, 15000.0);
    imbe_vocoder v;
    for (int f = 0; f < 10; f++) {
        uint8_t frame[IMBE_FRAME_BYTES];
        v.encode_4400(x.data() + f * IMBE_FRAME_SAMPLES, frame);
    }
    const IMBE_PARAM *analysed = v.param();
    QVERIFY(analysed->ref_pitch > 0);
    const Word16 analysed_L = analysed->num_harms;

    Word16 u[8] = {0xfff, 0, 0, 0, 0, 0, 0, 0x7f}; // b0 = 255
    int16_t out[IMBE_FRAME_SAMPLES];
    v.imbe_decode(u, out);
    const IMBE_PARAM *decoded = v.param();
    QVERIFY(decoded != analysed);
    QCOMPARE(int(decoded->b_vec[0]), 255);
    QCOMPARE(decoded->fund_freq, 0x0cf6474a); // the initial received model
    QCOMPARE(int(decoded->num_harms), 9);
    QVERIFY(analysed_L != 9);
    double e = 0;
    for (int16_t s : out)
        e += double(s) * s;
    QVERIFY2(std::sqrt(e / IMBE_FRAME_SAMPLES) < 200.0, qPrintable(QString::number(std::sqrt(e / 160))));

    uint8_t frame[IMBE_FRAME_BYTES];
    v.encode_4400(x.data(), frame);
    QCOMPARE(v.param(), analysed);
}

// All instances draw from one random sequence: decoding the same unvoiced
// frames in another interleaving gives other noise.
void TestImbeCodec::instancesShareRandomSequence()
{
    Word16 u[8];
    test_frame(80, 0, 45, u);

    auto run = [&](bool interleave) {
        imbe_vocoder a, b;
        std::vector<int16_t> out;
        int16_t blk[IMBE_FRAME_SAMPLES];
        for (int f = 0; f < 4; f++) {
            a.imbe_decode(u, blk);
            out.insert(out.end(), blk, blk + IMBE_FRAME_SAMPLES);
            if (interleave)
                b.imbe_decode(u, blk);
        }
        return out;
    };
    const std::vector<int16_t> alone = run(false);
    const std::vector<int16_t> mixed = run(true);
    QVERIFY(alone != mixed);
    double ea = 0, em = 0;
    for (size_t i = 0; i < alone.size(); i++) {
        ea += double(alone[i]) * alone[i];
        em += double(mixed[i]) * mixed[i];
    }
    QVERIFY(ea > 0 && std::fabs(10 * std::log10(ea / em)) < 3.0);
}

QTEST_APPLESS_MAIN(TestImbeCodec)
#include "imbe_codec_test.moc"
