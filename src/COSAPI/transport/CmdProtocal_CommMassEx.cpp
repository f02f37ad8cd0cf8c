/*
 * Carries command sets to the CommMassEx disks in three phases chosen by the parameter record's
 * phase: write sends the tagged frame, status reads 16 bytes back, and read fetches the reply
 * sectors. The generic entry points check the set kind, cast the parameter record and call the
 * overloads that take the record. wrapCmd builds the frame only in phase 0 and hands it to
 * wrap_cmd_core, which rewrites the record's command block and readLength. The caller must set the
 * phase before each wrap. unwrapCmd checks the tag and passes the body to massstorage::storeBody.
 */
#include "COSAPI/transport/CmdProtocal_CommMassEx.h"

#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommBytes.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/DiskTransportUtil.h"
#include "COSAPI/transport/MassStorageFrame.h"

using disktransport::kSectorSize;
using massstorage::BodyKind;

namespace {

// Length of the vendor command block; it is also sent as the transfer buffer's first byte.
constexpr size_t kCdbLength = 16;
// Bytes the status phase asks for.
constexpr size_t kStatusReplyLength = 16;

}  // namespace

CmdProtocal_CommMassEx::CmdProtocal_CommMassEx() { m_name = "CmdProtocal_CommMassEx"; }

uint32_t CmdProtocal_CommMassEx::wrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const CmdSet *set,
                                         unsigned char *out, size_t *outLen) {
    ProtocalParam_CommMassEx *record = ProtocalParamRef<ProtocalParam_CommMassEx>::from(param);
    // The set kind is checked before the record, so an unsupported set gives
    // COSAPI_CMDSET_NOT_SUPPORT even when param is unusable.
    if (set != nullptr && massstorage::kindOf(*set, true) == BodyKind::None) return COSAPI_CMDSET_NOT_SUPPORT;
    if (record == nullptr) return COSAPI_ARGUMENTBAD;
    return wrapCmd(crypt, *record, set, out, outLen);
}

uint32_t CmdProtocal_CommMassEx::unwrapCmd(const CmdCryptParam *crypt, ProtocalParam *param,
                                           const unsigned char *in, size_t inLen, CmdSet *set) {
    const ProtocalParam_CommMassEx *record = ProtocalParamRef<ProtocalParam_CommMassEx>::from(param);
    if (set != nullptr && massstorage::kindOf(*set, true) == BodyKind::None) return COSAPI_CMDSET_NOT_SUPPORT;
    if (record == nullptr) return COSAPI_ARGUMENTBAD;
    return unwrapCmd(crypt, *record, in, inLen, set);
}

uint32_t CmdProtocal_CommMassEx::wrapCmd(const CmdCryptParam *crypt, ProtocalParam_CommMassEx &param,
                                         const CmdSet *set, unsigned char *out, size_t *outLen) {
    if (set == nullptr || outLen == nullptr) return COSAPI_ARGUMENTBAD;
    const BodyKind kind = massstorage::kindOf(*set, true);
    if (kind == BodyKind::None) return COSAPI_CMDSET_NOT_SUPPORT;
    // Phases run from 0 to 2; a tag length above the tag array would read past its end.
    if (param.phase > 2 || param.tagLength > sizeof(param.tag)) return COSAPI_ARGUMENTBAD;

    commutil::SecureBytes frame;
    // Only the write phase carries a frame; the status and read phases pass an empty frame, so
    // only the command block is sent.
    if (param.phase == 0) {
        const uint32_t rc = massstorage::appendFrame(param.tag, param.tagLength, *set, kind, true, frame);
        if (rc != COSAPI_OK) return rc;
    }
    commutil::SecureBytes transfer;
    const uint32_t rc = wrap_cmd_core(crypt, param, frame, transfer);
    if (rc != COSAPI_OK) return rc;
    return disktransport::copyOut(transfer.data(), transfer.size(), out, outLen);
}

uint32_t CmdProtocal_CommMassEx::wrap_cmd_core(const CmdCryptParam *, ProtocalParam_CommMassEx &param,
                                               const commutil::SecureBytes &frame,
                                               commutil::SecureBytes &out) {
    // The block is rebuilt from zeros on every call, so no opcode or count from an earlier phase
    // remains.
    std::memset(param.cdb, 0, sizeof(param.cdb));
    size_t sectors = 0;
    switch (param.phase) {
        case 0:
            std::memcpy(param.cdb, param.writeOpcode, 2);
            // Frame bytes rounded up to whole sectors: with kSectorSize 512, a 600-byte frame
            // takes 2 sectors.
            sectors = (frame.size() + kSectorSize - 1) / kSectorSize;
            break;
        case 1:
            std::memcpy(param.cdb, param.statusOpcode, 2);
            param.readLength = kStatusReplyLength;
            break;
        case 2:
            std::memcpy(param.cdb, param.readOpcode, 2);
            // The bound keeps the rounded sector count within the 16-bit field. For example,
            // readLength 1000 gives 2 sectors and becomes 1024.
            if (param.readLength > 0xFFFFull * kSectorSize) return COSAPI_DATA_LEN_ERROR;
            sectors = static_cast<size_t>((param.readLength + kSectorSize - 1) / kSectorSize);
            param.readLength = sectors * kSectorSize;
            break;
        default:
            return COSAPI_ARGUMENTBAD;
    }
    // This catches a write-phase frame too large for the 16-bit count; the status phase leaves the
    // count at 0.
    if (sectors > 0xFFFF) return COSAPI_DATA_LEN_ERROR;
    commutil::ByteWriter(param.cdb, sizeof(param.cdb)).be16At(7, sectors);

    out.clear();
    out.push_back(static_cast<unsigned char>(kCdbLength));
    out.insert(out.end(), param.cdb, param.cdb + kCdbLength);
    if (param.phase == 0) {
        out.insert(out.end(), frame.begin(), frame.end());
        // Zero-fills the frame to whole sectors, so the buffer is 17 + sectors * kSectorSize
        // bytes; with an empty frame it stays 17.
        out.resize(1 + kCdbLength + sectors * kSectorSize, 0);
    }
    return COSAPI_OK;
}

uint32_t CmdProtocal_CommMassEx::unwrapCmd(const CmdCryptParam *, const ProtocalParam_CommMassEx &param,
                                           const unsigned char *in, size_t inLen, CmdSet *set) {
    if (set == nullptr || in == nullptr) return COSAPI_ARGUMENTBAD;
    const BodyKind kind = massstorage::kindOf(*set, true);
    if (kind == BodyKind::None) return COSAPI_CMDSET_NOT_SUPPORT;
    const size_t tagLength = static_cast<size_t>(param.tagLength);
    if (param.tagLength > sizeof(param.tag)) return COSAPI_ARGUMENTBAD;

    // The shortest reply is the tag plus the 2-byte length field, plus 2 more bytes of status word
    // for an APDU body.
    const size_t minimum = tagLength + (kind == BodyKind::Apdu ? 4 : 2);
    if (inLen < minimum) return COSAPI_RECEIVE_DATA_INVALID;
    if (std::memcmp(in, param.tag, tagLength) != 0) return COSAPI_RECEIVE_DATA_INVALID;
    uint16_t lengthField = 0;
    if (!commutil::ByteReader(in, inLen).be16At(tagLength, lengthField)) return COSAPI_RECEIVE_DATA_INVALID;
    // The body passed on runs to the end of the input; lengthField goes to storeBody separately,
    // not as the span.
    return massstorage::storeBody(kind, in + tagLength + 2, inLen - tagLength - 2, lengthField, *set);
}
