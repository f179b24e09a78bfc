#pragma once

// The quantiser tables of one AMBE frame type. The D-STAR 3600x2400 set and
// the AMBE+2 3600x2450 set drive the same reconstruction, enhancement,
// synthesis and codebook searches; only these tables and a few sizes differ.

#include <cstdint>

struct AmbeTableSet {
    // Fundamental of a pitch index b0 (voice range), cycles per sample.
    float (*f0)(int b0);
    const float* Ltable;         // L by b0
    const int32_t (*vuv)[8];     // voicing by b1 and band (int)(16 l f0)
    int vuv_rows;                // rows the encoder tries
    const float* Dg;             // gain step by b2
    int Dg_size;
    const float (*prba24)[3];    // 512 rows: G2..G4 by b3
    const float (*prba58)[4];    // 128 rows: G5..G8 by b4
    const int32_t (*lmprbl)[4];  // block lengths J1..J4 by L
    const float (*hoc[4])[4];    // higher-order coefficients 3..6 of blocks 1..4
    int hoc_rows[4];
    // The encoder sends block 4's row divided by this (D-STAR carries half
    // of a 16-row codebook's even rows in 3 bits; AMBE+2 all 8 rows).
    int hoc4_step;
    // Nearest rows of the two large codebooks (first on ties).
    int (*nearest_prba24)(const float* g);
    int (*nearest_prba58)(const float* g);
};

extern const AmbeTableSet kAmbeDstarTables;
extern const AmbeTableSet kAmbe2450Tables;
