/*
 * Serializes "CMDSET_SIMPLEST" sets into a bridge command with wrapSimplest and splits each reply
 * into a status byte and data. wrapCmd and unwrapCmd test the name, then the class, and the
 * command built in a SecureBytes reaches the caller through SerialIo::deliverFrame.
 */
#include "COSAPI/transport/CmdProtocal_USBMockSPI.h"

#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/SerialIo.h"

namespace {

constexpr size_t kMaxField = 0xFFFF;

// Writes only the low 16 bits, high byte first. In the value form, a value of 0x12345 goes out as
// 23 45.
void appendBe16(commutil::SecureBytes &out, size_t value) {
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

uint32_t wrapSimplest(const CmdSet_Simplest &set, commutil::SecureBytes &out) {
    out.push_back(set.m_cmd);
    switch (set.m_form) {
        case CmdSet_Simplest::SIMPLEST_FORM_DATA:
            if (set.m_dataLen != 0 && set.m_data == nullptr) return COSAPI_ARGUMENTBAD;
            // 0xFFFF bytes is the most the field can announce. A larger length is refused before
            // any length or data byte is appended.
            if (set.m_dataLen > kMaxField) return COSAPI_DATA_LEN_ERROR;
            appendBe16(out, set.m_dataLen);
            out.insert(out.end(), set.m_data, set.m_data + set.m_dataLen);
            return COSAPI_OK;
        case CmdSet_Simplest::SIMPLEST_FORM_VALUE:
            // The value reuses m_dataLen and no data bytes follow it, so m_data is not read in
            // this form.
            appendBe16(out, set.m_dataLen);
            return COSAPI_OK;
        default:
            return COSAPI_OK;
    }
}

}  // namespace

uint32_t CmdProtocal_USBMockSPI::wrapCmd(const CmdCryptParam *, ProtocalParam *, const CmdSet *set,
                                         unsigned char *out, size_t *outLen) {
    if (set == nullptr || outLen == nullptr) return COSAPI_ARGUMENTBAD;
    if (set->getName() != "CMDSET_SIMPLEST") return COSAPI_CMDSET_NOT_SUPPORT;
    const auto *simplest = dynamic_cast<const CmdSet_Simplest *>(set);
    if (simplest == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
    commutil::SecureBytes command;
    const uint32_t rc = wrapSimplest(*simplest, command);
    if (rc != COSAPI_OK) return rc;
    return SerialIo::deliverFrame(command, out, outLen);
}

uint32_t CmdProtocal_USBMockSPI::unwrapCmd(const CmdCryptParam *, ProtocalParam *, const unsigned char *in,
                                           size_t inLen, CmdSet *set) {
    if (in == nullptr) return COSAPI_ARGUMENTBAD;
    // Reply length is checked before set, so an empty reply reports invalid data even when set is
    // null.
    if (inLen == 0) return COSAPI_RECEIVE_DATA_INVALID;
    if (set == nullptr) return COSAPI_ARGUMENTBAD;
    if (set->getName() != "CMDSET_SIMPLEST") return COSAPI_CMDSET_NOT_SUPPORT;
    auto *simplest = dynamic_cast<CmdSet_Simplest *>(set);
    if (simplest == nullptr) return COSAPI_CMDSET_NOT_SUPPORT;
    simplest->m_status = in[0];
    // Example: reply 00 11 22 gives m_status 0 and stores 11 22. A one-byte reply stores zero
    // bytes.
    return set->storeInData(in + 1, inLen - 1);
}
