#pragma once

// The AMBE+2 entry points of the DMR, System Fusion and NXDN clients, coded
// in software on any processor. One process-wide encoder and one decoder keep
// their state across calls (a new stream continues from the state the last
// frames left); each direction is guarded by its own lock, so encoding and
// decoding may run on different threads. In every call the frame comes
// first and the 160-sample block second.

#include <cstdint>

// Nothing to prepare; returns 0. Calling it again does no harm.
int md380_init();
// 160 samples -> 7-byte frame (all seven bytes written).
void md380_encode(uint8_t* ambe49, const int16_t* pcm);
// 7-byte frame -> 160 samples.
void md380_decode(const uint8_t* ambe49, int16_t* pcm);
// 160 samples -> 9-byte frame with the DMR error protection.
void md380_encode_fec(uint8_t* ambe72, const int16_t* pcm);
// 9-byte frame with the DMR error protection -> 160 samples; the errors the
// protection corrects count towards the repeat and mute rule.
void md380_decode_fec(const uint8_t* ambe72, int16_t* pcm);
