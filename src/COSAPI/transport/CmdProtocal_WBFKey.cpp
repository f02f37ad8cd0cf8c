/*
 * Wraps and unwraps the command sets of the WBF key framing, dispatching on the set's name and
 * then checking its class. Most sets travel in a frame made of a send header, a 16-bit LEN and the
 * body: beginFrame reserves LEN, and endFrame fills it once the body is known. On replies,
 * frameBody matches the receive header and bounds the body by LEN. appendModulePacket and
 * parseModulePacket build and parse module packets (EF 01 FF FF 00, a flag byte, n, the body, then
 * a CRC-16/KERMIT of the body), enciphering with SM4-CBC when a crypt record is given. Lock
 * packages use a 16-bit byte sum instead. The pure and lock binary sets skip the frame entirely.
 */
#include "COSAPI/transport/CmdProtocal_WBFKey.h"

#include <array>
#include <cstring>
#include <string>

#include "COSAPI/DeviceIo/CommUtility/CommBytes.h"
#include "COSAPI/DeviceIo/CommUtility/alg_enc.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/COSCommon.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/RecvParser.h"

namespace {

// Default send and receive header of ProtocalParam_WBFKey, which its constructor copies into both
// header fields.
constexpr unsigned char kFrameHeader[] = {'B', 'R', 'V', 'L', 0xC0};
constexpr size_t kPacketHead = 8;    // EF 01 FF FF 00 flag n(2)
constexpr size_t kPacketCrc = 2;
constexpr size_t kSm4Block = 16;
constexpr size_t kLockHead = 9;      // EF 01 address(4) identifier L(2)
constexpr size_t kMaxField = 0xFFFF;

// Computes at compile time the table that crc16_calc reads through crc16_ccitt_table. 0x8408 is
// the bit-reversed form of the polynomial 0x1021, so entry i is the CRC of the single byte i
// shifted right eight times.
constexpr std::array<uint16_t, 256> makeCrcTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : (crc >> 1);
        table[i] = crc;
    }
    return table;
}
constexpr std::array<uint16_t, 256> kCrcTable = makeCrcTable();
// The build fails if the table stops matching these two entries.
static_assert(kCrcTable[1] == 0x1189 && kCrcTable[255] == 0x0F78, "CRC-16/KERMIT table");

using commutil::appendBe16;
using commutil::ByteReader;
using commutil::ByteWriter;

void append(commutil::SecureBytes &out, const unsigned char *data, size_t length) {
    // The insert is skipped for zero length, so data may then be null.
    if (length != 0) out.insert(out.end(), data, data + length);
}

const ProtocalParam_WBFKey *wbfParam(ProtocalParam *param) { return dynamic_cast<ProtocalParam_WBFKey *>(param); }

// ---- frames ------------------------------------------------------------------

// Starts a frame: send header and a LEN placeholder. COSAPI_ARGUMENTBAD
// without parameters or send header.
uint32_t beginFrame(ProtocalParam *param, commutil::SecureBytes &frame, size_t bodyHint) {
    const ProtocalParam_WBFKey *p = wbfParam(param);
    if (p == nullptr || p->m_sendHeader.empty()) return COSAPI_ARGUMENTBAD;
    // The reserve is only a size hint; bodyHint adds up the largest body the caller expects.
    frame.reserve(p->m_sendHeader.size() + 2 + bodyHint);
    frame.assign(p->m_sendHeader.begin(), p->m_sendHeader.end());
    // Two zero bytes hold LEN's place until endFrame knows the body size.
    frame.push_back(0);
    frame.push_back(0);
    return COSAPI_OK;
}

// Writes LEN = what follows it; COSAPI_DATA_LEN_ERROR when that does not fit 16 bits.
uint32_t endFrame(ProtocalParam *param, commutil::SecureBytes &frame) {
    // Precondition: beginFrame succeeded with this same param, so the cast yields a record and the
    // frame holds the header and LEN.
    const size_t h = wbfParam(param)->m_sendHeader.size();
    const size_t body = frame.size() - h - 2;
    // Example: with a 5-byte header and a 17-byte frame, LEN is 10 and is written at offset 5.
    // be16At fails when the body exceeds 0xFFFF.
    if (!ByteWriter(frame.data(), frame.size()).be16At(h, body)) return COSAPI_DATA_LEN_ERROR;
    return COSAPI_OK;
}

// A received frame's body: receive header matched, LEN read and checked
// against the bytes received.
struct FrameBody {
    const unsigned char *data;
    size_t length;
};

uint32_t frameBody(const ProtocalParam_WBFKey &p, const unsigned char *in, size_t inLen, FrameBody &body) {
    const size_t h = p.m_recvHeader.size();
    // The header and LEN must lie within the bytes read before memcmp or be16At touch them.
    if (!CmdProtocal::lengthFits(inLen, 0, h + 2)) return COSAPI_RECEIVE_DATA_INVALID;
    if (std::memcmp(in, p.m_recvHeader.data(), h) != 0) return COSAPI_RECEIVE_DATA_INVALID;
    uint16_t len = 0;
    if (!ByteReader(in, inLen).be16At(h, len)) return COSAPI_RECEIVE_DATA_INVALID;
    // LEN counts the body after LEN, and bytes past it are not read. Example: a 5-byte header with
    // LEN 4 needs at least 11 bytes received.
    if (!CmdProtocal::lengthFits(inLen, h + 2, len)) return COSAPI_RECEIVE_DATA_INVALID;
    body.data = in + h + 2;
    body.length = len;
    return COSAPI_OK;
}

// Parameters of the reply branches that read a header.
uint32_t replyParam(ProtocalParam *param, const ProtocalParam_WBFKey *&p) {
    p = wbfParam(param);
    // Replies need a receive header. An empty one would make the zero-length memcmp match any
    // input, so it is refused.
    if (p == nullptr || p->m_recvHeader.empty()) return COSAPI_ARGUMENTBAD;
    return COSAPI_OK;
}

// ---- wrap branches -------------------------------------------------------------

uint32_t wrapSModule(const CmdCryptParam *crypt, ProtocalParam *param, const CmdSet_SModule &set,
                     commutil::SecureBytes &frame) {
    if (set.m_dataLen != 0 && set.m_data == nullptr) return COSAPI_ARGUMENTBAD;
    // The hint covers the data, the command byte, the packet head, the CRC and one full SM4 block
    // of growth.
    uint32_t rc = beginFrame(param, frame, set.m_dataLen + kPacketHead + kPacketCrc + kSm4Block + 1);
    if (rc != COSAPI_OK) return rc;
    rc = CmdProtocal_WBFKey::appendModulePacket(crypt, &set.m_cmd, 1, set.m_data, set.m_dataLen, frame);
    if (rc != COSAPI_OK) return rc;
    return endFrame(param, frame);
}

uint32_t serializeApdu(const CmdSet_Apdu &set, commutil::SecureBytes &apdu) {
    size_t size = 0;
    // The first call, with a null buffer, yields the size; the second serializes into a buffer of
    // exactly that size.
    uint32_t rc = set.serialize(nullptr, &size);
    if (rc != COSAPI_OK) return rc;
    apdu.resize(size);
    return set.serialize(apdu.data(), &size);
}

uint32_t wrapUartUKeyEx(const CmdCryptParam *crypt, ProtocalParam *param, const CmdSet_Apdu &set,
                        commutil::SecureBytes &frame) {
    commutil::SecureBytes apdu;
    uint32_t rc = serializeApdu(set, apdu);
    if (rc != COSAPI_OK) return rc;
    rc = beginFrame(param, frame, apdu.size() + kPacketHead + kPacketCrc + kSm4Block);
    if (rc != COSAPI_OK) return rc;
    rc = CmdProtocal_WBFKey::appendModulePacket(crypt, apdu.data(), apdu.size(), nullptr, 0, frame);
    if (rc != COSAPI_OK) return rc;
    return endFrame(param, frame);
}

uint32_t wrapApdu(ProtocalParam *param, const CmdSet_Apdu &set, commutil::SecureBytes &frame) {
    size_t size = 0;
    uint32_t rc = set.serialize(nullptr, &size);
    if (rc != COSAPI_OK) return rc;
    // No module packet is built here: the APDU is serialized straight into the frame after LEN and
    // forms the whole body.
    rc = beginFrame(param, frame, size);
    if (rc != COSAPI_OK) return rc;
    const size_t start = frame.size();
    frame.resize(start + size);
    rc = set.serialize(frame.data() + start, &size);
    if (rc != COSAPI_OK) return rc;
    return endFrame(param, frame);
}

uint32_t wrapSModuleBin(ProtocalParam *param, const CmdSet_RawBytes &set, commutil::SecureBytes &frame) {
    // The caller's bytes must hold the 8-byte packet head and at least one body byte.
    if (set.m_data == nullptr || set.m_dataLen <= kPacketHead) return COSAPI_ARGUMENTBAD;
    uint32_t rc = beginFrame(param, frame, set.m_dataLen + kPacketCrc);
    if (rc != COSAPI_OK) return rc;
    append(frame, set.m_data, set.m_dataLen);
    // The CRC covers only what follows the head. Example: 12 bytes get a CRC of bytes 8 to 11
    // appended.
    const uint16_t crc = CmdProtocal_WBFKey::crc16_calc(set.m_data + kPacketHead, set.m_dataLen - kPacketHead);
    appendBe16(frame, crc);
    return endFrame(param, frame);
}

uint32_t wrapBinStream(ProtocalParam *param, const CmdSet_RawBytes &set, commutil::SecureBytes &frame) {
    if (set.m_data == nullptr) return COSAPI_ARGUMENTBAD;
    uint32_t rc = beginFrame(param, frame, set.m_dataLen);
    if (rc != COSAPI_OK) return rc;
    append(frame, set.m_data, set.m_dataLen);
    return endFrame(param, frame);
}

uint32_t wrapPureBinStream(const CmdSet_RawBytes &set, commutil::SecureBytes &frame) {
    if (set.m_data == nullptr) return COSAPI_ARGUMENTBAD;
    // No header or LEN: the frame is the bytes alone. Zero length with non-null data gives an
    // empty frame.
    frame.assign(set.m_data, set.m_data + set.m_dataLen);
    return COSAPI_OK;
}

// ---- unwrap branches -----------------------------------------------------------

uint32_t unwrapSModule(const CmdCryptParam *crypt, const ProtocalParam_WBFKey &p, const unsigned char *in,
                       size_t inLen, CmdSet_SModule &set) {
    FrameBody body;
    uint32_t rc = frameBody(p, in, inLen, body);
    if (rc != COSAPI_OK) return rc;
    // A body of only head and CRC has no room for a status byte, so it is refused before parsing.
    if (body.length <= kPacketHead + kPacketCrc) return COSAPI_RECEIVE_DATA_INVALID;
    ModulePayload payload;
    rc = CmdProtocal_WBFKey::parseModulePacket(crypt, body.data, body.length, payload);
    if (rc != COSAPI_OK) return rc;
    // An enciphered body can decipher to nothing, leaving no status byte.
    if (payload.length == 0) return COSAPI_RECEIVE_DATA_INVALID;
    set.m_status = payload.data[0];
    return set.storeInData(payload.data + 1, payload.length - 1);
}

uint32_t unwrapUartUKeyEx(const CmdCryptParam *crypt, const ProtocalParam_WBFKey &p, const unsigned char *in,
                          size_t inLen, CmdSet_Apdu &set) {
    FrameBody body;
    uint32_t rc = frameBody(p, in, inLen, body);
    if (rc != COSAPI_OK) return rc;
    ModulePayload payload;
    rc = CmdProtocal_WBFKey::parseModulePacket(crypt, body.data, body.length, payload);
    if (rc != COSAPI_OK) return rc;
    // The status word is the last two payload bytes, high byte first, and a payload too short for
    // them fails this read. Example: payload 61 62 90 00 gives m_sw 0x9000 and stores 61 62.
    if (!ByteReader(payload.data, payload.length).be16At(payload.length - 2, set.m_sw))
        return COSAPI_RECEIVE_DATA_INVALID;
    return set.storeInData(payload.data, payload.length - 2);
}

uint32_t unwrapApdu(const ProtocalParam_WBFKey &p, const unsigned char *in, size_t inLen, CmdSet_Apdu &set) {
    if (inLen <= 1) return COSAPI_RECEIVE_DATA_INVALID;
    FrameBody body;
    const uint32_t rc = frameBody(p, in, inLen, body);
    if (rc != COSAPI_OK) return rc;
    // Plain APDU reply: the body is data followed by the two status bytes, read the same way as in
    // unwrapUartUKeyEx.
    if (!ByteReader(body.data, body.length).be16At(body.length - 2, set.m_sw)) return COSAPI_RECEIVE_DATA_INVALID;
    return set.storeInData(body.data, body.length - 2);
}

uint32_t unwrapSModuleBin(const ProtocalParam_WBFKey &p, const unsigned char *in, size_t inLen, CmdSet &set) {
    // h + 13 covers LEN, the 8-byte head, one body byte and the CRC. Shorter input is reported as
    // an argument error, not as invalid data.
    if (inLen < p.m_recvHeader.size() + 13) return COSAPI_ARGUMENTBAD;
    FrameBody body;
    const uint32_t rc = frameBody(p, in, inLen, body);
    if (rc != COSAPI_OK) return rc;
    if (body.length < kPacketHead + kPacketCrc) return COSAPI_RECEIVE_DATA_INVALID;
    const ByteReader packet(body.data, body.length);
    uint16_t n = 0, received = 0;
    // n at offset 6 is the declared body length. The received CRC is taken from the last two bytes
    // of the frame body.
    if (!packet.be16At(6, n) || !packet.be16At(body.length - kPacketCrc, received)) return COSAPI_RECEIVE_DATA_INVALID;
    // n must fit between the head and the CRC. The stored data run from the head up to the CRC, so
    // the set receives the head and the body without the CRC.
    if (!CmdProtocal::lengthFits(body.length - kPacketCrc, kPacketHead, n)) return COSAPI_RECEIVE_DATA_INVALID;
    if (CmdProtocal_WBFKey::crc16_calc(body.data + kPacketHead, n) != received) return COSAPI_RECEIVE_DATA_INVALID;
    return set.storeInData(body.data, body.length - kPacketCrc);
}

uint32_t unwrapBinStream(const ProtocalParam_WBFKey &p, const unsigned char *in, size_t inLen, CmdSet &set) {
    if (inLen <= 1) return COSAPI_RECEIVE_DATA_INVALID;
    FrameBody body;
    const uint32_t rc = frameBody(p, in, inLen, body);
    if (rc != COSAPI_OK) return rc;
    return set.storeInData(body.data, body.length);
}

// The set as the class its name stands for; null when a class borrowed a name.
template <class T>
const T *as(const CmdSet &set) {
    return dynamic_cast<const T *>(&set);
}
template <class T>
T *as(CmdSet &set) {
    return dynamic_cast<T *>(&set);
}

uint32_t wrapDispatch(const CmdCryptParam *crypt, ProtocalParam *param, const CmdSet &set,
                      commutil::SecureBytes &frame) {
    const std::string &name = set.getName();
    // In each branch the name picks the handler and the class cast only permits it. A set that
    // carries the name with another class gives COSAPI_CMDSET_NOT_SUPPORT.
    if (name == "CMDSET_UKEYEX" || name == "CMDSET_UKEYEX2") {
        const auto *apdu = as<CmdSet_Apdu>(set);
        return apdu ? wrapApdu(param, *apdu, frame) : COSAPI_CMDSET_NOT_SUPPORT;
    }
    if (name == "CMDSET_BINSTREAM" || name == "CMDSET_SMODULEBIN" || name == "CMDSET_PUREBINSTREAM" ||
        name == "CMDSET_LOCKMODULEBIN") {
        const auto *raw = as<CmdSet_RawBytes>(set);
        if (raw == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
        if (name == "CMDSET_BINSTREAM") return wrapBinStream(param, *raw, frame);
        if (name == "CMDSET_SMODULEBIN") return wrapSModuleBin(param, *raw, frame);
        if (name == "CMDSET_PUREBINSTREAM") return wrapPureBinStream(*raw, frame);
        // The only name left in this branch is "CMDSET_LOCKMODULEBIN". It takes no frame header,
        // so param is not needed.
        return CmdProtocal_WBFKey::wrapLockModuleBin(*raw, frame);
    }
    if (name == "CMDSET_SMODULE") {
        const auto *module = as<CmdSet_SModule>(set);
        return module ? wrapSModule(crypt, param, *module, frame) : COSAPI_CMDSET_NOT_SUPPORT;
    }
    if (name == "CMDSET_UARTUKEYEX") {
        const auto *apdu = as<CmdSet_Apdu>(set);
        return apdu ? wrapUartUKeyEx(crypt, param, *apdu, frame) : COSAPI_CMDSET_NOT_SUPPORT;
    }
    if (name == "CMDSET_LOCKMODULE") {
        const auto *lock = as<CmdSet_LockModule>(set);
        // A lock package is appended with no frame header or LEN; frame was cleared by wrapFrame,
        // so the package starts at offset 0.
        return lock ? CmdProtocal_WBFKey::appendLockPackage(*lock, frame) : COSAPI_CMDSET_NOT_SUPPORT;
    }
    return COSAPI_CMDSET_NOT_SUPPORT;
}

uint32_t unwrapDispatch(const CmdCryptParam *crypt, ProtocalParam *param, const unsigned char *in, size_t inLen,
                        CmdSet &set) {
    const std::string &name = set.getName();
    const ProtocalParam_WBFKey *p = nullptr;
    // Every branch that parses a frame first needs a receive header from param. The pure, lock
    // binary and lock branches never consult param.
    if (name == "CMDSET_UKEYEX" || name == "CMDSET_UKEYEX2" || name == "CMDSET_UARTUKEYEX") {
        auto *apdu = as<CmdSet_Apdu>(set);
        if (apdu == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
        const uint32_t rc = replyParam(param, p);
        if (rc != COSAPI_OK) return rc;
        return name == "CMDSET_UARTUKEYEX" ? unwrapUartUKeyEx(crypt, *p, in, inLen, *apdu)
                                           : unwrapApdu(*p, in, inLen, *apdu);
    }
    if (name == "CMDSET_SMODULE") {
        auto *module = as<CmdSet_SModule>(set);
        if (module == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
        const uint32_t rc = replyParam(param, p);
        if (rc != COSAPI_OK) return rc;
        return unwrapSModule(crypt, *p, in, inLen, *module);
    }
    if (name == "CMDSET_BINSTREAM" || name == "CMDSET_SMODULEBIN") {
        if (as<CmdSet_RawBytes>(set) == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
        const uint32_t rc = replyParam(param, p);
        if (rc != COSAPI_OK) return rc;
        return name == "CMDSET_BINSTREAM" ? unwrapBinStream(*p, in, inLen, set) : unwrapSModuleBin(*p, in, inLen, set);
    }
    if (name == "CMDSET_PUREBINSTREAM" || name == "CMDSET_LOCKMODULEBIN") {
        if (as<CmdSet_RawBytes>(set) == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
        // A pure byte stream is stored exactly as read, with no header check.
        return name == "CMDSET_PUREBINSTREAM" ? set.storeInData(in, inLen) : CmdProtocal_WBFKey::unwrapLockModuleBin(in, inLen, set);
    }
    if (name == "CMDSET_LOCKMODULE") {
        auto *lock = as<CmdSet_LockModule>(set);
        return lock ? CmdProtocal_WBFKey::parseLockPackage(in, inLen, *lock) : COSAPI_CMDSET_NOT_SUPPORT;
    }
    return COSAPI_CMDSET_NOT_SUPPORT;
}

}  // namespace

ProtocalParam_WBFKey::ProtocalParam_WBFKey()
    : m_sendHeader(std::begin(kFrameHeader), std::end(kFrameHeader)),
      m_recvHeader(std::begin(kFrameHeader), std::end(kFrameHeader)) {}

// Expands kCrcTable into the class's plain array: sixteen entries per R16, sixteen R16 rows, 256
// entries in all.
const uint16_t CmdProtocal_WBFKey::crc16_ccitt_table[256] = {
#define R(i) kCrcTable[i], kCrcTable[i + 1], kCrcTable[i + 2], kCrcTable[i + 3]
#define R16(i) R(i), R(i + 4), R(i + 8), R(i + 12)
    R16(0),   R16(16),  R16(32),  R16(48),  R16(64),  R16(80),  R16(96),  R16(112),
    R16(128), R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240),
#undef R16
#undef R
};

uint16_t CmdProtocal_WBFKey::crc16_calc(const unsigned char *data, size_t length) {
    uint16_t crc = 0;
    // The CRC starts from 0, is reflected and has no final XOR. Each byte indexes the table with
    // the low byte of crc XOR data. Empty input gives 0.
    for (size_t i = 0; i < length; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ crc16_ccitt_table[(crc ^ data[i]) & 0xFF]);
    return crc;
}

// Builds into a SecureBytes and appends to the vector only on success, so out is unchanged after a
// failure.
uint32_t CmdProtocal_WBFKey::appendModulePacket(const CmdCryptParam *crypt, const unsigned char *head,
                                                size_t headLen, const unsigned char *body, size_t bodyLen,
                                                std::vector<unsigned char> &out) {
    commutil::SecureBytes packet;
    const uint32_t rc = appendModulePacket(crypt, head, headLen, body, bodyLen, packet);
    if (rc == COSAPI_OK) out.insert(out.end(), packet.begin(), packet.end());
    return rc;
}

uint32_t CmdProtocal_WBFKey::appendModulePacket(const CmdCryptParam *crypt, const unsigned char *head,
                                                size_t headLen, const unsigned char *body, size_t bodyLen,
                                                commutil::SecureBytes &out) {
    if ((headLen != 0 && head == nullptr) || (bodyLen != 0 && body == nullptr)) return COSAPI_ARGUMENTBAD;
    const size_t plainLen = headLen + bodyLen;
    // plainLen < headLen catches wrap-around of the sum. More than 0xFFFF plain bytes could not be
    // announced in n.
    if (plainLen < headLen || plainLen > kMaxField) return COSAPI_DATA_LEN_ERROR;

    const size_t start = out.size();
    // The flag byte at offset 5 stays 00 for a plain body. n at offsets 6 and 7 is filled in after
    // the body is known.
    const unsigned char packetHead[kPacketHead] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
    append(out, packetHead, kPacketHead);

    if (crypt == nullptr) {
        append(out, head, headLen);
        append(out, body, bodyLen);
    } else {
        commutil::SecureBytes plain(plainLen);
        if (headLen != 0) std::memcpy(plain.data(), head, headLen);
        if (bodyLen != 0) std::memcpy(plain.data() + headLen, body, bodyLen);
        // The buffer given to the cipher holds the plaintext plus one 16-byte block. It is shrunk
        // to the real cipher length afterwards.
        out.resize(start + kPacketHead + plainLen + kSm4Block);
        uint64_t cipherLen = 0;
        const uint32_t rc = CommUtil_sm4_cbc(crypt->key(), crypt->iv(), plain.data(), plain.size(),
                                             out.data() + start + kPacketHead, &cipherLen, 1, 1);
        if (rc != 0) {
            // On failure the packet head is removed again, leaving out as it was before the call.
            out.resize(start);
            return COSCommon_CommUtilRetConvert(rc);
        }
        out.resize(start + kPacketHead + cipherLen);
        // Bit 0 of the flag byte marks the body as enciphered; parseModulePacket reads it back
        // from offset 5.
        out[start + 5] = 0x01;
    }

    const size_t n = out.size() - start - kPacketHead;
    // Enciphering can push the body past 0xFFFF even when the plaintext fitted, hence this second
    // check.
    if (n > kMaxField) {
        out.resize(start);
        return COSAPI_DATA_LEN_ERROR;
    }
    ByteWriter(out.data() + start, kPacketHead).be16At(6, n);
    // The CRC covers the body only, not the head, and is appended high byte first. Example: a
    // plain body 05 gives n 1, so the packet is EF 01 FF FF 00 00 00 01 05, then the CRC of 05.
    appendBe16(out, crc16_calc(out.data() + start + kPacketHead, n));
    return COSAPI_OK;
}

uint32_t CmdProtocal_WBFKey::parseModulePacket(const CmdCryptParam *crypt, const unsigned char *packet,
                                               size_t packetLen, ModulePayload &payload) {
    if (packet == nullptr) return COSAPI_ARGUMENTBAD;
    if (!lengthFits(packetLen, 0, kPacketHead + kPacketCrc)) return COSAPI_RECEIVE_DATA_INVALID;
    const ByteReader fields(packet, packetLen);
    uint16_t n = 0, received = 0;
    if (!fields.be16At(6, n)) return COSAPI_RECEIVE_DATA_INVALID;
    // n must leave room for the body and the CRC within packetLen. Bytes after the CRC, such as
    // filler, are ignored.
    if (!lengthFits(packetLen - kPacketCrc, kPacketHead, n)) return COSAPI_RECEIVE_DATA_INVALID;
    if (!fields.be16At(kPacketHead + n, received)) return COSAPI_RECEIVE_DATA_INVALID;
    const unsigned char *data = packet + kPacketHead;
    if (crc16_calc(data, n) != received) return COSAPI_RECEIVE_DATA_INVALID;

    const bool enciphered = (packet[5] & 0x01) != 0;
    // Enciphered replies need a key to decipher them; without one this is an argument error.
    if (enciphered && crypt == nullptr) return COSAPI_ARGUMENTBAD;
    // A keyed channel takes no plain answers but one: a module that could not
    // decipher the request answers its failure status alone, in plain.
    if (!enciphered && crypt != nullptr && !(n == 1 && RecvParser_SModule::isFailureStatus(data[0])))
        return COSAPI_RECEIVE_DATA_INVALID;

    if (!enciphered) {
        payload.data = data;
        payload.length = n;
        return COSAPI_OK;
    }
    // An enciphered body of no bytes has nothing to decipher.
    if (n == 0) return COSAPI_RECEIVE_DATA_INVALID;
    payload.plain.resize(n + kSm4Block);
    uint64_t plainLen = 0;
    // payload.data points into packet for a plain body and into payload.plain for a deciphered
    // one. The packet, or payload itself, must therefore outlive any use of data.
    const uint32_t rc = CommUtil_sm4_cbc(crypt->key(), crypt->iv(), data, n, payload.plain.data(), &plainLen, 1, 0);
    if (rc != 0) return COSCommon_CommUtilRetConvert(rc);
    payload.plain.resize(plainLen);
    payload.data = payload.plain.data();
    payload.length = payload.plain.size();
    return COSAPI_OK;
}

uint32_t CmdProtocal_WBFKey::wrapLockModuleBin(const CmdSet_RawBytes &set, commutil::SecureBytes &frame) {
    // More than 8 bytes means EF 01, the address, the identifier, L and at least one content byte.
    // The checksum runs from offset 6, the identifier, to the end. Example: 10 bytes sum bytes 6
    // to 9.
    if (set.m_data == nullptr || set.m_dataLen <= 8) return COSAPI_ARGUMENTBAD;
    frame.reserve(set.m_dataLen + 2);
    frame.assign(set.m_data, set.m_data + set.m_dataLen);
    appendBe16(frame, lockChecksum(set.m_data + 6, set.m_dataLen - 6));
    return COSAPI_OK;
}

uint32_t CmdProtocal_WBFKey::unwrapLockModuleBin(const unsigned char *in, size_t inLen, CmdSet &set) {
    // 11 bytes is the 9-byte head plus the checksum. The checksum is read from the last two bytes
    // received, and bytes 6 to inLen - 3 are summed against it.
    if (inLen < 11) return COSAPI_ARGUMENTBAD;
    const ByteReader package(in, inLen);
    uint16_t length = 0, checksum = 0;
    if (!package.be16At(7, length) || !package.be16At(inLen - 2, checksum)) return COSAPI_RECEIVE_DATA_INVALID;
    // L must fit after the head. The stored package is all bytes received without the checksum.
    if (!lengthFits(inLen, kLockHead, length)) return COSAPI_RECEIVE_DATA_INVALID;
    if (lockChecksum(in + 6, inLen - 8) != checksum) return COSAPI_RECEIVE_DATA_INVALID;
    return set.storeInData(in, inLen - 2);
}

uint16_t CmdProtocal_WBFKey::lockChecksum(const unsigned char *data, size_t length) {
    uint32_t sum = 0;
    // The sum is truncated to 16 bits on return. Example: bytes 01 00 03 sum to 0x0004.
    for (size_t i = 0; i < length; ++i) sum += data[i];
    return static_cast<uint16_t>(sum);
}

uint32_t CmdProtocal_WBFKey::appendLockPackage(const CmdSet_LockModule &set, commutil::SecureBytes &out) {
    unsigned char identifier;
    bool withCmd;
    switch (set.m_packageType) {
        // Command and acknowledge packages put the command byte first in the content; data and end
        // packages carry data alone.
        case CmdSet_LockModule::PACKAGE_TYPE_COMMAND: identifier = 0x01; withCmd = true; break;
        case CmdSet_LockModule::PACKAGE_TYPE_DATA: identifier = 0x02; withCmd = false; break;
        case CmdSet_LockModule::PACKAGE_TYPE_END: identifier = 0x08; withCmd = false; break;
        case CmdSet_LockModule::PACKAGE_TYPE_ACK: identifier = 0x07; withCmd = true; break;
        default: return COSAPI_NOT_SUPPORTED;
    }
    const size_t content = set.m_ownedData.size() + (withCmd ? 1 : 0);
    // L = content + 2 must still fit in 16 bits.
    if (content > kMaxField - 2) return COSAPI_DATA_LEN_ERROR;

    const size_t start = out.size();
    out.reserve(start + kLockHead + content + 2);
    out.push_back(0xEF);
    out.push_back(0x01);
    append(out, set.m_address, sizeof(set.m_address));
    out.push_back(identifier);
    appendBe16(out, static_cast<uint16_t>(content + 2));
    if (withCmd) out.push_back(set.m_cmd);
    append(out, set.m_ownedData.data(), set.m_ownedData.size());
    // The checksum covers the identifier, L and the content, from offset 6 of this package to its
    // end. Example: identifier 01, L 00 03 and command 20 give 0x0024.
    appendBe16(out, lockChecksum(out.data() + start + 6, out.size() - start - 6));
    return COSAPI_OK;
}

uint32_t CmdProtocal_WBFKey::parseLockPackage(const unsigned char *in, size_t inLen, CmdSet_LockModule &set) {
    if (in == nullptr) return COSAPI_ARGUMENTBAD;
    // At least 11 bytes are needed: the 9-byte head and the checksum, with empty content.
    if (inLen <= 10) return COSAPI_RECEIVE_DATA_INVALID;
    if (in[0] != 0xEF || in[1] != 0x01) return COSAPI_RECEIVE_DATA_INVALID;
    const ByteReader package(in, inLen);
    uint16_t l = 0, checksum = 0;
    if (!package.be16At(7, l)) return COSAPI_RECEIVE_DATA_INVALID;
    // L covers the content and the checksum that follows it.
    if (l < 2 || !lengthFits(inLen, kLockHead, l)) return COSAPI_RECEIVE_DATA_INVALID;
    const size_t contentLen = l - 2;
    const unsigned char *content = in + kLockHead;
    if (!package.be16At(kLockHead + contentLen, checksum)) return COSAPI_RECEIVE_DATA_INVALID;
    // 3 + contentLen spans the identifier and both L bytes, then the content.
    if (lockChecksum(in + 6, 3 + contentLen) != checksum) return COSAPI_RECEIVE_DATA_INVALID;

    const unsigned char *address = in + 2;
    switch (in[6]) {
        case 0x01:
        case 0x07:
            // Command and acknowledge packages need at least the command byte; the rest becomes
            // their data.
            if (contentLen == 0) return COSAPI_RECEIVE_DATA_INVALID;
            return set.compose_package(
                in[6] == 0x01 ? CmdSet_LockModule::PACKAGE_TYPE_COMMAND : CmdSet_LockModule::PACKAGE_TYPE_ACK,
                address, content[0], content + 1, contentLen - 1);
        case 0x02:
        case 0x08:
            return set.compose_package(
                in[6] == 0x02 ? CmdSet_LockModule::PACKAGE_TYPE_DATA : CmdSet_LockModule::PACKAGE_TYPE_END, address,
                0, content, contentLen);
        default:
            return COSAPI_RECEIVE_DATA_INVALID;
    }
}

uint32_t CmdProtocal_WBFKey::wrapFrame(const CmdCryptParam *crypt, ProtocalParam *param, const CmdSet *set,
                                       commutil::SecureBytes &frame) {
    if (set == nullptr) return COSAPI_ARGUMENTBAD;
    // The frame is cleared first, so the lock and pure binary branches, which append without a
    // header, start at offset 0.
    frame.clear();
    return wrapDispatch(crypt, param, *set, frame);
}

uint32_t CmdProtocal_WBFKey::wrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const CmdSet *set,
                                     unsigned char *out, size_t *outLen) {
    if (set == nullptr || outLen == nullptr) return COSAPI_ARGUMENTBAD;
    commutil::SecureBytes frame;
    const uint32_t rc = wrapFrame(crypt, param, set, frame);
    if (rc != COSAPI_OK) return rc;
    // A null out only asks for the size: outLen gets the frame length and nothing is copied.
    if (out == nullptr) {
        *outLen = frame.size();
        return COSAPI_OK;
    }
    if (*outLen < frame.size()) return COSAPI_BUFFER_TOO_SMALL;
    // The frame can be empty, for example a pure byte stream of no bytes, so memcpy is skipped
    // then.
    if (!frame.empty()) std::memcpy(out, frame.data(), frame.size());
    *outLen = frame.size();
    return COSAPI_OK;
}

uint32_t CmdProtocal_WBFKey::unwrapCmd(const CmdCryptParam *crypt, ProtocalParam *param, const unsigned char *in,
                                       size_t inLen, CmdSet *set) {
    if (set == nullptr || in == nullptr) return COSAPI_ARGUMENTBAD;
    // The name picks the branch; each branch checks the set's class and, where it needs one, the
    // receive header.
    return unwrapDispatch(crypt, param, in, inLen, *set);
}
