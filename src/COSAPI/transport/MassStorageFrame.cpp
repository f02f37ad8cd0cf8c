/*
 * Builds and parses the bodies that the mass-storage framings carry after their tag. kindOf picks
 * a body kind from the command set's name. appendFrame appends the tag, a 16-bit big-endian length
 * and the body to a frame. storeBody takes a received body apart into the set's reply fields. Each
 * case casts the set to the class its kind implies, so the kind must come from kindOf for that
 * same set.
 */
#include "COSAPI/transport/MassStorageFrame.h"

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/CmdProtocal.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/DeviceIo/CommUtility/CommBytes.h"
#include "COSAPI/transport/DiskTransportUtil.h"

using commutil::appendBe16;
using commutil::ByteReader;
using disktransport::kMaxField16;

namespace massstorage {

namespace {

constexpr size_t kBlockHead = 8;   // 55 AA 00 cmd P1 P2 N
constexpr size_t kBlockCrc = 2;

}  // namespace

// A short-length set counts as an APDU only when the caller says short APDUs are carried. Any
// other name gives None, which both appendFrame and storeBody refuse with
// COSAPI_CMDSET_NOT_SUPPORT.
BodyKind kindOf(const CmdSet &set, bool carriesShortApdu) {
    const std::string &name = set.getName();
    if (name == "CMDSET_UKEYEX") return BodyKind::Apdu;
    if (name == "CMDSET_UKEY" && carriesShortApdu) return BodyKind::Apdu;
    if (name == "CMDSET_BINSTREAM") return BodyKind::BinStream;
    if (name == "CMDSET_QUORIN_EX") return BodyKind::QuorinEx;
    return BodyKind::None;
}

uint32_t appendFrame(const unsigned char *tag, size_t tagLength, const CmdSet &set, BodyKind kind,
                     bool allowEmptyStream, commutil::SecureBytes &frame) {
    // The tag is appended before any check, so on an error the frame keeps the bytes added so far.
    frame.insert(frame.end(), tag, tag + tagLength);
    switch (kind) {
        case BodyKind::Apdu: {
            const auto &apdu = static_cast<const CmdSet_Apdu &>(set);
            size_t n = 0;
            // The first serialize only measures the APDU. The frame is then grown by exactly n
            // bytes, and the APDU is written in place.
            uint32_t rc = apdu.serialize(nullptr, &n);
            if (rc != COSAPI_OK) return rc;
            if (n > kMaxField16) return COSAPI_DATA_LEN_ERROR;
            appendBe16(frame, static_cast<uint16_t>(n));
            const size_t at = frame.size();
            frame.resize(at + n);
            return apdu.serialize(frame.data() + at, &n);
        }
        case BodyKind::BinStream: {
            const auto &stream = static_cast<const CmdSet_BinStream &>(set);
            if (stream.m_dataLen != 0 && stream.m_data == nullptr) return COSAPI_ARGUMENTBAD;
            // An empty stream is allowed only when the caller asks for it.
            if (stream.m_dataLen == 0 && !allowEmptyStream) return COSAPI_ARGUMENTBAD;
            if (stream.m_dataLen > kMaxField16) return COSAPI_DATA_LEN_ERROR;
            appendBe16(frame, static_cast<uint16_t>(stream.m_dataLen));
            frame.insert(frame.end(), stream.m_data, stream.m_data + stream.m_dataLen);
            return COSAPI_OK;
        }
        case BodyKind::QuorinEx: {
            const auto &quorin = static_cast<const CmdSet_QuorinEx &>(set);
            const size_t n = quorin.m_ownedData.size();
            // The block adds 8 header bytes and 2 CRC bytes, so the data may be at most 65525
            // bytes.
            if (n > kMaxField16 - kBlockHead - kBlockCrc) return COSAPI_DATA_LEN_ERROR;
            appendBe16(frame, 0);  // the length field of a Quorin frame stays 00 00
            const size_t block = frame.size();
            // Block layout: 55 AA 00 cmd P1 P2, N (2 bytes, big-endian), N data bytes, then a CRC
            // (2 bytes) over the header and the data. Example: 4 data bytes make a 14-byte block
            // with the CRC at offsets 12 and 13.
            const unsigned char head[] = {0x55, 0xAA, 0x00, quorin.m_cmd, quorin.m_p1, quorin.m_p2};
            frame.insert(frame.end(), head, head + sizeof(head));
            appendBe16(frame, static_cast<uint16_t>(n));
            frame.insert(frame.end(), quorin.m_ownedData.begin(), quorin.m_ownedData.end());
            appendBe16(frame, CmdProtocal_WBFKey::crc16_calc(frame.data() + block, kBlockHead + n));
            return COSAPI_OK;
        }
        case BodyKind::None:
            break;
    }
    return COSAPI_CMDSET_NOT_SUPPORT;
}

uint32_t storeBody(BodyKind kind, const unsigned char *body, size_t bodyLength, size_t lengthField, CmdSet &set) {
    switch (kind) {
        case BodyKind::Apdu: {
            auto &apdu = static_cast<CmdSet_Apdu &>(set);
            // The last two bytes are the status word, read high byte first; the rest is stored as
            // response data.
            if (!ByteReader(body, bodyLength).be16At(bodyLength - 2, apdu.m_sw)) return COSAPI_RECEIVE_DATA_INVALID;
            return apdu.storeInData(body, bodyLength - 2);
        }
        case BodyKind::BinStream:
            return set.storeInData(body, bodyLength);
        case BodyKind::QuorinEx: {
            // The block is lengthField bytes; it must lie within the body and
            // hold its header, its N data bytes and the CRC.
            if (lengthField <= 9 || lengthField > bodyLength) return COSAPI_RECEIVE_DATA_INVALID;
            const unsigned char *block = body;
            if (block[0] != 0x55 || block[1] != 0xAA) return COSAPI_RECEIVE_DATA_INVALID;
            // A non-zero byte at offset 4 gives COSAPI_IN_DATA_INVALID, distinct from the framing
            // errors above.
            if (block[4] != 0x00) return COSAPI_IN_DATA_INVALID;
            auto &quorin = static_cast<CmdSet_QuorinEx &>(set);
            // The reply command keeps only its low 7 bits, and offset 5 holds the status.
            quorin.m_replyCmd = static_cast<unsigned char>(block[3] & 0x7F);
            quorin.m_status = block[5];
            const ByteReader fields(block, lengthField);
            uint16_t n = 0, crc = 0;
            if (!fields.be16At(6, n)) return COSAPI_RECEIVE_DATA_INVALID;
            // N is checked against lengthField before it is used to place the CRC, so a large N
            // cannot push the reads past the block.
            if (!CmdProtocal::lengthFits(lengthField, kBlockHead, n + kBlockCrc)) return COSAPI_RECEIVE_DATA_INVALID;
            if (!fields.be16At(kBlockHead + n, crc)) return COSAPI_RECEIVE_DATA_INVALID;
            // The CRC covers the same 8 + N bytes as on sending.
            if (CmdProtocal_WBFKey::crc16_calc(block, kBlockHead + n) != crc) return COSAPI_COMMAND_CRC_ERROR;
            return quorin.storeInData(block + kBlockHead, n);
        }
        case BodyKind::None:
            break;
    }
    return COSAPI_CMDSET_NOT_SUPPORT;
}

}  // namespace massstorage
