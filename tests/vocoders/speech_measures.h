// SPDX-License-Identifier: GPL-3.0-or-later
// Small speech measures for comparing two decodings of the same frames: the
// level difference and the log-spectral distance on active 20 ms frames.
// Plain C++ so that the tests using it also run on the cross-built target.
#ifndef CORVANTIS_SPEECH_MEASURES_H
#define CORVANTIS_SPEECH_MEASURES_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace speech {

constexpr int FRAME = 160; // 20 ms at 8 kHz

inline double energy(const int16_t *x, size_t n)
{
    double e = 0;
    for (size_t i = 0; i < n; i++)
        e += static_cast<double>(x[i]) * x[i];
    return e;
}

// Level of a against b in dB (whole signals of equal length).
inline double level_difference_db(const std::vector<int16_t> &a, const std::vector<int16_t> &b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    const double ea = energy(a.data(), n), eb = energy(b.data(), n);
    if (ea <= 0 || eb <= 0)
        return ea == eb ? 0.0 : 1e9;
    return 10.0 * std::log10(ea / eb);
}

// Power spectrum in dB of one Hann-windowed 20 ms frame, bins 1..79
// (62.5 Hz to 3.95 kHz), with a floor so that silent bins compare equal.
inline std::vector<double> frame_spectrum_db(const int16_t *x)
{
    std::vector<double> out;
    for (int k = 1; k < FRAME / 2; k++) {
        double re = 0, im = 0;
        for (int n = 0; n < FRAME; n++) {
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (n + 0.5) / FRAME);
            const double a = 2 * M_PI * k * n / FRAME;
            re += w * x[n] * std::cos(a);
            im -= w * x[n] * std::sin(a);
        }
        out.push_back(10.0 * std::log10(re * re + im * im + 1.0));
    }
    return out;
}

// Root-mean-square difference of the frame spectra in dB, averaged over the
// frames of ref within 40 dB of its loudest frame.
inline double log_spectral_distance_db(const std::vector<int16_t> &x, const std::vector<int16_t> &ref)
{
    const size_t frames = (x.size() < ref.size() ? x.size() : ref.size()) / FRAME;
    double loudest = 0;
    for (size_t f = 0; f < frames; f++) {
        const double e = energy(ref.data() + f * FRAME, FRAME);
        if (e > loudest)
            loudest = e;
    }
    double sum = 0;
    int used = 0;
    for (size_t f = 0; f < frames; f++) {
        if (energy(ref.data() + f * FRAME, FRAME) < loudest * 1e-4)
            continue;
        const std::vector<double> a = frame_spectrum_db(x.data() + f * FRAME);
        const std::vector<double> b = frame_spectrum_db(ref.data() + f * FRAME);
        double d = 0;
        for (size_t k = 0; k < a.size(); k++)
            d += (a[k] - b[k]) * (a[k] - b[k]);
        sum += std::sqrt(d / static_cast<double>(a.size()));
        used++;
    }
    return used ? sum / used : 0.0;
}

} // namespace speech

#endif // CORVANTIS_SPEECH_MEASURES_H
