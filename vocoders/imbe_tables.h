// Constant tables of the IMBE vocoder that are fixed by a formula or given in
// full. The measured tables (windows, quantiser levels, bit allocation) are
// generated from vocoders/tables/*.txt into vocoder_tables.h.
#ifndef CORVANTIS_IMBE_TABLES_H
#define CORVANTIS_IMBE_TABLES_H

#include "basic_op.h"
#include "vocoder_tables.h"

namespace imbe {

// Low-pass FIR of the pitch estimator, Q15.
extern const Word16 lpf_coef[21];
// Per pitch index: high byte lowest, low byte highest index whose period lies
// within 0.8 .. 1.2 times that of the index.
extern const uint16_t min_max_tbl[203];
// Synthesis cross-fade ramp floor(32768 (i + 1)/50), i = 0..48.
extern const Word16 ws[49];
// Start of the bit-allocation row for L = 10 + 4k.
extern const Word16 bit_allocation_offset_tbl[12];

} // namespace imbe

#endif // CORVANTIS_IMBE_TABLES_H
