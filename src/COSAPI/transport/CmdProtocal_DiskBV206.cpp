/*
 * Wraps command sets for the BV206 disks in the tagged frame, using the send tag from
 * ProtocalParam_DiskBV206, and unpacks replies that carry the receive tag. Neither direction reads
 * the crypt or parameter record. The frame is copied out unpadded.
 */
#include "COSAPI/transport/CmdProtocal_DiskBV206.h"

#include <cstring>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommBytes.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/DiskTransportUtil.h"
#include "COSAPI/transport/MassStorageFrame.h"

using massstorage::BodyKind;

CmdProtocal_DiskBV206::CmdProtocal_DiskBV206() { m_name = "CmdProtocal_DiskBV206"; }

uint32_t CmdProtocal_DiskBV206::wrapCmd(const CmdCryptParam *, ProtocalParam *, const CmdSet *set,
                                        unsigned char *out, size_t *outLen) {
    if (set == nullptr || outLen == nullptr) return COSAPI_ARGUMENTBAD;
    const BodyKind kind = massstorage::kindOf(*set, false);
    if (kind == BodyKind::None) return COSAPI_CMDSET_NOT_SUPPORT;
    commutil::SecureBytes frame;
    const uint32_t rc = massstorage::appendFrame(ProtocalParam_DiskBV206::m_magic_number_send,
                                                 sizeof(ProtocalParam_DiskBV206::m_magic_number_send), *set, kind,
                                                 false, frame);
    if (rc != COSAPI_OK) return rc;
    return disktransport::copyOut(frame.data(), frame.size(), out, outLen);
}

uint32_t CmdProtocal_DiskBV206::unwrapCmd(const CmdCryptParam *, ProtocalParam *, const unsigned char *in,
                                          size_t inLen, CmdSet *set) {
    if (set == nullptr || in == nullptr) return COSAPI_ARGUMENTBAD;
    const BodyKind kind = massstorage::kindOf(*set, false);
    if (kind == BodyKind::None) return COSAPI_CMDSET_NOT_SUPPORT;
    // An APDU reply needs at least 9 bytes (the 7-byte head plus the status word); any other reply
    // needs at least the 7-byte head.
    if (inLen <= (kind == BodyKind::Apdu ? 8u : 6u)) return COSAPI_RECEIVE_DATA_INVALID;
    // Only the 5 tag bytes are compared; the big-endian length L follows at offset 5.
    if (std::memcmp(in, ProtocalParam_DiskBV206::m_magic_number_recv, 5) != 0) return COSAPI_RECEIVE_DATA_INVALID;
    uint16_t length = 0;
    if (!commutil::ByteReader(in, inLen).be16At(5, length)) return COSAPI_RECEIVE_DATA_INVALID;
    // L must fit in the bytes after the head: a 20-byte reply allows L up to 13.
    if (!lengthFits(inLen, kFrameHead, length)) return COSAPI_RECEIVE_DATA_INVALID;
    // Exactly L bytes go on as the body, so any padding after them is dropped.
    return massstorage::storeBody(kind, in + kFrameHead, length, length, *set);
}
