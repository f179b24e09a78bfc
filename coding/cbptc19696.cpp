/*
 * Protects 96 data bits with a product code: a matrix of 13 rows and 15 columns in which rows and
 * columns are both Hamming codewords. Decoding collects 196 bits from the burst, undoes the
 * interleaving, corrects columns and rows in turn, extracts the data and finally tests whether the
 * whole matrix is consistent. Encoding fills the matrix, adds the checks, interleaves and writes
 * the burst. The stages pass their results through two member arrays, so they must run in that
 * order and one object cannot serve two calls at once.
 */
#include "cbptc19696.h"

#include "CodingBits.h"
#include "chamming.h"

#include <cassert>
#include <cstddef>
#include <cstring>

namespace {

constexpr unsigned int ROWS = 13U;
constexpr unsigned int COLUMNS = 15U;
constexpr unsigned int DATA_ROWS = 9U;

// Index 0 lies outside the matrix, hence the offset: at(0, 0) is 1 and at(12, 14) is 195, the last
// of the 196 bits.
constexpr unsigned int at(unsigned int row, unsigned int column)
{
    return 1U + COLUMNS * row + column;
}

// Positions of the 96 data bits in the matrix, in order.
constexpr bool isDataBit(unsigned int index)
{
    // Row 0 gives 8 bits, as its first three columns are not data; rows 1 to 8 give 11 each, so 8
    // + 88 = 96.
    return (index >= 4U && index <= 11U) ||
           (index >= 16U && index <= 131U && (index - 16U) % 15U <= 10U);
}

} // namespace

CBPTC19696::CBPTC19696() : m_rawData(), m_deInterData() {}

CBPTC19696::~CBPTC19696() {}

bool CBPTC19696::decode(const uint8_t* in, uint8_t* out)
{
    assert(in != NULL);
    assert(out != NULL);
    decodeExtractBinary(in);
    decodeDeInterleave();
    decodeErrorCheck();
    decodeExtractData(out);
    // out has been filled by this point even if the result is false.
    return decodeIsClean();
}

void CBPTC19696::encode(const uint8_t* in, uint8_t* out)
{
    assert(in != NULL);
    assert(out != NULL);
    encodeExtractData(in);
    encodeErrorCheck();
    encodeInterleave();
    encodeExtractBinary(out);
}

void CBPTC19696::decodeExtractBinary(const uint8_t* in)
{
    // Raw bits 0..97 are burst bits 0..97, bits 98 and 99 the two low bits of
    // byte 20, bits 100..195 bytes 21..32.
    for (unsigned int i = 0U; i < 12U; i++)
        byteToBitsBE(in[i], m_rawData + 8U * i);
    bool bits[8];
    byteToBitsBE(in[12], bits);
    m_rawData[96] = bits[0];
    m_rawData[97] = bits[1];
    byteToBitsBE(in[20], bits);
    m_rawData[98] = bits[6];
    m_rawData[99] = bits[7];
    for (unsigned int i = 0U; i < 12U; i++)
        byteToBitsBE(in[21U + i], m_rawData + 100U + 8U * i);
}

void CBPTC19696::decodeDeInterleave()
{
    // 181 and 196 share no factor, so the mapping visits every raw bit exactly once: i = 1 reads
    // 181, i = 2 reads 166.
    for (unsigned int i = 0U; i < 196U; i++)
        m_deInterData[i] = m_rawData[(i * 181U) % 196U];
}

void CBPTC19696::decodeErrorCheck()
{
    bool fixing = true;
    // A correction in one direction can make a word in the other correctable, so passes repeat
    // until nothing changes. The limit of five ends the loop if rows and columns keep undoing each
    // other's changes.
    for (unsigned int pass = 0U; fixing && pass < 5U; pass++) {
        fixing = false;
        for (unsigned int c = 0U; c < COLUMNS; c++) {
            // Column bits lie 15 apart, so they are copied out for the Hamming routine and back;
            // rows are contiguous and corrected in place.
            bool column[ROWS];
            for (unsigned int r = 0U; r < ROWS; r++)
                column[r] = m_deInterData[at(r, c)];
            if (CHamming::decode1393(column)) {
                for (unsigned int r = 0U; r < ROWS; r++)
                    m_deInterData[at(r, c)] = column[r];
                fixing = true;
            }
        }
        // The column check rows are row codewords too (the codes are linear),
        // so they are corrected as well: a column holding two errors can be
        // miscorrected into one of them, which only their row code repairs.
        for (unsigned int r = 0U; r < ROWS; r++) {
            if (CHamming::decode15113_2(m_deInterData + at(r, 0U)))
                fixing = true;
        }
    }
}

// Re-encodes a copy of each column and row and compares it with the stored word; a difference
// means the check bits do not match the data, so errors remain after the correction passes.
bool CBPTC19696::decodeIsClean() const
{
    for (unsigned int c = 0U; c < COLUMNS; c++) {
        bool column[ROWS];
        for (unsigned int r = 0U; r < ROWS; r++)
            column[r] = m_deInterData[at(r, c)];
        bool expected[ROWS];
        std::memcpy(expected, column, sizeof(column));
        CHamming::encode1393(expected);
        if (std::memcmp(expected, column, sizeof(column)) != 0)
            return false;
    }
    for (unsigned int r = 0U; r < ROWS; r++) {
        bool expected[COLUMNS];
        std::memcpy(expected, m_deInterData + at(r, 0U), sizeof(expected));
        CHamming::encode15113_2(expected);
        if (std::memcmp(expected, m_deInterData + at(r, 0U), sizeof(expected)) != 0)
            return false;
    }
    return true;
}

void CBPTC19696::decodeExtractData(uint8_t* data) const
{
    bool bits[96];
    unsigned int n = 0U;
    for (unsigned int i = 0U; i < 196U; i++) {
        if (isDataBit(i))
            bits[n++] = m_deInterData[i];
    }
    for (unsigned int i = 0U; i < 12U; i++)
        data[i] = bitsToByteBE(bits + 8U * i);
}

void CBPTC19696::encodeExtractData(const uint8_t* in)
{
    bool bits[96];
    for (unsigned int i = 0U; i < 12U; i++)
        byteToBitsBE(in[i], bits + 8U * i);
    // Clears what an earlier call left behind. Index 0 and the first three columns of row 0
    // receive no data, yet those three enter the row and column checks, so they need a fixed
    // value.
    std::memset(m_deInterData, 0, sizeof(m_deInterData));
    unsigned int n = 0U;
    for (unsigned int i = 0U; i < 196U; i++) {
        if (isDataBit(i))
            m_deInterData[i] = bits[n++];
    }
}

void CBPTC19696::encodeErrorCheck()
{
    // Rows go first because the column pass also covers columns 11 to 14, which hold the row
    // checks. Rows 9 to 12 are skipped here, as the column pass fills them.
    for (unsigned int r = 0U; r < DATA_ROWS; r++)
        CHamming::encode15113_2(m_deInterData + at(r, 0U));
    for (unsigned int c = 0U; c < COLUMNS; c++) {
        bool column[ROWS];
        for (unsigned int r = 0U; r < ROWS; r++)
            column[r] = m_deInterData[at(r, c)];
        CHamming::encode1393(column);
        for (unsigned int r = 0U; r < ROWS; r++)
            m_deInterData[at(r, c)] = column[r];
    }
}

void CBPTC19696::encodeInterleave()
{
    // The same index formula as in decoding, with source and destination exchanged, which makes it
    // the exact inverse.
    for (unsigned int i = 0U; i < 196U; i++)
        m_rawData[(i * 181U) % 196U] = m_deInterData[i];
}

void CBPTC19696::encodeExtractBinary(uint8_t* data) const
{
    for (unsigned int i = 0U; i < 12U; i++)
        data[i] = bitsToByteBE(m_rawData + 8U * i);
    bool bits[8];
    // Bytes 12 and 20 are read before being written so that their other six bits survive; the
    // caller must have initialised them. Bytes 13 to 19 are not touched.
    byteToBitsBE(data[12], bits);
    bits[0] = m_rawData[96];
    bits[1] = m_rawData[97];
    data[12] = bitsToByteBE(bits);
    byteToBitsBE(data[20], bits);
    bits[6] = m_rawData[98];
    bits[7] = m_rawData[99];
    data[20] = bitsToByteBE(bits);
    for (unsigned int i = 0U; i < 12U; i++)
        data[21U + i] = bitsToByteBE(m_rawData + 100U + 8U * i);
}

void CBPTC19696::byteToBitsBE(uint8_t byte, bool* bits)
{
    coding_bits::byteToBitsBE(byte, bits);
}

uint8_t CBPTC19696::bitsToByteBE(const bool* bits)
{
    return coding_bits::bitsToByteBE(bits);
}
