#pragma once

// Level and spectral measures of decoded speech against a reference signal,
// for the vector tests: both signals in 20 ms frames, measured on the frames
// where the reference is active (within 30 dB of its loudest frame).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace speech_measures {

constexpr int kRate = 8000;
constexpr int kFrame = 160;
// DFT bins of a 160-sample frame (50 Hz apart) from 100 to 3800 Hz.
constexpr int kFirstBin = 2;
constexpr int kLastBin = 76;
constexpr int kBins = kLastBin - kFirstBin + 1;

using Samples = std::vector<int16_t>;

// Frame energies and Hann-windowed power spectra.
struct Frames {
    std::vector<double> energy;
    std::vector<double> power; // kBins per frame
};

inline Frames frames_of(const Samples& x, size_t count)
{
    static const struct Table {
        double win[kFrame], c[kBins][kFrame], s[kBins][kFrame];
        Table()
        {
            for (int n = 0; n < kFrame; ++n)
                win[n] = 0.5 - 0.5 * std::cos(2 * M_PI * n / kFrame);
            for (int k = 0; k < kBins; ++k)
                for (int n = 0; n < kFrame; ++n) {
                    const double a = 2 * M_PI * (kFirstBin + k) * n / kFrame;
                    c[k][n] = std::cos(a) * win[n];
                    s[k][n] = std::sin(a) * win[n];
                }
        }
    } t;
    Frames f;
    f.energy.resize(count);
    f.power.resize(count * kBins);
    for (size_t i = 0; i < count; ++i) {
        const int16_t* v = &x[i * kFrame];
        double e = 0.0;
        for (int n = 0; n < kFrame; ++n)
            e += double(v[n]) * v[n];
        f.energy[i] = e;
        for (int k = 0; k < kBins; ++k) {
            double re = 0.0, im = 0.0;
            for (int n = 0; n < kFrame; ++n) {
                re += t.c[k][n] * v[n];
                im += t.s[k][n] * v[n];
            }
            f.power[i * kBins + k] = re * re + im * im;
        }
    }
    return f;
}

// Figures of y against the reference x, both as long as each other.
struct Comparison {
    double level_db = 0.0; // energy of y over that of x
    double lsd_db = 0.0;   // mean per-frame RMS difference of the log spectra
    int active_frames = 0;
};

inline Comparison compare(const Samples& x, const Samples& y)
{
    const size_t count = std::min(x.size(), y.size()) / kFrame;
    const Frames fx = frames_of(x, count), fy = frames_of(y, count);
    const double loudest = count ? *std::max_element(fx.energy.begin(), fx.energy.end()) : 0.0;
    std::vector<size_t> active;
    for (size_t i = 0; i < count; ++i)
        if (fx.energy[i] > loudest * 1e-3)
            active.push_back(i);
    Comparison c;
    c.active_frames = static_cast<int>(active.size());
    if (active.empty())
        return c;

    double ex = 0.0, ey = 0.0, bins = 0.0;
    for (size_t i : active) {
        ex += fx.energy[i];
        ey += fy.energy[i];
        for (int k = 0; k < kBins; ++k)
            bins += fx.power[i * kBins + k];
    }
    c.level_db = 10 * std::log10(ey / ex);
    // A floor 40 dB under the reference's mean bin power keeps empty bins
    // from dominating the distance.
    const double floor = bins / (double(active.size()) * kBins) * 1e-4;
    double sum = 0.0;
    for (size_t i : active) {
        double d2 = 0.0;
        for (int k = 0; k < kBins; ++k) {
            const double d = 10 * std::log10((fy.power[i * kBins + k] + floor) /
                                             (fx.power[i * kBins + k] + floor));
            d2 += d * d;
        }
        sum += std::sqrt(d2 / kBins);
    }
    c.lsd_db = sum / double(active.size());
    return c;
}

// Delay (samples, 0..max_delay) by which y lags x: the lag of best
// correlation of their log energy envelopes over 5 ms steps. The coded
// waveform keeps no phase, so the envelopes are what lines up.
inline int delay_of(const Samples& x, const Samples& y, int max_delay = 1200)
{
    constexpr int kHop = 40;
    auto envelope = [](const Samples& s) {
        std::vector<double> e(s.size() / kHop);
        for (size_t i = 0; i < e.size(); ++i) {
            double sum = 0.0;
            for (int n = 0; n < kHop; ++n)
                sum += double(s[i * kHop + n]) * s[i * kHop + n];
            e[i] = std::log(sum / kHop + 1.0);
        }
        return e;
    };
    const std::vector<double> ex = envelope(x), ey = envelope(y);
    int best_lag = 0;
    double best = -2.0;
    for (int lag = 0; lag <= max_delay / kHop; ++lag) {
        const size_t n = std::min(ex.size(), ey.size() > size_t(lag) ? ey.size() - lag : 0);
        if (n < 10)
            break;
        double ma = 0.0, mb = 0.0;
        for (size_t i = 0; i < n; ++i) {
            ma += ex[i];
            mb += ey[i + lag];
        }
        ma /= double(n);
        mb /= double(n);
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double a = ex[i] - ma, b = ey[i + lag] - mb;
            ab += a * b;
            aa += a * a;
            bb += b * b;
        }
        const double r = ab / (std::sqrt(aa * bb) + 1e-12);
        if (r > best) {
            best = r;
            best_lag = lag;
        }
    }
    return best_lag * kHop;
}

// RMS level (dBFS) of the frames within 30 dB of the loudest.
inline double active_dbfs(const Samples& x)
{
    const Frames f = frames_of(x, x.size() / kFrame);
    const double loudest = *std::max_element(f.energy.begin(), f.energy.end());
    double sum = 0.0;
    int n = 0;
    for (double e : f.energy)
        if (e > loudest * 1e-3) {
            sum += e;
            ++n;
        }
    return 10 * std::log10(sum / (double(n) * kFrame) / (32768.0 * 32768.0));
}

// x scaled by gain_db, rounded and limited to 16 bits.
inline Samples scaled(const Samples& x, double gain_db)
{
    const double g = std::pow(10.0, gain_db / 20);
    Samples y(x.size());
    for (size_t n = 0; n < x.size(); ++n)
        y[n] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, std::round(g * x[n]))));
    return y;
}

// The bytes of a string of hex digits; empty unless it is exactly 2 bytes
// digits long.
inline std::vector<uint8_t> bytes_of_hex(const std::string& hex, size_t bytes)
{
    if (hex.size() != 2 * bytes)
        return {};
    std::vector<uint8_t> f(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        unsigned v = 0;
        if (std::sscanf(hex.c_str() + 2 * i, "%2x", &v) != 1)
            return {};
        f[i] = static_cast<uint8_t>(v);
    }
    return f;
}

// Frames of a .frames file: one frame per line in hex; empty on a bad line.
inline std::vector<std::vector<uint8_t>> read_hex_frames(const std::string& path, size_t bytes)
{
    std::vector<std::vector<uint8_t>> frames;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<uint8_t> f = bytes_of_hex(line, bytes);
        if (f.empty())
            return {};
        frames.push_back(f);
    }
    return frames;
}

} // namespace speech_measures
