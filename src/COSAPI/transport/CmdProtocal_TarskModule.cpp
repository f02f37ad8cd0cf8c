/*
 * Builds Tarsk module request blocks and parses module replies. wrapCmd reads the write flag from
 * the ProtocalParam_TarskModule record and writes the 17-byte block with appendRequestBlock. For a
 * write it then appends a module packet: CmdProtocal_WBFKey::appendModulePacket builds it from a
 * CmdSet_SModule, or rawpacket::append builds it for raw sets. The request reaches the caller
 * through SerialIo::deliverFrame. unwrapCmd does not read the record and picks the parser by name:
 * parseModulePacket with the key for module replies, rawpacket::check for raw ones.
 */
#include "COSAPI/transport/CmdProtocal_TarskModule.h"

#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "COSAPI/transport/RawModulePacket.h"
#include "COSAPI/transport/SerialIo.h"

namespace {

constexpr unsigned char kRequestTag = 0x10;
constexpr unsigned char kWriteBlock = 0x01;
constexpr unsigned char kReadBlock = 0x02;

// A reply must hold more than the head and the CRC of an empty packet.
constexpr size_t kShortestReply = rawpacket::kHead + rawpacket::kCrc;

// Clearing out first keeps the block at offset 0. The resize zero-fills bytes 3 to 16.
void appendRequestBlock(bool write, commutil::SecureBytes &out) {
    out.clear();
    out.resize(CmdProtocal_TarskModule::kRequestBlockLength);
    out[0] = kRequestTag;
    out[1] = 0xEF;
    out[2] = write ? kWriteBlock : kReadBlock;
}

uint32_t wrapModule(const CmdCryptParam *key, bool write, const CmdSet &set, commutil::SecureBytes &out) {
    const auto *module = dynamic_cast<const CmdSet_SModule *>(&set);
    if (module == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
    // The data check runs before the direction is looked at, so a malformed set fails even for a
    // read block.
    if (module->m_dataLen != 0 && module->m_data == nullptr) return COSAPI_ARGUMENTBAD;
    appendRequestBlock(write, out);
    // A read request is the block alone; the set's command and data are not sent.
    if (!write) return COSAPI_OK;
    return CmdProtocal_WBFKey::appendModulePacket(key, &module->m_cmd, 1, module->m_data, module->m_dataLen, out);
}

uint32_t wrapModuleBin(bool write, const CmdSet &set, commutil::SecureBytes &out) {
    const auto *raw = dynamic_cast<const CmdSet_RawBytes *>(&set);
    if (raw == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
    if (raw->m_dataLen != 0 && raw->m_data == nullptr) return COSAPI_ARGUMENTBAD;
    appendRequestBlock(write, out);
    if (!write) return COSAPI_OK;
    return rawpacket::append(set, out);
}

uint32_t unwrapModule(const CmdCryptParam *key, const unsigned char *in, size_t inLen, CmdSet &set) {
    auto *module = dynamic_cast<CmdSet_SModule *>(&set);
    if (module == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
    // A reply of exactly head plus CRC has an empty body, so it is refused before parsing.
    if (inLen <= kShortestReply) return COSAPI_RECEIVE_DATA_INVALID;
    // Checks the declared length against the bytes read before the CRC and
    // the cipher touch the body; the filler behind the packet is left alone.
    ModulePayload payload;
    const uint32_t rc = CmdProtocal_WBFKey::parseModulePacket(key, in, inLen, payload);
    if (rc != COSAPI_OK) return rc;
    // A deciphered body can be empty (padding alone): no status byte to give.
    if (payload.length == 0) return COSAPI_RECEIVE_DATA_INVALID;
    // The first plain byte is the status. Example: a payload 00 AA BB gives m_status 0 and stores
    // AA BB.
    module->m_status = payload.data[0];
    return set.storeInData(payload.data + 1, payload.length - 1);
}

uint32_t unwrapModuleBin(const unsigned char *in, size_t inLen, CmdSet &set) {
    if (dynamic_cast<CmdSet_RawBytes *>(&set) == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
    if (inLen <= kShortestReply) return COSAPI_RECEIVE_DATA_INVALID;
    size_t packetLen = 0;
    // check yields the packet length without its CRC. Only those bytes are stored, so the CRC and
    // any filler after it are dropped.
    const uint32_t rc = rawpacket::check(in, inLen, &packetLen);
    if (rc != COSAPI_OK) return rc;
    return set.storeInData(in, packetLen);
}

}  // namespace

uint32_t CmdProtocal_TarskModule::wrapCmd(const CmdCryptParam *key, ProtocalParam *param, const CmdSet *set,
                                          unsigned char *out, size_t *outLen) {
    const auto *record = dynamic_cast<const ProtocalParam_TarskModule *>(param);
    // The record is required even though only m_write is read. A null param or one of another type
    // gives COSAPI_ARGUMENTBAD.
    if (set == nullptr || outLen == nullptr || record == nullptr) return COSAPI_ARGUMENTBAD;
    commutil::SecureBytes request;
    const std::string &name = set->getName();
    // This starting value stands for any name other than the two carried sets.
    uint32_t rc = COSAPI_CMDSET_NOT_SUPPORT;
    if (name == "CMDSET_SMODULE") rc = wrapModule(key, record->m_write, *set, request);
    else if (name == "CMDSET_SMODULEBIN") rc = wrapModuleBin(record->m_write, *set, request);
    if (rc != COSAPI_OK) return rc;
    return SerialIo::deliverFrame(request, out, outLen);
}

uint32_t CmdProtocal_TarskModule::unwrapCmd(const CmdCryptParam *key, ProtocalParam *, const unsigned char *in,
                                            size_t inLen, CmdSet *set) {
    if (in == nullptr || set == nullptr) return COSAPI_ARGUMENTBAD;
    const std::string &name = set->getName();
    // The name alone picks the parser; each parser then checks the set's class itself.
    if (name == "CMDSET_SMODULE") return unwrapModule(key, in, inLen, *set);
    if (name == "CMDSET_SMODULEBIN") return unwrapModuleBin(in, inLen, *set);
    return COSAPI_CMDSET_NOT_SUPPORT;
}
