#pragma once

// Hamming codes on arrays of one-bit values: data bits first, check bits after.
// The decoders correct at most one bit in place; a syndrome that matches no
// single position changes nothing.
class CHamming {
public:
    CHamming() = delete;

    // (15,11,3), two different check assignments. true only when a bit was inverted.
    static void encode15113_1(bool* d);
    static bool decode15113_1(bool* d);
    static void encode15113_2(bool* d);
    static bool decode15113_2(bool* d);

    // (13,9,3) and (10,6,3): true only when a bit was inverted.
    static void encode1393(bool* d);
    static bool decode1393(bool* d);
    static void encode1063(bool* d);
    static bool decode1063(bool* d);

    // (16,11,4) and (17,12,3): true when the word is clean or a bit was inverted.
    static void encode16114(bool* d);
    static bool decode16114(bool* d);
    static void encode17123(bool* d);
    static bool decode17123(bool* d);
};
