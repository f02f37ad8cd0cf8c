/*
 * Converts command sets to and from the HID keys' bodies, choosing the layout by the set's name.
 * APDUs serialise themselves, reader commands get a five-byte header with class 0x80, module
 * commands go through CmdProtocal_WBFKey's packet helpers, and the raw module bin sets carry
 * ready-made packets with a CRC added or checked. wrapCmd builds the body through wrapDispatch and
 * hands it to SerialIo::deliverFrame. unwrapCmd passes the reply to unwrapDispatch, which takes
 * off status words or module status bytes before storing the data. Only CMDSET_SMODULE sets pass
 * the crypt record on.
 */
#include "COSAPI/transport/CmdProtocal_HIDKey.h"

#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommBytes.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/SerialIo.h"

namespace {

// The 16-bit n at offset 6 counts the packet bytes after the head that the CRC covers.
constexpr size_t kPacketHead = 8;  // EF 01 FF FF 00 flag n(2)
// Bytes of the CRC-16 that follows the packet, high byte first.
constexpr size_t kPacketCrc = 2;
// Largest data length a one-byte Lc can state.
constexpr size_t kShortLength = 0xFF;

using commutil::ByteReader;

// Checked casts: they give null when the set's dynamic type does not match its name.
template <class T>
const T *as(const CmdSet &set) {
    return dynamic_cast<const T *>(&set);
}
template <class T>
T *as(CmdSet &set) {
    return dynamic_cast<T *>(&set);
}

// ---- wrap ----------------------------------------------------------------------

uint32_t wrapApdu(const CmdSet_Apdu &set, commutil::SecureBytes &body) {
    // Data announced by Lc must be there; serialize would send zeros in its place.
    if ((set.m_case == 3 || set.m_case == 4) && set.m_dataLen != 0 && set.m_data == nullptr)
        return COSAPI_ARGUMENTBAD;
    // Two-pass serialise: the size first, then into a body of that size.
    size_t size = 0;
    uint32_t rc = set.serialize(nullptr, &size);
    if (rc != COSAPI_OK) return rc;
    body.resize(size);
    return set.serialize(body.data(), &size);
}

uint32_t wrapReader(const CmdSet_Reader &set, commutil::SecureBytes &body) {
    if (set.m_dataLen != 0 && set.m_data == nullptr) return COSAPI_ARGUMENTBAD;
    // Lc is one byte: longer data would leave the device reading a wrong length.
    if (set.m_dataLen > kShortLength) return COSAPI_DATA_LEN_ERROR;
    // Class byte 0x80, then INS, P1, P2 and the data length as Lc: 3 data bytes give 80 ins p1 p2
    // 03.
    const unsigned char head[] = {0x80, set.m_ins, set.m_p1, set.m_p2, static_cast<unsigned char>(set.m_dataLen)};
    body.assign(head, sizeof head);
    body.append(set.m_data, set.m_dataLen);
    return COSAPI_OK;
}

uint32_t wrapSModuleBin(const CmdSet_RawBytes &set, commutil::SecureBytes &body) {
    // The set must already hold the full 8-byte head plus at least one byte for the CRC to cover.
    if (set.m_data == nullptr || set.m_dataLen <= kPacketHead) return COSAPI_ARGUMENTBAD;
    body.reserve(set.m_dataLen + kPacketCrc);
    body.assign(set.m_data, set.m_data + set.m_dataLen);
    // The CRC covers everything after the head and is appended high byte first: a 12-byte packet
    // gets a CRC over its last 4 bytes.
    commutil::appendBe16(body, CmdProtocal_HIDKey::crc16_calc(set.m_data + kPacketHead, set.m_dataLen - kPacketHead));
    return COSAPI_OK;
}

uint32_t wrapDispatch(const CmdCryptParam *crypt, const CmdSet &set, commutil::SecureBytes &body) {
    const std::string &name = set.getName();
    if (name == "CMDSET_UKEY" || name == "CMDSET_UKEYEX" || name == "CMDSET_UKEYEX_LITTLEENDIAN") {
        const auto *apdu = as<CmdSet_Apdu>(set);
        return apdu ? wrapApdu(*apdu, body) : COSAPI_CMDSET_NOT_SUPPORT;
    }
    if (name == "CMDSET_SMODULE") {
        const auto *module = as<CmdSet_SModule>(set);
        if (module == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
        if (module->m_dataLen != 0 && module->m_data == nullptr) return COSAPI_ARGUMENTBAD;
        // The module command byte goes in as a one-byte command field ahead of the data.
        return CmdProtocal_WBFKey::appendModulePacket(crypt, &module->m_cmd, 1, module->m_data, module->m_dataLen,
                                                      body);
    }
    if (name == "CMDSET_READER") {
        const auto *reader = as<CmdSet_Reader>(set);
        return reader ? wrapReader(*reader, body) : COSAPI_CMDSET_NOT_SUPPORT;
    }
    if (name == "CMDSET_BINSTREAM") return SerialIo::wrapByteStream(set, body);
    if (name == "CMDSET_SMODULEBIN" || name == "CMDSET_LOCKMODULEBIN") {
        const auto *raw = as<CmdSet_RawBytes>(set);
        if (raw == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
        return name == "CMDSET_SMODULEBIN" ? wrapSModuleBin(*raw, body)
                                           : CmdProtocal_WBFKey::wrapLockModuleBin(*raw, body);
    }
    return COSAPI_CMDSET_NOT_SUPPORT;
}

// ---- unwrap ----------------------------------------------------------------------

// Data, then the status word (high byte first).
uint32_t unwrapStatusWord(const unsigned char *in, size_t inLen, CmdSet &set, uint16_t &sw) {
    if (!ByteReader(in, inLen).be16At(inLen - 2, sw)) return COSAPI_RECEIVE_DATA_INVALID;
    return set.storeInData(in, inLen - 2);
}

uint32_t unwrapSModule(const CmdCryptParam *crypt, const unsigned char *in, size_t inLen, CmdSet_SModule &set) {
    // The packet must be longer than its head and CRC together, so the payload can hold a byte.
    if (inLen <= kPacketHead + kPacketCrc) return COSAPI_RECEIVE_DATA_INVALID;
    ModulePayload payload;
    const uint32_t rc = CmdProtocal_WBFKey::parseModulePacket(crypt, in, inLen, payload);
    if (rc != COSAPI_OK) return rc;
    // An empty payload has no status byte to give.
    if (payload.length == 0) return COSAPI_RECEIVE_DATA_INVALID;
    // The first payload byte is the module status and the rest is data: payload 00 AA BB gives
    // status 0 and data AA BB.
    set.m_status = payload.data[0];
    return set.storeInData(payload.data + 1, payload.length - 1);
}

uint32_t unwrapSModuleBin(const unsigned char *in, size_t inLen, CmdSet &set) {
    // A reply shorter than head, CRC and one byte is refused as an argument error, not as invalid
    // data.
    if (inLen < kPacketHead + kPacketCrc + 1) return COSAPI_ARGUMENTBAD;
    const ByteReader packet(in, inLen);
    uint16_t n = 0, crc = 0;
    // n is read from the end of the head and the CRC from the last two bytes.
    if (!packet.be16At(6, n) || !packet.be16At(inLen - kPacketCrc, crc)) return COSAPI_RECEIVE_DATA_INVALID;
    // With n 0 nothing is checked, and the whole reply, CRC bytes included, is stored.
    if (n == 0) return set.storeInData(in, inLen);
    // The n bytes must fit between the head and the CRC.
    if (!CmdProtocal::lengthFits(inLen - kPacketCrc, kPacketHead, n)) return COSAPI_RECEIVE_DATA_INVALID;
    // The CRC covers only the n bytes after the head, even when more bytes sit before the CRC.
    if (CmdProtocal_HIDKey::crc16_calc(in + kPacketHead, n) != crc) return COSAPI_RECEIVE_DATA_INVALID;
    // Stored with the head but without the CRC.
    return set.storeInData(in, inLen - kPacketCrc);
}

uint32_t unwrapDispatch(const CmdCryptParam *crypt, const unsigned char *in, size_t inLen, CmdSet &set) {
    const std::string &name = set.getName();
    if (name == "CMDSET_UKEY" || name == "CMDSET_UKEYEX" || name == "CMDSET_UKEYEX_LITTLEENDIAN") {
        auto *apdu = as<CmdSet_Apdu>(set);
        return apdu ? unwrapStatusWord(in, inLen, set, apdu->m_sw) : COSAPI_CMDSET_NOT_SUPPORT;
    }
    if (name == "CMDSET_READER") {
        auto *reader = as<CmdSet_Reader>(set);
        return reader ? unwrapStatusWord(in, inLen, set, reader->m_sw) : COSAPI_CMDSET_NOT_SUPPORT;
    }
    if (name == "CMDSET_SMODULE") {
        auto *module = as<CmdSet_SModule>(set);
        return module ? unwrapSModule(crypt, in, inLen, *module) : COSAPI_CMDSET_NOT_SUPPORT;
    }
    if (name == "CMDSET_BINSTREAM" || name == "CMDSET_SMODULEBIN" || name == "CMDSET_LOCKMODULEBIN") {
        if (as<CmdSet_RawBytes>(set) == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
        // Byte streams and lock-module bins keep every reply byte.
        return name == "CMDSET_SMODULEBIN" ? unwrapSModuleBin(in, inLen, set) : set.storeInData(in, inLen);
    }
    return COSAPI_CMDSET_NOT_SUPPORT;
}

}  // namespace

uint32_t CmdProtocal_HIDKey::wrapCmd(const CmdCryptParam *crypt, ProtocalParam *, const CmdSet *set,
                                     unsigned char *out, size_t *outLen) {
    if (set == nullptr || outLen == nullptr) return COSAPI_ARGUMENTBAD;
    commutil::SecureBytes body;
    const uint32_t rc = wrapDispatch(crypt, *set, body);
    if (rc != COSAPI_OK) return rc;
    return SerialIo::deliverFrame(body, out, outLen);
}

uint32_t CmdProtocal_HIDKey::unwrapCmd(const CmdCryptParam *crypt, ProtocalParam *, const unsigned char *in,
                                       size_t inLen, CmdSet *set) {
    // A null in is accepted together with inLen 0, so an empty reply still reaches the dispatch.
    if (set == nullptr || (in == nullptr && inLen != 0)) return COSAPI_ARGUMENTBAD;
    return unwrapDispatch(crypt, in, inLen, *set);
}
