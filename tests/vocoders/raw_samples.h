// SPDX-License-Identifier: GPL-3.0-or-later
// Raw files of signed 16-bit samples (host byte order) for the codec tools.
#ifndef CORVANTIS_RAW_SAMPLES_H
#define CORVANTIS_RAW_SAMPLES_H

#include <cstdint>
#include <cstdio>
#include <vector>

inline bool read_all(const char *path, std::vector<int16_t> &out)
{
    FILE *f = std::fopen(path, "rb");
    if (!f)
        return false;
    int16_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, sizeof(int16_t), 4096, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

inline bool write_all(const char *path, const std::vector<int16_t> &in)
{
    FILE *f = std::fopen(path, "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(in.data(), sizeof(int16_t), in.size(), f) == in.size();
    return std::fclose(f) == 0 && ok;
}

#endif // CORVANTIS_RAW_SAMPLES_H
