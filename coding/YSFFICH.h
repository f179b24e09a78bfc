#pragma once

#include <cstdint>

// Frame information channel of one System Fusion frame: four field bytes and
// their CRC-16, coded with Golay (24,12), the convolutional code and an
// interleaver into 200 bits from byte 5 of the frame.
class CYSFFICH {
public:
    CYSFFICH();
    ~CYSFFICH();

    // Reads the coded channel into the fields; true when the CRC holds.
    bool decode(const uint8_t* bytes);
    // Writes the coded channel; only frame bits 40..239 (bytes 5..29) change.
    void encode(uint8_t* bytes);

    // Copies four field bytes.
    void load(const uint8_t* fich);

    uint8_t getFI() const;
    uint8_t getCS() const;
    uint8_t getCM() const;
    uint8_t getBN() const;
    uint8_t getBT() const;
    uint8_t getFN() const;
    uint8_t getFT() const;
    uint8_t getDT() const;
    uint8_t getMR() const;
    bool getDev() const;
    bool getVoIP() const;
    bool getSQL() const;
    uint8_t getSQ() const;

    void setFI(uint8_t fi);
    void setCS(uint8_t cs);
    void setCM(uint8_t cm);
    void setBN(uint8_t bn);
    void setBT(uint8_t bt);
    void setFN(uint8_t fn);
    void setFT(uint8_t ft);
    void setDT(uint8_t dt);
    void setMR(uint8_t mr);
    void setDev(bool on);
    void setVoIP(bool on);
    void setSQL(bool on);
    void setSQ(uint8_t sq);

private:
    uint8_t m_fich[6];

    uint8_t field(unsigned int byte, unsigned int shift, uint8_t mask) const;
    void setField(unsigned int byte, unsigned int shift, uint8_t mask, uint8_t value);
};
