/*
 * Adds and checks the CRC-16 that wraps a caller-built module packet. The CRC covers only the body
 * behind the 8-byte head and travels high byte first, both when it is appended and when it is
 * checked.
 */
#include "COSAPI/transport/RawModulePacket.h"

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/CmdProtocal.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"

namespace rawpacket {

uint32_t append(const CmdSet &set, commutil::SecureBytes &out) {
    const auto *raw = dynamic_cast<const CmdSet_RawBytes *>(&set);
    if (raw == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
    // The set must hold more than the 8 head bytes, so the body carries at least one byte for the
    // CRC to cover.
    if (raw->m_data == nullptr || raw->m_dataLen <= kHead) return COSAPI_ARGUMENTBAD;
    const uint16_t crc = CmdProtocal_WBFKey::crc16_calc(raw->m_data + kHead, raw->m_dataLen - kHead);
    // The caller's bytes go out unchanged, with the CRC behind them. For example, a 10-byte packet
    // is hashed over bytes 8 and 9 and becomes 12 bytes.
    out.insert(out.end(), raw->m_data, raw->m_data + raw->m_dataLen);
    out.push_back(static_cast<unsigned char>(crc >> 8));
    out.push_back(static_cast<unsigned char>(crc));
    return COSAPI_OK;
}

uint32_t check(const unsigned char *in, size_t inLen, size_t *packetLen) {
    if (in == nullptr || packetLen == nullptr) return COSAPI_ARGUMENTBAD;
    if (inLen < kHead + kCrc) return COSAPI_RECEIVE_DATA_INVALID;
    // L is read big-endian from head bytes 6 and 7.
    const size_t n = (static_cast<size_t>(in[6]) << 8) | in[7];
    // lengthFits is handed inLen minus the two CRC bytes, so the body passes only when the CRC
    // fits behind it. The CRC is read at in+8+L only after this check.
    if (!CmdProtocal::lengthFits(inLen - kCrc, kHead, n)) return COSAPI_RECEIVE_DATA_INVALID;
    const unsigned char *crc = in + kHead + n;
    const uint16_t expected = static_cast<uint16_t>((crc[0] << 8) | crc[1]);
    if (CmdProtocal_WBFKey::crc16_calc(in + kHead, n) != expected) return COSAPI_RECEIVE_DATA_INVALID;
    *packetLen = kHead + n;
    return COSAPI_OK;
}

}  // namespace rawpacket
