/*
 * Builds the bridge's short commands in CmdSet_Simplest and runs them over BaseAPIEx_USBMockSPI.
 * Each public operation first requires a transport, then composes one request and hands it to
 * exchange. exchange writes the request with a fresh protocol record. When the caller passed a
 * reply set, exchange also resets the reply's input, reads the bridge's answer with a second
 * record, and maps the reply status to a COSAPI code. spiRead hands the answer data to the caller
 * through deliverReply, and getIntLevel takes the answer's first byte.
 */
#include "COSAPI/api/spi/SPIAPI_WBFFPModule.h"

#include <cstring>

#include "COSAPI/api/devmgmt/RawModuleCommand.h"
#include "COSAPI/transport/BaseAPIEx_USBMockSPI.h"
#include "COSAPI/transport/COSReturnCode.h"

namespace {

// The value the interrupt-level command carries.
constexpr size_t kIntLevelValue = 0x0001;

}  // namespace

SPIAPI_WBFFPModule::SPIAPI_WBFFPModule(BaseAPIEx_USBMockSPI *transport)
    : m_baseAPI(transport), m_recvParser(new RecvParser_Simplest) {}

SPIAPI_WBFFPModule::~SPIAPI_WBFFPModule() = default;

// The line commands pass a null reply, so the write's code is the whole result and nothing is read
// back.
uint32_t SPIAPI_WBFFPModule::exchange(void *handle, void *context, const CmdSet_Simplest &request,
                                      CmdSet_Simplest *reply) {
    ProtocalParam_USBMockSPI param;
    uint32_t rc = m_baseAPI->sendOutput(handle, context, nullptr, nullptr, &param, &request);
    if (rc != COSAPI_OK || !reply) return rc;
    // A failure to reset the reply's input returns at once, before any read is attempted.
    rc = reply->resetInData();
    if (rc != COSAPI_OK) return rc;
    ProtocalParam_USBMockSPI readParam;
    rc = m_baseAPI->sendInput(handle, context, nullptr, nullptr, &readParam, reply);
    if (rc != COSAPI_OK) return rc;
    // A successful transfer is not yet success: the status carried in the reply decides the
    // returned code.
    return RecvParser_Simplest::receiveData2COSRet(reply->m_status);
}

uint32_t SPIAPI_WBFFPModule::sensorSetReset(void *handle, void *context, unsigned char level) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    CmdSet_Simplest request;
    // Only zero counts as low, so level 1 and level 0xFF both drive the line high.
    request.compose(level ? SPIBRIDGE_INS_RESET_HIGH : SPIBRIDGE_INS_RESET_LOW);
    return exchange(handle, context, request, nullptr);
}

uint32_t SPIAPI_WBFFPModule::setCS(void *handle, void *context, unsigned char level) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    CmdSet_Simplest request;
    request.compose(level ? SPIBRIDGE_INS_CS_HIGH : SPIBRIDGE_INS_CS_LOW);
    return exchange(handle, context, request, nullptr);
}

uint32_t SPIAPI_WBFFPModule::spiWrite(void *handle, void *context, const unsigned char *data, size_t length) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    CmdSet_Simplest request;
    uint32_t rc = request.compose(SPIBRIDGE_INS_SPI_WRITE, data, length);
    if (rc != COSAPI_OK) return rc;
    // Example: a length of 70000 would wrap to 4464 (70000 - 65536) in the 16-bit field, so it
    // returns COSAPI_DATA_LEN_ERROR and exchange is never called.
    if (length > kMaxTransfer) return COSAPI_DATA_LEN_ERROR;
    CmdSet_Simplest reply;
    return exchange(handle, context, request, &reply);
}

uint32_t SPIAPI_WBFFPModule::spiRead(void *handle, void *context, unsigned char *buffer, size_t *length) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!length) return COSAPI_ARGUMENTBAD;
    // *length is checked before any command is composed, so an oversized request sends nothing; a
    // null length pointer is refused even earlier.
    if (*length > kMaxTransfer) return COSAPI_DATA_LEN_ERROR;
    CmdSet_Simplest request;
    uint32_t rc = request.compose(SPIBRIDGE_INS_SPI_READ, *length);
    if (rc != COSAPI_OK) return rc;
    CmdSet_Simplest reply;
    rc = exchange(handle, context, request, &reply);
    if (rc != COSAPI_OK) return rc;
    // deliverReply, shared with the raw module commands, moves the reply data into buffer and
    // *length, following the buffer rules given in the header.
    return cosapi::devmgmt::deliverReply(reply, buffer, length);
}

uint32_t SPIAPI_WBFFPModule::getIntLevel(void *handle, void *context, unsigned char *level) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!level) return COSAPI_ARGUMENTBAD;
    CmdSet_Simplest request;
    uint32_t rc = request.compose(SPIBRIDGE_INS_INT_LEVEL, kIntLevelValue);
    if (rc != COSAPI_OK) return rc;
    CmdSet_Simplest reply;
    rc = exchange(handle, context, request, &reply);
    if (rc != COSAPI_OK) return rc;
    // An empty answer gives COSAPI_RECEIVE_DATA_INVALID and leaves *level unwritten.
    if (reply.m_inLen == 0) return COSAPI_RECEIVE_DATA_INVALID;
    *level = reply.m_inData[0];
    return COSAPI_OK;
}
