/*
 * Converts command sets to and from the crypto TF card's transfer bytes, with nothing added around
 * them. wrapCmd picks the path by the set's name: extended APDUs serialise themselves, and byte
 * streams go through SerialIo's wrap and deliver helpers. unwrapCmd stores the reply in the set,
 * first taking the trailing status word off an APDU reply. The crypt-store variant carries no
 * command: a null set is an argument error and any other set is refused.
 */
#include "COSAPI/transport/CmdProtocal_CCore.h"

#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/SerialIo.h"

namespace {

// Bytes of the status word that ends an APDU reply.
constexpr size_t kStatusWord = 2;

}  // namespace

uint32_t CmdProtocal_CCore::wrapCmd(const CmdCryptParam *, ProtocalParam *, const CmdSet *set, unsigned char *out,
                                    size_t *outLen) {
    if (set == nullptr || outLen == nullptr) return COSAPI_ARGUMENTBAD;
    const std::string &name = set->getName();
    if (name == "CMDSET_UKEYEX") {
        const auto *apdu = dynamic_cast<const CmdSet_Apdu *>(set);
        // A set that has the extended APDU name but is not a CmdSet_Apdu is refused, not sent as
        // raw bytes.
        return apdu != nullptr ? apdu->serialize(out, outLen) : COSAPI_CMDSET_NOT_SUPPORT;
    }
    if (name != "CMDSET_BINSTREAM") return COSAPI_CMDSET_NOT_SUPPORT;
    commutil::SecureBytes frame;
    const uint32_t rc = SerialIo::wrapByteStream(*set, frame);
    if (rc != COSAPI_OK) return rc;
    return SerialIo::deliverFrame(frame, out, outLen);
}

uint32_t CmdProtocal_CCore::unwrapCmd(const CmdCryptParam *, ProtocalParam *, const unsigned char *in, size_t inLen,
                                      CmdSet *set) {
    if (in == nullptr || set == nullptr) return COSAPI_ARGUMENTBAD;
    const std::string &name = set->getName();
    if (name == "CMDSET_BINSTREAM") return set->storeInData(in, inLen);
    if (name != "CMDSET_UKEYEX") return COSAPI_CMDSET_NOT_SUPPORT;
    auto *apdu = dynamic_cast<CmdSet_Apdu *>(set);
    if (apdu == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
    // With fewer than two bytes there is no status word; exactly two bytes give an empty data
    // part.
    if (inLen < kStatusWord) return COSAPI_RECEIVE_DATA_INVALID;
    // The last two bytes, high byte first: a reply ending 90 00 gives m_sw 0x9000.
    apdu->m_sw = static_cast<uint16_t>((in[inLen - 2] << 8) | in[inLen - 1]);
    return set->storeInData(in, inLen - kStatusWord);
}

uint32_t CmdProtocal_CCoreCryptStore::wrapCmd(const CmdCryptParam *, ProtocalParam *, const CmdSet *set,
                                              unsigned char *, size_t *) {
    return set == nullptr ? COSAPI_ARGUMENTBAD : COSAPI_CMDSET_NOT_SUPPORT;
}

uint32_t CmdProtocal_CCoreCryptStore::unwrapCmd(const CmdCryptParam *, ProtocalParam *, const unsigned char *,
                                                size_t, CmdSet *set) {
    return set == nullptr ? COSAPI_ARGUMENTBAD : COSAPI_CMDSET_NOT_SUPPORT;
}
