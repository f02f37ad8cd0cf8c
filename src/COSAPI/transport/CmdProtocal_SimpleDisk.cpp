/*
 * Builds the simple disk transfer buffer for "CMDSET_RUV" sets and hands replies back unchanged.
 * wrapCmd and unwrapCmd only test the name and then forward to the static RUV helpers, which take
 * the set as a reference.
 */
#include "COSAPI/transport/CmdProtocal_SimpleDisk.h"

#include <cstring>

#include "COSAPI/transport/DiskTransportUtil.h"

namespace {

constexpr unsigned char kBlockTag = 0xFC;
constexpr size_t kFullBlock = 16;

}  // namespace

CmdProtocal_SimpleDisk::CmdProtocal_SimpleDisk() { m_name = "CmdProtocal_SimpleDisk"; }

uint32_t CmdProtocal_SimpleDisk::wrapCmd(const CmdCryptParam *, ProtocalParam *, const CmdSet *set,
                                         unsigned char *out, size_t *outLen) {
    if (set == nullptr) return COSAPI_ARGUMENTBAD;
    if (set->getName() != "CMDSET_RUV") return COSAPI_CMDSET_NOT_SUPPORT;
    // The static_cast relies on the name alone: any set named "CMDSET_RUV" is treated as a
    // CmdSet_RUV.
    return wrapCmd_RUV(static_cast<const CmdSet_RUV &>(*set), out, outLen);
}

uint32_t CmdProtocal_SimpleDisk::unwrapCmd(const CmdCryptParam *, ProtocalParam *, const unsigned char *in,
                                           size_t inLen, CmdSet *set) {
    if (set == nullptr) return COSAPI_ARGUMENTBAD;
    if (set->getName() != "CMDSET_RUV") return COSAPI_CMDSET_NOT_SUPPORT;
    return unwrapCmd_RUV(in, inLen, static_cast<CmdSet_RUV &>(*set));
}

uint32_t CmdProtocal_SimpleDisk::wrapCmd_RUV(const CmdSet_RUV &set, unsigned char *out, size_t *outLen) {
    if (outLen == nullptr) return COSAPI_ARGUMENTBAD;
    if (set.m_payloadLen != 0 && set.m_payload == nullptr) return COSAPI_ARGUMENTBAD;

    // The block starts as FC and the command byte, with 14 zero bytes after them. Only when data
    // bytes are present does its length become 16.
    unsigned char block[kFullBlock] = {kBlockTag, set.m_cmd};
    size_t blockLen = 2;
    if (set.m_data != nullptr && set.m_dataLen != 0) {
        if (set.m_dataLen > kMaxBlockBytes) return COSAPI_DATA_LEN_ERROR;
        std::memcpy(block + 2, set.m_data, set.m_dataLen);
        blockLen = kFullBlock;
    }

    // Example: 3 data bytes and 10 payload bytes give 1 + 16 + 10 = 27 bytes, and the first byte
    // is 16.
    const size_t total = 1 + blockLen + set.m_payloadLen;
    // Guards the sum against size_t wrap-around when the payload length is huge.
    if (total < set.m_payloadLen) return COSAPI_DATA_LEN_ERROR;
    if (out == nullptr) return disktransport::copyOut(nullptr, total, nullptr, outLen);
    // The size check comes before any byte is written, so a short buffer is left untouched.
    if (*outLen < total) return COSAPI_BUFFER_TOO_SMALL;
    out[0] = static_cast<unsigned char>(blockLen);
    std::memcpy(out + 1, block, blockLen);
    if (set.m_payloadLen != 0) std::memcpy(out + 1 + blockLen, set.m_payload, set.m_payloadLen);
    *outLen = total;
    return COSAPI_OK;
}

uint32_t CmdProtocal_SimpleDisk::unwrapCmd_RUV(const unsigned char *in, size_t inLen, CmdSet_RUV &set) {
    // A null in is accepted only with zero length, so an empty reply still reaches storeInData.
    if (in == nullptr && inLen != 0) return COSAPI_ARGUMENTBAD;
    return set.storeInData(in, inLen);
}
