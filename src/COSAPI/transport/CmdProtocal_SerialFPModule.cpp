/*
 * Packs sets into module packets for a serial line and unpacks the replies; the protocol parameter
 * is never read. wrapDispatch picks the framing by set name and builds the packet in a
 * SecureBytes, which wrapCmd hands to SerialIo::deliverFrame. unwrapDispatch picks the parser by
 * the same names. CmdProtocal_WBFKey builds and parses the packets and handles the key for the
 * enciphered set kinds. Each packet reply is checked for a declared length matching the bytes read
 * before it is parsed. The sync constant and its two checks let a reader find the start of a
 * packet.
 */
#include "COSAPI/transport/CmdProtocal_SerialFPModule.h"

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommBytes.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/SerialIo.h"

namespace {

// The big-endian length L sits at offset 6, and the body starts at offset 8.
constexpr size_t kPacketHead = 8;  // sync, 00, flag, L
constexpr size_t kPacketCrc = 2;

using commutil::ByteReader;

// The APDU is serialized in two passes, a size query and then the write. It is passed as the
// packet's only body part.
template <class ApduSet>
uint32_t wrapApdu(const CmdCryptParam *key, const ApduSet &set, commutil::SecureBytes &packet) {
    size_t size = 0;
    uint32_t rc = set.serialize(nullptr, &size);
    if (rc != COSAPI_OK) return rc;
    commutil::SecureBytes apdu(size);
    rc = set.serialize(apdu.data(), &size);
    if (rc != COSAPI_OK) return rc;
    return CmdProtocal_WBFKey::appendModulePacket(key, apdu.data(), size, nullptr, 0, packet);
}

uint32_t wrapDispatch(const CmdCryptParam *key, const CmdSet &set, commutil::SecureBytes &packet) {
    const std::string &name = set.getName();
    if (name == "CMDSET_SMODULE") {
        const auto *module = dynamic_cast<const CmdSet_SModule *>(&set);
        if (module == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
        if (module->m_dataLen != 0 && module->m_data == nullptr) return COSAPI_ARGUMENTBAD;
        // The command byte and the data go as two parts of one body, in that order.
        return CmdProtocal_WBFKey::appendModulePacket(key, &module->m_cmd, 1, module->m_data, module->m_dataLen,
                                                      packet);
    }
    if (name == "CMDSET_UKEYEX") {
        const auto *apdu = dynamic_cast<const CmdSet_Apdu *>(&set);
        return apdu ? wrapApdu(key, *apdu, packet) : COSAPI_CMDSET_NOT_SUPPORT;
    }
    if (name == "CMDSET_UKEYBIN") {
        const auto *apdu = dynamic_cast<const CmdSet_UKeyBin *>(&set);
        return apdu ? wrapApdu(key, *apdu, packet) : COSAPI_CMDSET_NOT_SUPPORT;
    }
    if (name == "CMDSET_SMODULEBIN") {
        const auto *raw = dynamic_cast<const CmdSet_RawBytes *>(&set);
        if (raw == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
        // Example: a 12-byte caller packet gets the CRC of its bytes 8-11 appended high byte
        // first, so 14 bytes go out. The caller's own length field is not checked here.
        if (raw->m_data == nullptr || raw->m_dataLen <= kPacketHead) return COSAPI_ARGUMENTBAD;
        packet.assign(raw->m_data, raw->m_data + raw->m_dataLen);
        commutil::appendBe16(packet,
                             CmdProtocal_WBFKey::crc16_calc(raw->m_data + kPacketHead, raw->m_dataLen - kPacketHead));
        return COSAPI_OK;
    }
    if (name == "CMDSET_BINSTREAM") return SerialIo::wrapByteStream(set, packet);
    return COSAPI_CMDSET_NOT_SUPPORT;
}

// The packet's declared length must account for every byte read.
bool declaredLengthMatches(const unsigned char *in, size_t inLen) {
    // Example: inLen 15 requires a declared L of 5. A read of fewer than eight bytes fails at
    // be16At, and inLen of at least 10 is checked before the subtraction.
    uint16_t declared = 0;
    return ByteReader(in, inLen).be16At(6, declared) && inLen >= kPacketHead + kPacketCrc &&
           declared == inLen - kPacketHead - kPacketCrc;
}

uint32_t unwrapModule(const CmdCryptParam *key, const unsigned char *in, size_t inLen, CmdSet_SModule &set) {
    // At least one body byte is required, so inLen must exceed 10.
    if (inLen <= kPacketHead + kPacketCrc || !declaredLengthMatches(in, inLen)) return COSAPI_RECEIVE_DATA_INVALID;
    ModulePayload payload;
    const uint32_t rc = CmdProtocal_WBFKey::parseModulePacket(key, in, inLen, payload);
    if (rc != COSAPI_OK) return rc;
    // A deciphered body can be empty (padding alone): no status byte to give.
    if (payload.length == 0) return COSAPI_RECEIVE_DATA_INVALID;
    // The first payload byte is the status; the rest is data.
    set.m_status = payload.data[0];
    return set.storeInData(payload.data + 1, payload.length - 1);
}

// UKeyEx (status word split off into sw) and UKeyBin (sw null: all of the body).
uint32_t unwrapApdu(const CmdCryptParam *key, const unsigned char *in, size_t inLen, CmdSet &set, uint16_t *sw) {
    // inLen of at least 12 means the body declares two or more bytes, room for a status word.
    if (inLen <= kPacketHead + kPacketCrc + 1 || !declaredLengthMatches(in, inLen))
        return COSAPI_RECEIVE_DATA_INVALID;
    ModulePayload payload;
    const uint32_t rc = CmdProtocal_WBFKey::parseModulePacket(key, in, inLen, payload);
    if (rc != COSAPI_OK) return rc;
    // The deciphered payload can be shorter than the declared body, so its size is checked again.
    if (payload.length < 2) return COSAPI_RECEIVE_DATA_INVALID;
    // A null sw is the "CMDSET_UKEYBIN" case: the whole payload is stored, status bytes included.
    if (sw == nullptr) return set.storeInData(payload.data, payload.length);
    // The last two payload bytes, high byte first, become the status word.
    if (!ByteReader(payload.data, payload.length).be16At(payload.length - 2, *sw)) return COSAPI_RECEIVE_DATA_INVALID;
    return set.storeInData(payload.data, payload.length - 2);
}

uint32_t unwrapModuleBin(const unsigned char *in, size_t inLen, CmdSet &set) {
    // Too short a reply returns COSAPI_ARGUMENTBAD here, not COSAPI_RECEIVE_DATA_INVALID.
    if (inLen < kPacketHead + kPacketCrc + 1) return COSAPI_ARGUMENTBAD;
    if (!declaredLengthMatches(in, inLen)) return COSAPI_RECEIVE_DATA_INVALID;
    const size_t n = inLen - kPacketHead - kPacketCrc;
    uint16_t crc = 0;
    if (!ByteReader(in, inLen).be16At(inLen - kPacketCrc, crc)) return COSAPI_RECEIVE_DATA_INVALID;
    // The CRC covers the body from offset 8, not the head. Example: inLen 14 gives a 4-byte body,
    // with the CRC in bytes 12-13.
    if (CmdProtocal_WBFKey::crc16_calc(in + kPacketHead, n) != crc) return COSAPI_RECEIVE_DATA_INVALID;
    // The stored packet keeps its eight-byte head and drops only the CRC.
    return set.storeInData(in, inLen - kPacketCrc);
}

uint32_t unwrapDispatch(const CmdCryptParam *key, const unsigned char *in, size_t inLen, CmdSet &set) {
    const std::string &name = set.getName();
    if (name == "CMDSET_SMODULE") {
        auto *module = dynamic_cast<CmdSet_SModule *>(&set);
        return module ? unwrapModule(key, in, inLen, *module) : COSAPI_CMDSET_NOT_SUPPORT;
    }
    if (name == "CMDSET_UKEYEX") {
        auto *apdu = dynamic_cast<CmdSet_Apdu *>(&set);
        return apdu ? unwrapApdu(key, in, inLen, set, &apdu->m_sw) : COSAPI_CMDSET_NOT_SUPPORT;
    }
    if (name == "CMDSET_UKEYBIN") return unwrapApdu(key, in, inLen, set, nullptr);
    if (name == "CMDSET_SMODULEBIN") return unwrapModuleBin(in, inLen, set);
    // A stream reply is stored as read, unchecked.
    if (name == "CMDSET_BINSTREAM") return set.storeInData(in, inLen);
    return COSAPI_CMDSET_NOT_SUPPORT;
}

}  // namespace

const unsigned char CmdProtocal_SerialFPModule::m_sync[4] = {0xEF, 0x01, 0xFF, 0xFF};

uint32_t CmdProtocal_SerialFPModule::getSyncByteLen(size_t *n) {
    if (n == nullptr) return COSAPI_ARGUMENTBAD;
    *n = sizeof(m_sync);
    return COSAPI_OK;
}

uint32_t CmdProtocal_SerialFPModule::checkSyncBytes(const unsigned char *bytes, size_t n) {
    if (bytes == nullptr) return COSAPI_ARGUMENTBAD;
    if (n < sizeof(m_sync) || std::memcmp(bytes, m_sync, sizeof(m_sync)) != 0) return COSAPI_RECEIVE_DATA_INVALID;
    return COSAPI_OK;
}

// Lets a reader match the sync one byte at a time; a position past 3 never matches.
uint32_t CmdProtocal_SerialFPModule::checkSyncByte(unsigned char b, size_t position) {
    if (position >= sizeof(m_sync) || b != m_sync[position]) return COSAPI_RECEIVE_DATA_INVALID;
    return COSAPI_OK;
}

// The protocol parameter is not read; only the key and the set shape the packet.
uint32_t CmdProtocal_SerialFPModule::wrapCmd(const CmdCryptParam *key, ProtocalParam *, const CmdSet *set,
                                             unsigned char *out, size_t *outLen) {
    if (set == nullptr || outLen == nullptr) return COSAPI_ARGUMENTBAD;
    commutil::SecureBytes packet;
    const uint32_t rc = wrapDispatch(key, *set, packet);
    if (rc != COSAPI_OK) return rc;
    return SerialIo::deliverFrame(packet, out, outLen);
}

uint32_t CmdProtocal_SerialFPModule::unwrapCmd(const CmdCryptParam *key, ProtocalParam *, const unsigned char *in,
                                               size_t inLen, CmdSet *set) {
    if (in == nullptr || set == nullptr) return COSAPI_ARGUMENTBAD;
    return unwrapDispatch(key, in, inLen, *set);
}
