/*
 * Frames commands for the CCID token. A byte stream passes through the SerialIo helpers, and an
 * APDU set serialises itself straight into the caller's buffer. A reply is stored whole for byte
 * streams, while for APDUs the status word is split off the end first. The APDU paths need a
 * ProtocalParam_CCIDKey record but never read it.
 */
#include "COSAPI/transport/CmdProtocal_CCIDKey.h"

#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/SerialIo.h"

namespace {

bool isApdu(const std::string &name) { return name == "CMDSET_UKEYEX" || name == "CMDSET_UKEY"; }

// Only the presence of the record is checked; none of its fields is read.
bool hasParam(ProtocalParam *param) { return dynamic_cast<ProtocalParam_CCIDKey *>(param) != nullptr; }

}  // namespace

uint32_t CmdProtocal_CCIDKey::wrapCmd(const CmdCryptParam *, ProtocalParam *param, const CmdSet *set,
                                      unsigned char *out, size_t *outLen) {
    if (set == nullptr || outLen == nullptr) return COSAPI_ARGUMENTBAD;
    const std::string &name = set->getName();
    commutil::SecureBytes command;
    if (name == "CMDSET_BINSTREAM") {
        const uint32_t rc = SerialIo::wrapByteStream(*set, command);
        if (rc != COSAPI_OK) return rc;
        // A byte stream needs no parameter record.
        return SerialIo::deliverFrame(command, out, outLen);
    }
    if (!isApdu(name)) return COSAPI_CMDSET_NOT_SUPPORT;
    if (!hasParam(param)) return COSAPI_ARGUMENTBAD;
    const auto *apdu = dynamic_cast<const CmdSet_Apdu *>(set);
    if (apdu == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
    // The APDU writes itself into out under the wrapCmd length convention, so a null out answers
    // the size.
    return apdu->serialize(out, outLen);
}

uint32_t CmdProtocal_CCIDKey::unwrapCmd(const CmdCryptParam *, ProtocalParam *param, const unsigned char *in,
                                        size_t inLen, CmdSet *set) {
    if (set == nullptr || in == nullptr) return COSAPI_ARGUMENTBAD;
    const std::string &name = set->getName();
    if (name == "CMDSET_BINSTREAM") {
        if (dynamic_cast<CmdSet_RawBytes *>(set) == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
        return set->storeInData(in, inLen);
    }
    if (!isApdu(name)) return COSAPI_CMDSET_NOT_SUPPORT;
    if (!hasParam(param)) return COSAPI_ARGUMENTBAD;
    // A reply shorter than the status word is refused.
    if (inLen < 2) return COSAPI_RECEIVE_DATA_INVALID;
    auto *apdu = dynamic_cast<CmdSet_Apdu *>(set);
    if (apdu == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
    // For example, the reply 61 62 90 00 gives m_sw 0x9000 and stores 2 data bytes.
    apdu->m_sw = static_cast<uint16_t>((in[inLen - 2] << 8) | in[inLen - 1]);
    return set->storeInData(in, inLen - 2);
}
