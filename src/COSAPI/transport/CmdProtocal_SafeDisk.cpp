/*
 * Builds and reads the transfer buffers of the secure disks. A request is the command-block length
 * byte and the command block. In the output phase it also carries either a framed 512-byte block
 * or the caller's raw bytes, enciphered under crypt when it is given. kindOf maps each set name to
 * a Kind, and that Kind selects both the request framing and the reply split. "CMDSET_UKEYBIN" is
 * accepted only when m_carriesUKeyBin is set. The overloads taking a ProtocalParam resolve the
 * record through ProtocalParamRef and forward to the overloads taking the record. A reply is
 * deciphered into a private copy, then checked for the busy marker, the declared length and the
 * CRC before any data is stored.
 */
#include "COSAPI/transport/CmdProtocal_SafeDisk.h"

#include <cstring>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommBytes.h"
#include "COSAPI/DeviceIo/CommUtility/alg_enc.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/COSCommon.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/DiskTransportUtil.h"

using commutil::ByteReader;
using commutil::ByteWriter;
using commutil::SecureBytes;
using disktransport::kMaxField16;

namespace {

// None marks a set this protocol does not carry; both entry points return
// COSAPI_CMDSET_NOT_SUPPORT for it.
enum class Kind { None, Quorin, Apdu, ApduBin, BinStream };

constexpr size_t kTrailerOffset = 508;
constexpr unsigned char kTrailer[4] = {0xF6, 0x28, 0x55, 0xAA};
constexpr unsigned char kBusyMarker[4] = {0x00, 0xD0, 0x00, 0x01};
// Reply data starts at byte 8; the data length sits in bytes 6-7.
constexpr size_t kReplyHead = 8;
// The command-block length goes into a single byte, so it can be at most 255.
constexpr size_t kMaxCdb = 0xFF;
constexpr size_t kKeyBytes = 32;

Kind kindOf(const CmdSet &set, bool carriesUKeyBin) {
    const std::string &name = set.getName();
    if (name == "CMDSET_QUORIN") return Kind::Quorin;
    if (name == "CMDSET_UKEY" || name == "CMDSET_UKEYEX") return Kind::Apdu;
    if (name == "CMDSET_BINSTREAM") return Kind::BinStream;
    if (name == "CMDSET_UKEYBIN" && carriesUKeyBin) return Kind::ApduBin;
    return Kind::None;
}

// AES-256-ECB over whole blocks, in place; cipher failures come converted.
uint32_t aesInPlace(const CmdCryptParam &crypt, unsigned char *bytes, size_t length, bool encrypt) {
    if (length == 0) return COSAPI_OK;
    // The key's capacity, not its size, is compared with 32 bytes. A zero-length buffer returns
    // before this check, so it needs no key.
    if (crypt.key() == nullptr || crypt.m_key.capacity() < kKeyBytes) return COSAPI_ARGUMENTBAD;
    uint64_t outLen = 0;
    // Source and destination are the same buffer, so the block is replaced in place. The cipher's
    // result code is converted to a COSAPI code.
    const uint32_t rc = CommUtil_aes256_ecb(crypt.key(), bytes, length, bytes, &outLen, 0, encrypt ? 1 : 0);
    return COSCommon_CommUtilRetConvert(rc);
}

// The serialized APDU of an APDU set.
uint32_t serializeApdu(const CmdSet &set, Kind kind, commutil::SecureBytes &body) {
    // The static_casts rely on kindOf: Kind::Apdu is only given for CmdSet_Apdu names and
    // Kind::ApduBin only for "CMDSET_UKEYBIN". Both are serialized in two passes, a size query and
    // then the write.
    size_t n = 0;
    if (kind == Kind::Apdu) {
        const auto &apdu = static_cast<const CmdSet_Apdu &>(set);
        uint32_t rc = apdu.serialize(nullptr, &n);
        if (rc != COSAPI_OK) return rc;
        body.resize(n);
        return apdu.serialize(body.data(), &n);
    }
    const auto &apdu = static_cast<const CmdSet_UKeyBin &>(set);
    uint32_t rc = apdu.serialize(nullptr, &n);
    if (rc != COSAPI_OK) return rc;
    body.resize(n);
    return apdu.serialize(body.data(), &n);
}

// Fills the 512-byte block around a header-and-body (Quorin, APDU) command.
uint32_t buildBodyBlock(unsigned char cmd, const unsigned char *body, size_t n, unsigned char *block) {
    // Example, n = 20: bytes 0-1 hold 30, then 55 AA 00 cmd 00 00, bytes 8-9 hold 20, and the body
    // sits at 10-29. The CRC over bytes 2-29 (28 bytes) goes to 30-31. The largest body, 496, puts
    // the CRC at 506-507, right before the trailer at 508.
    if (n + 10 > kMaxField16 || n > CmdProtocal_SecureDisk::kMaxBody) return COSAPI_DATA_LEN_ERROR;
    std::memset(block, 0, CmdProtocal_SecureDisk::kBlockSize);
    ByteWriter fields(block, CmdProtocal_SecureDisk::kBlockSize);
    fields.be16At(0, n + 10);
    block[2] = 0x55;
    block[3] = 0xAA;
    block[4] = 0x00;
    block[5] = cmd;
    fields.be16At(8, n);
    if (n != 0) std::memcpy(block + 10, body, n);
    fields.be16At(10 + n, CmdProtocal_WBFKey::crc16_calc(block + 2, 8 + n));
    std::memcpy(block + kTrailerOffset, kTrailer, sizeof(kTrailer));
    return COSAPI_OK;
}

// An empty stream is refused. With m at most 504 the CRC ends at byte 507, just before the
// trailer. The CRC covers the stream bytes alone, not the length field.
uint32_t buildStreamBlock(const unsigned char *stream, size_t m, unsigned char *block) {
    if (stream == nullptr || m == 0) return COSAPI_ARGUMENTBAD;
    if (m + 2 > kMaxField16 || m > CmdProtocal_SecureDisk::kMaxStream) return COSAPI_DATA_LEN_ERROR;
    std::memset(block, 0, CmdProtocal_SecureDisk::kBlockSize);
    ByteWriter fields(block, CmdProtocal_SecureDisk::kBlockSize);
    fields.be16At(0, m + 2);
    std::memcpy(block + 2, stream, m);
    fields.be16At(2 + m, CmdProtocal_WBFKey::crc16_calc(block + 2, m));
    std::memcpy(block + kTrailerOffset, kTrailer, sizeof(kTrailer));
    return COSAPI_OK;
}

}  // namespace

CmdProtocal_SecureDisk::CmdProtocal_SecureDisk(const char *name, bool carriesUKeyBin)
    : m_carriesUKeyBin(carriesUKeyBin) {
    m_name = name;
}

uint32_t CmdProtocal_SecureDisk::wrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const CmdSet *set,
                                         unsigned char *out, size_t *outLen) {
    if (set == nullptr) return COSAPI_ARGUMENTBAD;
    if (kindOf(*set, m_carriesUKeyBin) == Kind::None) return COSAPI_CMDSET_NOT_SUPPORT;
    const ProtocalParam_SafeDisk *record = ProtocalParamRef<ProtocalParam_SafeDisk>::from(param);
    if (record == nullptr) return COSAPI_ARGUMENTBAD;
    return wrapCmd(crypt, *record, set, out, outLen);
}

uint32_t CmdProtocal_SecureDisk::unwrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const unsigned char *in,
                                           size_t inLen, CmdSet *set) {
    if (set == nullptr) return COSAPI_ARGUMENTBAD;
    if (kindOf(*set, m_carriesUKeyBin) == Kind::None) return COSAPI_CMDSET_NOT_SUPPORT;
    const ProtocalParam_SafeDisk *record = ProtocalParamRef<ProtocalParam_SafeDisk>::from(param);
    if (record == nullptr) return COSAPI_ARGUMENTBAD;
    return unwrapCmd(crypt, *record, in, inLen, set);
}

uint32_t CmdProtocal_SecureDisk::wrapCmd(const CmdCryptParam *crypt, const ProtocalParam_SafeDisk &param,
                                         const CmdSet *set, unsigned char *out, size_t *outLen) {
    if (set == nullptr) return COSAPI_ARGUMENTBAD;
    const Kind kind = kindOf(*set, m_carriesUKeyBin);
    if (kind == Kind::None) return COSAPI_CMDSET_NOT_SUPPORT;
    if (param.cdb == nullptr || outLen == nullptr) return COSAPI_ARGUMENTBAD;
    // The length byte written at out[0] cannot hold more than 255.
    if (param.cdbLength > kMaxCdb) return COSAPI_ARGUMENTBAD;
    const size_t cdbLength = static_cast<size_t>(param.cdbLength);

    // Plain bytes of the block or of the raw data; wiped when released.
    SecureBytes data;
    // In the input phase data stays empty, so the buffer is only the length byte and the command
    // block.
    if (param.isWrite != 0) {
        if (kind == Kind::Quorin) {
            const auto &quorin = static_cast<const CmdSet_Quorin &>(*set);
            if (quorin.m_dataLen != 0 && quorin.m_data == nullptr) return COSAPI_ARGUMENTBAD;
            // Raw mode sends the caller's bytes unframed: no header, CRC or trailer.
            if (param.rawMode != 0) {
                data.resize(quorin.m_dataLen);
                if (quorin.m_dataLen != 0) std::memcpy(data.data(), quorin.m_data, quorin.m_dataLen);
            } else {
                data.resize(kBlockSize);
                const uint32_t rc = buildBodyBlock(quorin.m_cmd, quorin.m_data, quorin.m_dataLen, data.data());
                if (rc != COSAPI_OK) return rc;
            }
        } else if (kind == Kind::BinStream) {
            const auto &stream = static_cast<const CmdSet_BinStream &>(*set);
            data.resize(kBlockSize);
            const uint32_t rc = buildStreamBlock(stream.m_data, stream.m_dataLen, data.data());
            if (rc != COSAPI_OK) return rc;
        } else {
            // The serialized APDU is wiped after it is copied into the block, whether or not
            // building the block succeeded. APDU blocks carry command byte 00.
            commutil::SecureBytes apdu;
            uint32_t rc = serializeApdu(*set, kind, apdu);
            if (rc == COSAPI_OK) {
                data.resize(kBlockSize);
                rc = buildBodyBlock(0x00, apdu.data(), apdu.size(), data.data());
            }
            OPENSSL_cleanse(apdu.data(), apdu.size());
            if (rc != COSAPI_OK) return rc;
        }
        // Encryption comes after the trailer is written, so the trailer is enciphered as well.
        if (crypt != nullptr) {
            const uint32_t rc = aesInPlace(*crypt, data.data(), data.size(), true);
            if (rc != COSAPI_OK) return rc;
        }
    }

    // Example: a 16-byte command block in a framed write gives 1 + 16 + 512 = 529 bytes; the same
    // read gives 17.
    const size_t total = 1 + cdbLength + data.size();
    // A null out makes this a size query: copyOut reports total through outLen.
    if (out == nullptr) return disktransport::copyOut(nullptr, total, nullptr, outLen);
    if (*outLen < total) return COSAPI_BUFFER_TOO_SMALL;
    out[0] = static_cast<unsigned char>(cdbLength);
    if (cdbLength != 0) std::memcpy(out + 1, param.cdb, cdbLength);
    if (!data.empty()) std::memcpy(out + 1 + cdbLength, data.data(), data.size());
    *outLen = total;
    return COSAPI_OK;
}

uint32_t CmdProtocal_SecureDisk::unwrapCmd(const CmdCryptParam *crypt, const ProtocalParam_SafeDisk &param,
                                           const unsigned char *in, size_t inLen, CmdSet *set) {
    if (set == nullptr || in == nullptr) return COSAPI_ARGUMENTBAD;
    const Kind kind = kindOf(*set, m_carriesUKeyBin);
    if (kind == Kind::None) return COSAPI_CMDSET_NOT_SUPPORT;

    // Working on a copy leaves the caller's in untouched by the decipher.
    SecureBytes reply(in, inLen);
    if (crypt != nullptr) {
        const uint32_t rc = aesInPlace(*crypt, reply.data(), reply.size(), false);
        if (rc != COSAPI_OK) return rc;
    }
    const unsigned char *r = reply.data();

    // A raw-mode Quorin reply is stored whole after deciphering, with no busy, length or CRC
    // check.
    if (kind == Kind::Quorin && param.rawMode != 0) return set->storeInData(r, inLen);
    // The busy marker is compared after deciphering, so with crypt it is matched in plain form.
    if (inLen >= 4 && std::memcmp(r, kBusyMarker, sizeof(kBusyMarker)) == 0) return COSAPI_DEV_RETURN_IDLE;

    // Header and CRC must lie within the bytes received before either is read.
    if (inLen < kReplyHead + 2) return COSAPI_RECEIVE_DATA_INVALID;
    const ByteReader fields(r, inLen);
    uint16_t n = 0, crc = 0;
    // n is read big-endian from bytes 6-7.
    if (!fields.be16At(6, n)) return COSAPI_RECEIVE_DATA_INVALID;
    // n data bytes and the two CRC bytes must follow the eight-byte head. Example: inLen 512 with
    // n = 20 puts the CRC at 28-29, and the bytes after it are not read.
    if (!lengthFits(inLen, kReplyHead, n + 2)) return COSAPI_RECEIVE_DATA_INVALID;
    if (!fields.be16At(kReplyHead + n, crc)) return COSAPI_RECEIVE_DATA_INVALID;
    // The CRC covers the head as well as the data, bytes 0 to 7 + n.
    if (CmdProtocal_WBFKey::crc16_calc(r, kReplyHead + n) != crc) return COSAPI_RECEIVE_DATA_INVALID;

    switch (kind) {
        case Kind::Quorin: {
            auto &quorin = static_cast<CmdSet_Quorin &>(*set);
            // The reply's command byte comes from byte 3 and its status from byte 5.
            quorin.m_cmd = r[3];
            quorin.m_status = r[5];
            return quorin.storeInData(r + kReplyHead, n);
        }
        case Kind::Apdu: {
            auto &apdu = static_cast<CmdSet_Apdu &>(*set);
            // The status word is the last two data bytes, high byte first. Fewer than two data
            // bytes is refused.
            if (n < 2 || !fields.be16At(kReplyHead + n - 2, apdu.m_sw)) return COSAPI_RECEIVE_DATA_INVALID;
            return apdu.storeInData(r + kReplyHead, n - 2);
        }
        case Kind::ApduBin:
            return set->storeInData(r + kReplyHead, n);
        case Kind::BinStream:
            // A stream set receives the head and data from byte 0, everything but the CRC.
            return set->storeInData(r, kReplyHead + n);
        case Kind::None:
            break;
    }
    return COSAPI_CMDSET_NOT_SUPPORT;
}
