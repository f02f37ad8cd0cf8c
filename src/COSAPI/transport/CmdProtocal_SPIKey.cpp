/*
 * Frames requests for the SPI bridge as send header, a two-byte big-endian length and the body,
 * and unpacks replies framed the same way under the receive header. wrapCmd accepts only
 * "CMDSET_UKEYEX" and "CMDSET_BINSTREAM" sets. It needs a ProtocalParam_SPIKey for the headers,
 * builds the frame in a SecureBytes through wrapFrame and passes it to SerialIo::deliverFrame with
 * out and outLen. unwrapCmd reads the receive header from the same parameter type. It checks the
 * header and the declared length before any byte of the body is used. The length field is always
 * two bytes here.
 */
#include "COSAPI/transport/CmdProtocal_SPIKey.h"

#include <cstring>
#include <iterator>
#include <string>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/SerialIo.h"

namespace {

// Default send and receive header; the ProtocalParam_SPIKey constructor copies it into both
// vectors.
constexpr unsigned char kDefaultHeader[] = {'B', 'R', 'V', 'L', 0xC0};
constexpr size_t kLengthField = 2;
// Largest body a two-byte length field can declare; wrapFrame refuses a longer body with
// COSAPI_DATA_LEN_ERROR.
constexpr size_t kMaxBody = 0xFFFF;

// High byte first: a length of 300 (0x012C) is written as 01 2C. Callers keep length at most
// 0xFFFF, so no bits are lost.
void appendLength(commutil::SecureBytes &frame, size_t length) {
    frame.push_back(static_cast<unsigned char>(length >> 8));
    frame.push_back(static_cast<unsigned char>(length));
}

// The frame starts with the send header. An APDU set is serialized in two passes: a size query
// with a null buffer, then a write straight into the space after the length field. Every other set
// is taken as CmdSet_RawBytes and copied as it stands.
uint32_t wrapFrame(const ProtocalParam_SPIKey &p, const CmdSet &set, commutil::SecureBytes &frame) {
    frame.assign(p.m_sendHeader.begin(), p.m_sendHeader.end());
    if (set.getName() == "CMDSET_UKEYEX") {
        const auto *apdu = dynamic_cast<const CmdSet_Apdu *>(&set);
        if (apdu == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
        size_t size = 0;
        uint32_t rc = apdu->serialize(nullptr, &size);
        if (rc != COSAPI_OK) return rc;
        if (size > kMaxBody) return COSAPI_DATA_LEN_ERROR;
        appendLength(frame, size);
        // The body starts after the header and length, so serialize writes directly behind the
        // length field.
        const size_t start = frame.size();
        frame.resize(start + size);
        return apdu->serialize(frame.data() + start, &size);
    }
    const auto *raw = dynamic_cast<const CmdSet_RawBytes *>(&set);
    if (raw == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
    // A null data pointer is refused even when m_dataLen is zero.
    if (raw->m_data == nullptr) return COSAPI_ARGUMENTBAD;
    if (raw->m_dataLen > kMaxBody) return COSAPI_DATA_LEN_ERROR;
    appendLength(frame, raw->m_dataLen);
    frame.insert(frame.end(), raw->m_data, raw->m_data + raw->m_dataLen);
    return COSAPI_OK;
}

}  // namespace

ProtocalParam_SPIKey::ProtocalParam_SPIKey()
    : m_sendHeader(std::begin(kDefaultHeader), std::end(kDefaultHeader)),
      m_recvHeader(std::begin(kDefaultHeader), std::end(kDefaultHeader)) {}

uint32_t CmdProtocal_SPIKey::wrapCmd(const CmdCryptParam *, ProtocalParam *param, const CmdSet *set,
                                     unsigned char *out, size_t *outLen) {
    if (set == nullptr) return COSAPI_ARGUMENTBAD;
    if (set->getName() != "CMDSET_UKEYEX" && set->getName() != "CMDSET_BINSTREAM") return COSAPI_CMDSET_NOT_SUPPORT;
    const auto *p = dynamic_cast<const ProtocalParam_SPIKey *>(param);
    if (p == nullptr || p->m_sendHeader.empty() || outLen == nullptr) return COSAPI_ARGUMENTBAD;
    commutil::SecureBytes frame;
    const uint32_t rc = wrapFrame(*p, *set, frame);
    if (rc != COSAPI_OK) return rc;
    return SerialIo::deliverFrame(frame, out, outLen);
}

uint32_t CmdProtocal_SPIKey::unwrapCmd(const CmdCryptParam *, ProtocalParam *param, const unsigned char *in,
                                       size_t inLen, CmdSet *set) {
    const auto *p = dynamic_cast<const ProtocalParam_SPIKey *>(param);
    if (p == nullptr || p->m_recvHeader.empty() || in == nullptr) return COSAPI_ARGUMENTBAD;
    // A reply of zero or one byte is refused before the set is even looked at.
    if (inLen <= 1) return COSAPI_RECEIVE_DATA_INVALID;
    if (set == nullptr) return COSAPI_ARGUMENTBAD;

    const bool apdu = set->getName() == "CMDSET_UKEYEX";
    if (!apdu && set->getName() != "CMDSET_BINSTREAM") return COSAPI_CMDSET_NOT_SUPPORT;
    auto *apduSet = apdu ? dynamic_cast<CmdSet_Apdu *>(set) : nullptr;
    if (apdu && apduSet == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;

    const size_t h = p->m_recvHeader.size();
    // Header, length field and, for an APDU, the two status bytes. With the default five-byte
    // header this is 7 bytes for a stream reply and 9 for an APDU reply.
    const size_t shortest = h + kLengthField + (apdu ? 2 : 0);
    if (inLen < shortest) return COSAPI_RECEIVE_DATA_INVALID;
    if (std::memcmp(in, p->m_recvHeader.data(), h) != 0) return COSAPI_RECEIVE_DATA_INVALID;
    const size_t length = (static_cast<size_t>(in[h]) << 8) | in[h + 1];
    if (!CmdProtocal::lengthFits(inLen, h + kLengthField, length)) return COSAPI_RECEIVE_DATA_INVALID;
    const unsigned char *body = in + h + kLengthField;
    if (!apdu) return set->storeInData(body, length);
    // The minimum-size check does not force the declared length to cover the status word, so it is
    // checked here. A length of 2 gives an empty data part.
    if (length <= 1) return COSAPI_RECEIVE_DATA_INVALID;
    // The last two body bytes, high byte first: a body ending 12 34 gives m_sw 0x1234.
    apduSet->m_sw = static_cast<uint16_t>((body[length - 2] << 8) | body[length - 1]);
    return set->storeInData(body, length - 2);
}
