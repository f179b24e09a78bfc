#pragma once

// D-STAR AMBE quantiser: re-quantises one IMBE analysis model with the AMBE
// 3600x2400 codebooks and updates the shared frame records exactly as the far
// end's decoder will.

#include "ambe_decoder.h"
#include "ambe_tables.h"
#include "imbe_vocoder.h"

// How the gain index is chosen.
enum class AmbeGainRule {
    // Against the decoder's prediction: the target less half the previous
    // frame's gain, so the far end reconstructs the target.
    Predicted,
    // Nearest the target itself, as the plain D-STAR form does; the far end
    // then adds half the previous gain on top.
    Direct,
};

// Gain offset (log2 units) of the D-STAR vocoder: where tools/ambe_quality.py
// measures our decoder playing our frames at the input's speech level.
constexpr float kAmbeGainOffset = 3.7f;

// Fills the nine field values b[0..8] as they are sent (b[8] is 3 bits: row
// 2 b[8] of the last higher-order codebook), reconstructs the current record
// from them and the previous one, and copies it into the previous record.
// gain_offset is subtracted from the gain target (kAmbeGainOffset for D-STAR).
// Returns false (with a line on standard error, records untouched) when the
// pitch lies outside the lookup table.
// tables selects the frame type (D-STAR by default; b[8] then as above, for
// AMBE+2 the row of its 8-row codebook itself).
bool encode_ambe(const IMBE_PARAM& imbe, int* b, mbe_parameters* cur, mbe_parameters* prev,
                 float gain_offset, AmbeGainRule rule = AmbeGainRule::Predicted,
                 const AmbeTableSet& tables = kAmbeDstarTables);

// Reconstruction step of the encoder: the record of fields b from prev, then
// copied into prev.
void ambe_encoder_commit(const int* b, mbe_parameters* cur, mbe_parameters* prev,
                         const AmbeTableSet& tables = kAmbeDstarTables);

// Rows of the G2..G4 and G5..G8 codebooks nearest g in squared distance
// (first on ties).
int ambe_nearest_prba24(const float* g);
int ambe_nearest_prba58(const float* g);
