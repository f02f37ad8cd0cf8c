/*
 * Implements the KVRN operations for fingerprint modules; each one becomes a single module command
 * sent through the ModuleExchange link. Per-finger operations send a slot byte taken from an index
 * record; setters append their data after it. Getters send only the slot and pass the reply to
 * deliverReply, while the name getter trims the reply at its first zero. ready() is checked on
 * every operation, and the HID and WBF subclasses only supply their transport as the link.
 */
#include "COSAPI/api/kvrn/KVRNAPI_FPModule.h"

#include <cstring>
#include <vector>

#include "COSAPI/api/devmgmt/RawModuleCommand.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/COSReturnCode.h"

namespace {

// The slot travels as one byte, so indexes 0 to 255 are accepted.
constexpr uint64_t kMaxSlot = 0xFF;

// An index record whose index fits the slot byte.
uint32_t slotOf(const _COSAPI_FPRecord *record, unsigned char *slot) {
    // Data records and indexes above 255 are rejected; index 256 answers ARGUMENTBAD rather than
    // wrapping to slot 0.
    if (!record || record->dataType != FP_DATA_INDEX || record->index > kMaxSlot) return COSAPI_ARGUMENTBAD;
    *slot = static_cast<unsigned char>(record->index);
    return COSAPI_OK;
}

}  // namespace

// The link is not checked here; ready() reports a null one on each call.
KVRNAPI_FPModule::KVRNAPI_FPModule(ModuleExchange *link) : m_link(link), m_recvParser(new RecvParser_SModule) {}

KVRNAPI_FPModule::~KVRNAPI_FPModule() = default;

uint32_t KVRNAPI_FPModule::ready() const {
    if (!m_link) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    return COSAPI_OK;
}

uint32_t KVRNAPI_FPModule::readySlot(const _COSAPI_FPRecord *record, unsigned char *slot) const {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return slotOf(record, slot);
}

uint32_t KVRNAPI_FPModule::send(void *handle, void *context, unsigned char command, const unsigned char *data,
                                size_t length, CmdSet_SModule *reply) {
    return m_link->moduleCommand(handle, context, ModuleCall::asIs(), command, data, length, reply);
}

uint32_t KVRNAPI_FPModule::setSlot(void *handle, void *context, unsigned char command, unsigned char slot,
                                   const unsigned char *data, size_t length) {
    // The packet is the slot byte followed by the data: slot 3 with 2 data bytes gives a 3-byte
    // packet.
    std::vector<unsigned char> packet;
    packet.reserve(1 + length);
    packet.push_back(slot);
    packet.insert(packet.end(), data, data + length);
    return send(handle, context, command, packet.data(), packet.size());
}

uint32_t KVRNAPI_FPModule::askSlot(void *handle, void *context, unsigned char command,
                                   const _COSAPI_FPRecord *record, const size_t *length, CmdSet_SModule &reply) {
    unsigned char slot = 0;
    const uint32_t rc = readySlot(record, &slot);
    if (rc != COSAPI_OK) return rc;
    // length is checked before sending, because deliverReply and getFingerName write through it.
    if (!length) return COSAPI_ARGUMENTBAD;
    return send(handle, context, command, &slot, 1, &reply);
}

uint32_t KVRNAPI_FPModule::setSelfData(void *handle, void *context, const unsigned char *data, size_t length) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!data) return COSAPI_ARGUMENTBAD;
    // Self data must be exactly kSelfDataLength bytes; any other length answers DATA_LEN_ERROR
    // without sending.
    if (length != kSelfDataLength) return COSAPI_DATA_LEN_ERROR;
    return send(handle, context, KVRN_INS_SET_SELF_DATA, data, length);
}

uint32_t KVRNAPI_FPModule::setTemplate(void *handle, void *context, const _COSAPI_FPRecord *record,
                                       const unsigned char *data, size_t length) {
    unsigned char slot = 0;
    const uint32_t rc = readySlot(record, &slot);
    if (rc != COSAPI_OK) return rc;
    // An empty template is rejected, so the module never receives a bare slot byte for it.
    if (!data || length == 0) return COSAPI_ARGUMENTBAD;
    return setSlot(handle, context, KVRN_INS_SET_TEMPLATE, slot, data, length);
}

uint32_t KVRNAPI_FPModule::getTemplate(void *handle, void *context, const _COSAPI_FPRecord *record,
                                       unsigned char *buffer, size_t *length) {
    CmdSet_SModule reply;
    const uint32_t rc = askSlot(handle, context, KVRN_INS_GET_TEMPLATE, record, length, reply);
    if (rc != COSAPI_OK) return rc;
    return cosapi::devmgmt::deliverReply(reply, buffer, length);
}

uint32_t KVRNAPI_FPModule::setHash(void *handle, void *context, const _COSAPI_FPRecord *record,
                                   const unsigned char *data, size_t length) {
    unsigned char slot = 0;
    const uint32_t rc = readySlot(record, &slot);
    if (rc != COSAPI_OK) return rc;
    if (!data) return COSAPI_ARGUMENTBAD;
    if (length != kHashLength) return COSAPI_DATA_LEN_ERROR;
    return setSlot(handle, context, KVRN_INS_SET_HASH, slot, data, length);
}

uint32_t KVRNAPI_FPModule::getHash(void *handle, void *context, const _COSAPI_FPRecord *record,
                                   unsigned char *buffer, size_t *length) {
    CmdSet_SModule reply;
    const uint32_t rc = askSlot(handle, context, KVRN_INS_GET_HASH, record, length, reply);
    if (rc != COSAPI_OK) return rc;
    return cosapi::devmgmt::deliverReply(reply, buffer, length);
}

uint32_t KVRNAPI_FPModule::setFingerName(void *handle, void *context, const _COSAPI_FPRecord *record,
                                         const char *name) {
    unsigned char slot = 0;
    const uint32_t rc = readySlot(record, &slot);
    if (rc != COSAPI_OK) return rc;
    if (!name) return COSAPI_ARGUMENTBAD;
    // strnlen reads at most kNameField bytes; the name must be shorter than the field, so at least
    // one zero byte follows it.
    const size_t nameLength = strnlen(name, kNameField);
    if (nameLength >= kNameField) return COSAPI_DATA_LEN_ERROR;
    // The zero-filled field is always sent at full width, with the name padded by zeros.
    unsigned char field[kNameField] = {};
    std::memcpy(field, name, nameLength);
    return setSlot(handle, context, KVRN_INS_SET_FINGER_NAME, slot, field, sizeof field);
}

uint32_t KVRNAPI_FPModule::getFingerName(void *handle, void *context, const _COSAPI_FPRecord *record, char *buffer,
                                         size_t *length) {
    CmdSet_SModule reply;
    const uint32_t rc = askSlot(handle, context, KVRN_INS_GET_FINGER_NAME, record, length, reply);
    if (rc != COSAPI_OK) return rc;
    // The text ends at its first zero byte, or at the end of the answer.
    const unsigned char *text = reply.m_inData.get();
    // memchr is skipped on an empty reply, which yields an empty string.
    const void *zero = reply.m_inLen ? std::memchr(text, 0, reply.m_inLen) : nullptr;
    const size_t textLength =
        zero ? static_cast<size_t>(static_cast<const unsigned char *>(zero) - text) : static_cast<size_t>(reply.m_inLen);
    // The need adds the terminator, and a null buffer only asks for it.
    const size_t needed = textLength + 1;
    if (!buffer) {
        *length = needed;
        return COSAPI_OK;
    }
    if (*length < needed) return COSAPI_BUFFER_TOO_SMALL;
    if (textLength) std::memcpy(buffer, text, textLength);
    buffer[textLength] = '\0';
    *length = needed;
    return COSAPI_OK;
}

uint32_t KVRNAPI_FPModule::sendFidoCommand(void *handle, void *context, const unsigned char *command, size_t length,
                                           unsigned char *response, size_t *responseLength) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!command || length == 0 || !responseLength) return COSAPI_ARGUMENTBAD;
    CmdSet_SModule reply;
    rc = send(handle, context, KVRN_INS_FIDO, command, length, &reply);
    if (rc != COSAPI_OK) return rc;
    return cosapi::devmgmt::deliverReply(reply, response, responseLength);
}

uint32_t KVRNAPI_FPModule::setMultiFingerFlag(void *handle, void *context, unsigned char flag) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Any nonzero flag is sent as kFlagSet.
    const unsigned char value = flag ? kFlagSet : kFlagClear;
    return send(handle, context, KVRN_INS_SET_MULTI_FINGER, &value, 1);
}

uint32_t KVRNAPI_FPModule::getMultiFingerFlag(void *handle, void *context, unsigned char *flag) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!flag) return COSAPI_ARGUMENTBAD;
    CmdSet_SModule reply;
    rc = send(handle, context, KVRN_INS_GET_MULTI_FINGER, nullptr, 0, &reply);
    if (rc != COSAPI_OK) return rc;
    // An empty reply is rejected before its first byte is read.
    if (reply.m_inLen == 0) return COSAPI_RECEIVE_DATA_INVALID;
    *flag = reply.m_inData[0] == kFlagSet ? 1 : 0;
    return COSAPI_OK;
}

// The HID and WBF variants differ only in the transport type they pass as the link.
KVRNAPI_HIDMOCFPModule::KVRNAPI_HIDMOCFPModule(BaseAPIEx_HIDKey *transport) : KVRNAPI_FPModule(transport) {}
KVRNAPI_HIDMOCFPModule::~KVRNAPI_HIDMOCFPModule() = default;

KVRNAPI_WBFMOH160FPModule::KVRNAPI_WBFMOH160FPModule(BaseAPIEx_WBFKey *transport) : KVRNAPI_FPModule(transport) {}
KVRNAPI_WBFMOH160FPModule::~KVRNAPI_WBFMOH160FPModule() = default;
