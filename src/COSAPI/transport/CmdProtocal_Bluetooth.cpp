/*
 * Frames commands for devices that answer within the writing call. wrapDispatch turns the set into
 * bytes by its name: byte streams and raw module packets through their helpers, and command
 * modules into WBF-style module packets, enciphered when a key is given. SerialIo::deliverFrame
 * then hands the bytes out under the wrapCmd length convention. Unwrapping stores byte streams
 * whole, checks raw module replies against their declared length and CRC, and refuses every
 * command-module reply.
 */
#include "COSAPI/transport/CmdProtocal_Bluetooth.h"

#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "COSAPI/transport/RawModulePacket.h"
#include "COSAPI/transport/SerialIo.h"

namespace {

// A raw packet reply holds at least the head, one body byte and the CRC.
constexpr size_t kShortestRawReply = rawpacket::kHead + 1 + rawpacket::kCrc;

uint32_t wrapDispatch(const CmdCryptParam *key, const CmdSet &set, commutil::SecureBytes &out) {
    const std::string &name = set.getName();
    if (name == "CMDSET_BINSTREAM") return SerialIo::wrapByteStream(set, out);
    if (name == "CMDSET_SMODULEBIN") return rawpacket::append(set, out);
    if (name == "CMDSET_SMODULE") {
        // The cast guards against a set whose name does not match its type.
        const auto *module = dynamic_cast<const CmdSet_SModule *>(&set);
        if (module == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
        if (module->m_dataLen != 0 && module->m_data == nullptr) return COSAPI_ARGUMENTBAD;
        // The command byte is passed as a one-byte command array; key is used only when non-null.
        return CmdProtocal_WBFKey::appendModulePacket(key, &module->m_cmd, 1, module->m_data, module->m_dataLen,
                                                      out);
    }
    return COSAPI_CMDSET_NOT_SUPPORT;
}

uint32_t unwrapModuleBin(const unsigned char *in, size_t inLen, CmdSet &set) {
    if (dynamic_cast<CmdSet_RawBytes *>(&set) == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
    // A reply shorter than the head, one body byte and the CRC is refused before rawpacket::check
    // reads it.
    if (inLen < kShortestRawReply) return COSAPI_ARGUMENTBAD;
    size_t packetLen = 0;
    const uint32_t rc = rawpacket::check(in, inLen, &packetLen);
    if (rc != COSAPI_OK) return rc;
    // The device answers with the packet alone: its CRC ends the reply.
    if (packetLen + rawpacket::kCrc != inLen) return COSAPI_RECEIVE_DATA_INVALID;
    return set.storeInData(in, packetLen);
}

}  // namespace

uint32_t CmdProtocal_Bluetooth::wrapCmd(const CmdCryptParam *key, ProtocalParam *, const CmdSet *set,
                                        unsigned char *out, size_t *outLen) {
    if (set == nullptr || outLen == nullptr) return COSAPI_ARGUMENTBAD;
    commutil::SecureBytes frame;
    const uint32_t rc = wrapDispatch(key, *set, frame);
    if (rc != COSAPI_OK) return rc;
    return SerialIo::deliverFrame(frame, out, outLen);
}

uint32_t CmdProtocal_Bluetooth::unwrapCmd(const CmdCryptParam *, ProtocalParam *, const unsigned char *in,
                                          size_t inLen, CmdSet *set) {
    if (in == nullptr || set == nullptr) return COSAPI_ARGUMENTBAD;
    const std::string &name = set->getName();
    // Every received byte is stored, with no checks.
    if (name == "CMDSET_BINSTREAM") return set->storeInData(in, inLen);
    if (name == "CMDSET_SMODULEBIN") return unwrapModuleBin(in, inLen, *set);
    if (name == "CMDSET_SMODULE") return COSAPI_RECEIVE_DATA_INVALID;
    return COSAPI_CMDSET_NOT_SUPPORT;
}
