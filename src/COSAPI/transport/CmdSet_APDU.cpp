/*
 * Encodes command APDUs from their fields, and hands out caller-encoded APDUs unchanged. The
 * compose overloads record the header, the case (1 to 4) and, per case, a data reference and Le.
 * serialize then picks the length widths from the class's style and the case, and writes header,
 * Lc, data and Le in that order. A null out makes serialize report the size alone. CmdSet_UKeyBin
 * keeps its own copy of the bytes, and its serialize copies them out under the same size-query
 * rules.
 */
#include "COSAPI/transport/CmdSet_APDU.h"

#include <cstring>
#include <limits>

namespace {

// Bytes the length field takes before the data (Lc) and after it (Le) for
// each style and case.
struct LengthWidths {
    size_t lc;
    size_t le;
};

// Case 1 has no length fields, case 2 only Le, case 3 only Lc, case 4 both. Example: extended case
// 4 gives Lc 3 bytes (00 hi lo) and Le 2 bytes, while extended case 2 gives Le all 3 bytes so that
// the 00 marker still leads.
LengthWidths widths(CmdSet_Apdu::LengthStyle style, uint32_t apduCase) {
    const bool hasLc = apduCase == 3 || apduCase == 4;
    const bool hasLe = apduCase == 2 || apduCase == 4;
    switch (style) {
        case CmdSet_Apdu::LENGTH_SHORT:
            return {hasLc ? 1u : 0u, hasLe ? 1u : 0u};
        case CmdSet_Apdu::LENGTH_TWO_BYTES:
            return {hasLc ? 2u : 0u, hasLe ? 2u : 0u};
        case CmdSet_Apdu::LENGTH_EXTENDED:
        case CmdSet_Apdu::LENGTH_EXTENDED_LITTLE:
            // The 00 marker comes once, before the first length field.
            if (apduCase == 2) return {0, 3};
            return {hasLc ? 3u : 0u, hasLe ? 2u : 0u};
    }
    // Reached only by a style outside the enum, which gets no length bytes.
    return {0, 0};
}

// Writes the low bits of value in width bytes of the style; width 3 starts with 00.
unsigned char *putLength(unsigned char *p, CmdSet_Apdu::LengthStyle style, size_t width, size_t value) {
    if (width == 0) return p;
    // The short form keeps only the low byte, so 256 is written as 00.
    if (width == 1) {
        *p++ = static_cast<unsigned char>(value);
        return p;
    }
    if (width == 3) *p++ = 0x00;
    const unsigned char hi = static_cast<unsigned char>(value >> 8);
    const unsigned char lo = static_cast<unsigned char>(value);
    // Example: 0x012C is written 01 2C in big-endian order and 2C 01 in little-endian order.
    if (style == CmdSet_Apdu::LENGTH_EXTENDED_LITTLE) {
        *p++ = lo;
        *p++ = hi;
    } else {
        *p++ = hi;
        *p++ = lo;
    }
    return p;
}

}  // namespace

// Starts a case 1 command. The longer overloads call this first and then set their own case, so
// each compose replaces the command. Fields the new case does not use keep their old values, and
// serialize ignores them by case.
uint32_t CmdSet_Apdu::compose(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2) {
    m_cla = cla;
    m_ins = ins;
    m_p1 = p1;
    m_p2 = p2;
    m_case = 1;
    return COSAPI_OK;
}

uint32_t CmdSet_Apdu::compose(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2, size_t le) {
    compose(cla, ins, p1, p2);
    m_le = le;
    m_case = 2;
    return COSAPI_OK;
}

uint32_t CmdSet_Apdu::compose(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                              const unsigned char *data, size_t dataLen) {
    compose(cla, ins, p1, p2);
    // Only the pointer is kept, so the caller's data must stay valid until serialize copies it.
    m_data = data;
    m_dataLen = dataLen;
    m_case = 3;
    return COSAPI_OK;
}

uint32_t CmdSet_Apdu::compose(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2,
                              const unsigned char *data, size_t dataLen, size_t le) {
    compose(cla, ins, p1, p2);
    m_data = data;
    m_dataLen = dataLen;
    m_le = le;
    m_case = 4;
    return COSAPI_OK;
}

uint32_t CmdSet_Apdu::serialize(unsigned char *out, size_t *outLen) const {
    if (outLen == nullptr) return COSAPI_ARGUMENTBAD;
    if (m_case < 1 || m_case > 4) return COSAPI_CMD_TYPE_INVALID;

    const LengthWidths w = widths(m_style, m_case);
    const size_t dataLen = (m_case == 3 || m_case == 4) ? m_dataLen : 0;
    // The widths add at most 9 bytes, so this bound keeps 4 + lc + dataLen + le from wrapping.
    if (dataLen > std::numeric_limits<size_t>::max() - 16) return COSAPI_DATA_LEN_ERROR;
    // Example: short case 3 with 5 data bytes gives 4 + 1 + 5 + 0 = 10 bytes.
    const size_t size = 4 + w.lc + dataLen + w.le;

    if (out == nullptr) {
        *outLen = size;
        return COSAPI_OK;
    }
    if (*outLen < size) return COSAPI_BUFFER_TOO_SMALL;

    unsigned char *p = out;
    *p++ = m_cla;
    *p++ = m_ins;
    *p++ = m_p1;
    *p++ = m_p2;
    p = putLength(p, m_style, w.lc, dataLen);
    if (dataLen != 0) {
        if (m_data != nullptr) {
            std::memcpy(p, m_data, dataLen);
        } else {
            // With no data pointer, the declared length is still honoured and filled with zeros.
            std::memset(p, 0, dataLen);
        }
        p += dataLen;
    }
    // Le is the last field, so the position this call returns is not needed.
    putLength(p, m_style, w.le, m_le);
    *outLen = size;
    return COSAPI_OK;
}

// Any earlier content is replaced; a zero length leaves the set empty, and serialize then reports
// size 0.
uint32_t CmdSet_UKeyBin::compose(const unsigned char *data, size_t dataLen) {
    if (dataLen != 0 && data == nullptr) return COSAPI_ARGUMENTBAD;
    if (dataLen != 0) m_ownedData.assign(data, dataLen);
    else m_ownedData.clear();
    return COSAPI_OK;
}

uint32_t CmdSet_UKeyBin::serialize(unsigned char *out, size_t *outLen) const {
    if (outLen == nullptr) return COSAPI_ARGUMENTBAD;
    const size_t size = m_ownedData.size();
    if (out != nullptr) {
        if (*outLen < size) return COSAPI_BUFFER_TOO_SMALL;
        if (size != 0) std::memcpy(out, m_ownedData.data(), size);
    }
    *outLen = size;
    return COSAPI_OK;
}
