#include "COSAPI/api/fingerprint/FPAPI_TarskModule.h"

#include <cstring>
#include <vector>

#include "COSAPI/api/fingerprint/TarskModuleSettings.h"
#include "COSAPI/transport/BaseAPIEx_TarskModule.h"
#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/TransportSettings.h"

namespace {

// Milliseconds in a copy of the context.
constexpr uint64_t kStatusTimeout = 2000;
constexpr uint64_t kImageTimeout = 60000;
// Sends of a status poll after the first while the module answers its CRC-error status.
constexpr unsigned kStatusCrcResends = 10;

// The mode-3 commands.
constexpr unsigned char kImageStart = SMODULE_INS_GET_SENSOR_CONFIG;  // 0x46
constexpr unsigned char kImageRead = SMODULE_INS_SET_SENSOR_CONFIG;   // 0x47
constexpr unsigned char kPollData[2] = {0x00, 0x00};
constexpr unsigned char kChunkRead = 0x01;

ModuleCall statusPoll() {
    ModuleCall call = ModuleCall::within(kStatusTimeout);
    call.crcResends = kStatusCrcResends;
    return call;
}

// The module still waits for a finger to capture.
bool waitingForFinger(uint32_t code) {
    return code == COSAPI_DEV_WAITING || code == COSAPI_DEV_FP_WAIT_FINGEROFF || code == COSAPI_DEV_FP_NO_FINGER ||
           code == COSAPI_DEV_FP_NOT_FULL_FINGER;
}

}  // namespace

namespace cosapi {
namespace moc {

MOCCommandCalls tarskCalls() {
    MOCCommandCalls calls;  // every call: the caller's context unchanged
    calls.enrollPoll = statusPoll();
    calls.verifyPoll = statusPoll();
    calls.sensorImage = ModuleCall::within(kImageTimeout);
    return calls;
}

}  // namespace moc
}  // namespace cosapi

FPAPI_TarskModule::FPAPI_TarskModule(BaseAPIEx_TarskModule *transport)
    : FPAPI_HIDMOCFPModule(transport, cosapi::moc::tarskCalls()) {}

FPAPI_TarskModule::~FPAPI_TarskModule() = default;

uint32_t FPAPI_TarskModule::calibrateFP(void *handle, void *context) { return FPAPI::calibrateFP(handle, context); }

uint32_t FPAPI_TarskModule::abortFP(void *handle, void *context) {
    if (m_imageRunning.load()) {
        m_stopImage.store(true);
        return COSAPI_OK;
    }
    return FPAPI_WBFMOCBase::abortFP(handle, context);
}

uint32_t FPAPI_TarskModule::getSensorImage(void *handle, void *context, unsigned char mode, unsigned char *buffer,
                                           size_t *length) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!length) return COSAPI_ARGUMENTBAD;
    if (mode != 3) return FPAPI_WBFMOCBase::getSensorImage(handle, context, mode, buffer, length);
    return chunkedImage(handle, context, buffer, length);
}

uint32_t FPAPI_TarskModule::chunkedImage(void *handle, void *context, unsigned char *buffer, size_t *length) {
    _cosDeviceContext copy;
    uint32_t rc = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext *>(context), &copy);
    if (rc != COSAPI_OK) return rc;
    m_stopImage.store(false);
    m_imageRunning.store(true);
    rc = send(handle, &copy, ModuleCall::asIs(), kImageStart);
    if (rc == COSAPI_OK) rc = readChunks(handle, &copy, buffer, length);
    m_imageRunning.store(false);
    // Whatever came of it, the module leaves the capture.
    (void)abortFP(handle, &copy);
    return rc;
}

uint32_t FPAPI_TarskModule::readChunks(void *handle, void *context, unsigned char *buffer, size_t *length) {
    ModuleCall chunkCall = ModuleCall::asIs();
    chunkCall.answerLength = kChunkAnswerLength;
    CmdSet_SModule reply;

    // Poll until the module holds a captured image.
    cosapi::transport::PollTimer timer(cosapi::tarsk::imagePollTimeoutMs());
    const uint32_t limit = cosapi::tarsk::imagePollLimit();
    uint32_t rc = COSAPI_DEV_WAITING;
    for (uint32_t polls = 0; waitingForFinger(rc); ++polls) {
        if (m_stopImage.load()) return COSAPI_DEV_OP_CANCEL;
        if (polls >= limit || timer.expired()) return COSAPI_DEV_TIMEOUT;
        rc = send(handle, context, chunkCall, kImageRead, kPollData, sizeof kPollData, &reply);
    }
    if (rc != COSAPI_OK) return rc;
    if (reply.m_inLen == 0) return COSAPI_IN_DATA_INVALID;
    const unsigned chunks = reply.m_inData[0];

    std::vector<unsigned char> image;
    image.reserve(static_cast<size_t>(chunks) * kChunkBytes);
    for (unsigned i = 0; i < chunks; ++i) {
        const unsigned char data[2] = {kChunkRead, static_cast<unsigned char>(i)};
        rc = send(handle, context, chunkCall, kImageRead, data, sizeof data, &reply);
        if (rc != COSAPI_OK) return rc;
        if (reply.m_inLen > kChunkBytes) return COSAPI_IN_DATA_INVALID;
        image.insert(image.end(), reply.m_inData.get(), reply.m_inData.get() + reply.m_inLen);
    }
    if (!buffer) {
        *length = image.size();
        return COSAPI_OK;
    }
    if (*length < image.size()) return COSAPI_BUFFER_TOO_SMALL;
    if (!image.empty()) std::memcpy(buffer, image.data(), image.size());
    *length = image.size();
    return COSAPI_OK;
}
