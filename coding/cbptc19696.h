#pragma once

#include <cstdint>

// Block product code (196,96) of the DMR full link control: a 13x15 matrix of
// (15,11,3) rows and (13,9,3) columns, interleaved into the 33-byte burst.
// One instance serves one call at a time.
class CBPTC19696 {
public:
    CBPTC19696();
    ~CBPTC19696();

    // 33 burst bytes in, 12 link-control bytes out. The data bits are always
    // written; the result tells whether every row and column check holds after
    // correction (false: errors remain that the code could not repair).
    bool decode(const uint8_t* in, uint8_t* out);

    // 12 bytes in, written into the BPTC bits of the 33-byte burst; the other
    // bits of the burst are kept.
    void encode(const uint8_t* in, uint8_t* out);

private:
    bool m_rawData[196];
    bool m_deInterData[196];

    void decodeExtractBinary(const uint8_t* in);
    void decodeDeInterleave();
    void decodeErrorCheck();
    bool decodeIsClean() const;
    void decodeExtractData(uint8_t* data) const;

    void encodeExtractData(const uint8_t* in);
    void encodeErrorCheck();
    void encodeInterleave();
    void encodeExtractBinary(uint8_t* data) const;

    static void byteToBitsBE(uint8_t byte, bool* bits);
    static uint8_t bitsToByteBE(const bool* bits);
};
