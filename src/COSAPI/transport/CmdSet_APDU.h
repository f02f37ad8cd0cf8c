// Command sets that hold one ISO/IEC 7816-4 command APDU.
//
// Five sets keep the APDU as fields (CLA, INS, P1, P2, data reference, Lc, Le)
// and differ only in how serialize() writes the lengths; CmdSet_UKeyBin carries
// an APDU the caller has already encoded. The form is fixed by the class, not by
// the values; only the low 8 (short) or 16 (extended) bits of Lc and Le are
// written, so Le 256 (short) and 65536 (extended) come out as zero bytes.
//
// serialize(out, length): a null length gives COSAPI_ARGUMENTBAD; a set never
// composed COSAPI_CMD_TYPE_INVALID; a null out stores the size (result 0); a
// stored length below the size gives COSAPI_BUFFER_TOO_SMALL with the length
// unchanged; otherwise the APDU is copied and its size stored.
//
// On a reply the framings write the status word into m_sw (SW1 high) and the
// response data without it into m_inData.
#pragma once

#include "COSAPI/transport/CmdSet.h"

// Base of the five field-holding sets; the length style comes from the class.
class CmdSet_Apdu : public CmdSet {
public:
    enum LengthStyle {
        LENGTH_SHORT,                // Lc, Le: one byte
        LENGTH_EXTENDED,             // 00, hi, lo (Le without the 00 in case 4)
        LENGTH_TWO_BYTES,            // hi, lo
        LENGTH_EXTENDED_LITTLE,      // 00, lo, hi (Le without the 00 in case 4)
    };

    uint32_t compose(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2);
    uint32_t compose(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2, size_t le);
    uint32_t compose(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                     const unsigned char *data, size_t dataLen);
    uint32_t compose(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                     const unsigned char *data, size_t dataLen, size_t le);

    virtual uint32_t serialize(unsigned char *out, size_t *outLen) const;

    uint32_t m_case = 0;  // 1 to 4 once composed
    unsigned char m_cla = 0;
    unsigned char m_ins = 0;
    unsigned char m_p1 = 0;
    unsigned char m_p2 = 0;
    const unsigned char *m_data = nullptr;
    size_t m_dataLen = 0;  // Lc
    size_t m_le = 0;       // Le
    uint16_t m_sw = 0;     // reply status word

protected:
    CmdSet_Apdu(const char *name, LengthStyle style) : CmdSet(name), m_style(style) {}

private:
    const LengthStyle m_style;
};

// Short lengths.
class CmdSet_UKey : public CmdSet_Apdu {
public:
    CmdSet_UKey() : CmdSet_Apdu("CMDSET_UKEY", LENGTH_SHORT) {}
};

// Extended lengths, big-endian.
class CmdSet_UKeyEx : public CmdSet_Apdu {
public:
    CmdSet_UKeyEx() : CmdSet_Apdu("CMDSET_UKEYEX", LENGTH_EXTENDED) {}
};

// Encoded as CmdSet_UKeyEx; the module framing carries it inside a module packet.
class CmdSet_UartUKeyEx : public CmdSet_Apdu {
public:
    CmdSet_UartUKeyEx() : CmdSet_Apdu("CMDSET_UARTUKEYEX", LENGTH_EXTENDED) {}
};

// Two-byte big-endian lengths without the leading 00.
class CmdSet_UKeyEx2 : public CmdSet_Apdu {
public:
    CmdSet_UKeyEx2() : CmdSet_Apdu("CMDSET_UKEYEX2", LENGTH_TWO_BYTES) {}
};

// Extended lengths, low byte first.
class CmdSet_UKeyEx_LittleEndian : public CmdSet_Apdu {
public:
    CmdSet_UKeyEx_LittleEndian() : CmdSet_Apdu("CMDSET_UKEYEX_LITTLEENDIAN", LENGTH_EXTENDED_LITTLE) {}
};

// An APDU encoded by the caller. No reply fields: the whole reply, status
// word included, goes to m_inData.
class CmdSet_UKeyBin : public CmdSet {
public:
    CmdSet_UKeyBin() : CmdSet("CMDSET_UKEYBIN") {}
    // Replaces m_ownedData with a copy; a non-zero length needs data
    // (COSAPI_ARGUMENTBAD otherwise).
    uint32_t compose(const unsigned char *data, size_t dataLen);
    virtual uint32_t serialize(unsigned char *out, size_t *outLen) const;

    commutil::SecureBytes m_ownedData;
};
