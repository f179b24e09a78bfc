// Harmonic synthesis of one 20 ms frame from the current and the previous
// (enhanced) model: voiced harmonics as windowed cosines, unvoiced ones as a
// few detuned cosines with random phases plus noise above 2700 Hz.
//
// The established decoders evaluate each cosine of a float argument made in
// float arithmetic, and their phases grow over the frames, so the argument's
// rounding (up to some thousandths of a radian) is part of what they play.
// We make the same float argument sample by sample, but not its cosine: the
// cosine of the exact linear phase a n + b comes from a rotation in double
// (two trigonometric calls per cosine and frame instead of one per sample),
// and is moved by the small difference between the float argument and that
// phase. The result is the cosine of the float argument to about 1e-10.

#include "ambe_decoder.h"
#include "ambe_noise.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int N = kAmbeSamples;
constexpr double kTwoPi = 6.283185307179586;

// Synthesis window: 0 up to 55, ramps over 56..104 and 216..264, 1 between.
struct Window {
    float w[321];
    constexpr Window() : w()
    {
        for (int n = 0; n <= 320; ++n) {
            if (n <= 55)
                w[n] = 0.0f;
            else if (n <= 104)
                w[n] = static_cast<float>(n - 55) / 50.0f;
            else if (n <= 215)
                w[n] = 1.0f;
            else if (n <= 264)
                w[n] = static_cast<float>(265 - n) / 50.0f;
            else
                w[n] = 0.0f;
        }
    }
};
constexpr Window Ws{};

// The previous frame's window Ws[n + 160] is zero from n = 105 on, the
// current frame's Ws[n] up to n = 55.
constexpr int kPrevEnd = 105;
constexpr int kCurBegin = 56;

constexpr int kMaxQuality = 64;

// A phase past this size is taken back by whole turns. The established
// decoders let it grow for ever, and from fresh state we follow them exactly
// until it passes the bound (some seconds of speech for the highest
// harmonics); beyond it their float phase would keep losing precision, a
// rounding noise that reaches a radian after some minutes.
constexpr float kPhaseBound = 131072.0f;

float bounded_phase(float x)
{
    if (std::fabs(x) < kPhaseBound)
        return x;
    return static_cast<float>(std::remainder(static_cast<double>(x), kTwoPi));
}

// Cosines that share one window, summed sample by sample into acc (double,
// unwindowed). Each is gain x cos(fl(fl(fl(a m) b) + c)), m the float sample
// index n - shift, every step rounded to float. Buffered so that several run
// side by side.
class CosineBank {
public:
    CosineBank(double* acc, int n0, int n1) : m_acc(acc), m_n0(n0), m_n1(n1) {}
    ~CosineBank() { flush(); }

    void add(double gain, float a, float b, float c, int shift)
    {
        if (gain == 0.0)
            return;
        if (m_count == kSize)
            flush();
        const int i = m_count++;
        m_gain[i] = gain;
        m_a[i] = a;
        m_b[i] = b;
        m_c[i] = c;
        m_shift[i] = shift;
    }

    void flush()
    {
        while (m_count % 4)
            add_silent();
        for (int k = 0; k < m_count; k += 4)
            render4(k);
        m_count = 0;
    }

private:
    static constexpr int kSize = 64;

    void add_silent()
    {
        const int i = m_count++;
        m_gain[i] = 0.0;
        m_a[i] = m_b[i] = m_c[i] = 0.0f;
        m_shift[i] = 0;
    }

    void render4(int k)
    {
        // The exact phase is freq m + c; (cos, sin) of it rotate by freq per
        // sample. freq = a b is exact in double (two 24-bit mantissas).
        double freq[4], base[4], cs[4], sn[4], rc[4], rs[4];
        float a[4], b[4], c[4];
        int shift[4];
        for (int i = 0; i < 4; ++i) {
            a[i] = m_a[k + i];
            b[i] = m_b[k + i];
            c[i] = m_c[k + i];
            shift[i] = m_shift[k + i];
            freq[i] = static_cast<double>(a[i]) * b[i];
            base[i] = c[i];
            const double x = freq[i] * (m_n0 - shift[i]) + base[i];
            cs[i] = m_gain[k + i] * std::cos(x);
            sn[i] = m_gain[k + i] * std::sin(x);
            rc[i] = std::cos(freq[i]);
            rs[i] = std::sin(freq[i]);
        }
        for (int n = m_n0; n < m_n1; ++n) {
            double sum = 0.0;
            for (int i = 0; i < 4; ++i) {
                const float m = static_cast<float>(n - shift[i]);
                const float arg = a[i] * m * b[i] + c[i];
                const double d = static_cast<double>(arg) - (freq[i] * (n - shift[i]) + base[i]);
                const double d2 = d * d;
                // cos(x + d) = cos x cos d - sin x sin d, to d^4.
                sum += cs[i] * (1.0 - 0.5 * d2) - sn[i] * (d - d * d2 * (1.0 / 6.0));
                const double next_cs = cs[i] * rc[i] - sn[i] * rs[i];
                sn[i] = sn[i] * rc[i] + cs[i] * rs[i];
                cs[i] = next_cs;
            }
            m_acc[n] += sum;
        }
    }

    double* m_acc;
    int m_n0, m_n1;
    int m_count = 0;
    double m_gain[kSize];
    float m_a[kSize], m_b[kSize], m_c[kSize];
    int m_shift[kSize];
};

struct Unvoiced {
    bool on = false;
    double gain = 0.0;  // qf x sine gain x amplitude
    double noise = 0.0; // (w l - threshold) x noise gain, 0 at or below the threshold
};

// Sets up one frame's unvoiced term of harmonic l: q detuned cosines
// cos(w n (l + i step - offset) + r_i) with random phases, drawn now in order.
Unvoiced unvoiced_term(CosineBank& bank, float w0, int l, float amp, int q, float qf, float step,
                       float offset)
{
    const float threshold = 2700.0f * 3.14159265358979f / 4000.0f;
    const float wl = w0 * static_cast<float>(l);
    Unvoiced u;
    u.on = true;
    u.gain = static_cast<double>(qf) * 3.6945279 * amp;
    u.noise = wl > threshold ? (wl - threshold) * 2.0 : 0.0;
    for (int i = 0; i < q; ++i) {
        const float detune = static_cast<float>(l) + static_cast<float>(i) * step - offset;
        bank.add(u.gain, w0, detune, mbe_rand_phase(), 0);
    }
    return u;
}

// One noise generator per thread, each starting as rand() after srand(1).
thread_local AmbeNoise noise_source;

float unit_noise(AmbeNoise& g)
{
    return static_cast<float>(g.next()) / 2147483648.0f;
}

double draw_noise(AmbeNoise& g, int q)
{
    double sum = 0.0;
    for (int i = 0; i < q; ++i)
        sum += unit_noise(g);
    return sum;
}

// The noise of one harmonic, drawn sample by sample for all 160 samples, the
// previous frame's draws before the current's.
void add_noise(double* acc_prev, double* acc_cur, const Unvoiced& prev, const Unvoiced& cur, int q)
{
    const bool p = prev.on && prev.noise > 0.0;
    const bool c = cur.on && cur.noise > 0.0;
    if (!p && !c)
        return;
    const double gp = prev.gain * prev.noise;
    const double gc = cur.gain * cur.noise;
    AmbeNoise& g = noise_source;
    for (int n = 0; n < N; ++n) {
        if (p)
            acc_prev[n] += gp * draw_noise(g, q);
        if (c)
            acc_cur[n] += gc * draw_noise(g, q);
    }
}

} // namespace

void mbe_srand(unsigned seed)
{
    noise_source.seed(seed);
}

float mbe_rand()
{
    return unit_noise(noise_source);
}

float mbe_rand_phase()
{
    return mbe_rand() * 6.2831855f - 3.1415927f;
}

void mbe_synthesizeSilencef(float* out)
{
    for (int n = 0; n < N; ++n)
        out[n] = 0.0f;
}

void mbe_synthesizeSpeechf(float* out, mbe_parameters* cur, mbe_parameters* prev, int q)
{
    if (q < 1 || q > kMaxQuality) {
        std::printf("\nmbelib: Error - uvquality must be within the range 1 - 64, setting to "
                    "default value of 3\n");
        q = 3;
    }
    const float qf = q == 1 ? 1.0f / std::exp(1.0f) : std::log(static_cast<float>(q)) / q;
    const float step = 1.0f / q;
    const float offset = static_cast<float>(q - 1) / (2.0f * q);

    int U = 0;
    for (int l = 1; l <= cur->L; ++l)
        if (!cur->vuv[l])
            ++U;
    mbe_synthesizeSilencef(out);

    if (prev->L < cur->L) {
        for (int l = prev->L + 1; l <= cur->L; ++l) {
            prev->amp[l] = 0.0f;
            prev->vuv[l] = 1;
        }
    } else {
        for (int l = cur->L + 1; l <= prev->L; ++l) {
            cur->amp[l] = 0.0f;
            cur->vuv[l] = 1;
        }
    }
    const int Lmax = prev->L > cur->L ? prev->L : cur->L;

    // The step is (w0' + w0) times the float l N / 2, as the established
    // decoders round it.
    for (int l = 1; l <= 56; ++l) {
        const float half_frame = static_cast<float>(l * N) / 2.0f;
        cur->psi[l] = bounded_phase(prev->psi[l] + (prev->w0 + cur->w0) * half_frame);
        if (l <= cur->L / 4)
            cur->phi[l] = cur->psi[l];
        else
            cur->phi[l] = cur->psi[l] + U * mbe_rand_phase() / cur->L;
    }

    // Sums of the previous and the current frame's terms before windowing.
    double acc_prev[N] = {};
    double acc_cur[N] = {};
    {
        CosineBank bank_prev(acc_prev, 0, kPrevEnd);
        CosineBank bank_cur(acc_cur, kCurBegin, N);
        for (int l = 1; l <= Lmax; ++l) {
            const float cw = cur->w0 * static_cast<float>(l);
            const float pw = prev->w0 * static_cast<float>(l);
            Unvoiced uprev, ucur;
            if (prev->vuv[l])
                bank_prev.add(prev->amp[l], pw, 1.0f, prev->phi[l], 0);
            else
                uprev = unvoiced_term(bank_prev, prev->w0, l, prev->amp[l], q, qf, step, offset);
            if (cur->vuv[l])
                bank_cur.add(cur->amp[l], cw, 1.0f, cur->phi[l], N);
            else
                ucur = unvoiced_term(bank_cur, cur->w0, l, cur->amp[l], q, qf, step, offset);
            add_noise(acc_prev, acc_cur, uprev, ucur, q);
        }
    }
    for (int n = 0; n < N; ++n)
        out[n] = static_cast<float>(acc_prev[n] * Ws.w[n + N] + acc_cur[n] * Ws.w[n]);
}
