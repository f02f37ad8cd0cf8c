/*
 * Drives a multi-card reader over HID by wrapping each operation in one CmdSet_Reader command.
 * powerOn, powerOff and sendAPDU test the transport, the parser and their arguments, then call
 * command. command refuses a slot or length that does not fit one byte and sends under the
 * transport's active channel key. It maps the status word with RecvParser_SKF::commandRet and,
 * when asked, copies the reply data into a vector. copyOut then moves that vector into the
 * caller's buffer.
 */
#include "COSAPI/api/reader/ReaderAPI_HIDMultiCard.h"

#include "COSAPI/DeviceIo/CommUtility/CommBinOp.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/DiskTransportUtil.h"
#include "COSAPI/transport/ProtocalParam_HIDKey.h"

namespace {

// The slot and the data length each travel in one byte.
constexpr size_t kByteLimit = 0xFF;

}  // namespace

// Records the host byte order once; the parser is owned here, the transport is not.
ReaderAPI_HIDMultiCard::ReaderAPI_HIDMultiCard(BaseAPIEx_HIDKey *transport)
    : m_hostLittleEndian(static_cast<unsigned char>(CommUtil_IsLittleEndian())),
      m_baseAPI(transport),
      m_recvParser(new RecvParser_SKF) {}

ReaderAPI_HIDMultiCard::~ReaderAPI_HIDMultiCard() = default;

uint32_t ReaderAPI_HIDMultiCard::command(void *handle, void *context, unsigned char ins, size_t slot,
                                         const unsigned char *data, size_t length,
                                         std::vector<unsigned char> *reply) {
    // Example: slot 256 or a 300-byte APDU is refused before anything is composed; 255 still fits.
    if (slot > kByteLimit || length > kByteLimit) return COSAPI_ARGUMENTBAD;
    CmdSet_Reader request;
    // The slot travels in the byte after INS, followed by a zero byte, then the data.
    uint32_t rc = request.compose(ins, static_cast<unsigned char>(slot), 0x00, data, length);
    if (rc != COSAPI_OK) return rc;
    CmdSet_Reader answer;
    // Only a caller that wants data gets an input buffer, so power-off's answer keeps none.
    if (reply) {
        rc = answer.resetInData();
        if (rc != COSAPI_OK) return rc;
    }
    ProtocalParam_HIDKey param;
    rc = m_baseAPI->sendCommand(handle, context, m_baseAPI->activeCryptParam(), nullptr, &param, &request, &answer);
    if (rc != COSAPI_OK) return rc;
    // A failing status word returns before reply is filled, which leaves the caller's vector
    // empty.
    rc = RecvParser_SKF::commandRet(answer.m_sw, /*fingerprintCommand=*/false);
    if (rc != COSAPI_OK) return rc;
    // Copies exactly m_inLen bytes from the answer buffer.
    if (reply) reply->assign(answer.m_inData.get(), answer.m_inData.get() + answer.m_inLen);
    return COSAPI_OK;
}

uint32_t ReaderAPI_HIDMultiCard::powerOn(void *handle, void *context, size_t slot, unsigned char *atr,
                                         size_t *length) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    if (!length) return COSAPI_ARGUMENTBAD;
    std::vector<unsigned char> reply;
    // No data goes with power-on; the reply data is the card's answer to reset.
    const uint32_t rc = command(handle, context, READER_INS_POWER_ON, slot, nullptr, 0, &reply);
    if (rc != COSAPI_OK) return rc;
    return disktransport::copyOut(reply.data(), reply.size(), atr, length);
}

uint32_t ReaderAPI_HIDMultiCard::powerOff(void *handle, void *context, size_t slot) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    // Power-off asks for no reply data, so only the status word matters.
    return command(handle, context, READER_INS_POWER_OFF, slot, nullptr, 0, nullptr);
}

uint32_t ReaderAPI_HIDMultiCard::sendAPDU(void *handle, void *context, size_t slot, const unsigned char *apdu,
                                          size_t length, unsigned char *response, size_t *responseLength) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    if (!apdu || !responseLength) return COSAPI_ARGUMENTBAD;
    // An empty APDU is refused here, even though command itself would accept a zero length.
    if (length == 0) return COSAPI_ARGUMENTBAD;
    std::vector<unsigned char> reply;
    const uint32_t rc = command(handle, context, READER_INS_SEND_APDU, slot, apdu, length, &reply);
    if (rc != COSAPI_OK) return rc;
    return disktransport::copyOut(reply.data(), reply.size(), response, responseLength);
}
