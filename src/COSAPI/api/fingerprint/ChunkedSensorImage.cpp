/*
 * Reads a chunked sensor image from a module. It starts the capture, polls until a finger is
 * captured, then fetches the image chunk by chunk into a local vector before copying it out. The
 * m_running and m_stop atomics let another thread end the poll through stopIfRunning, and no
 * second command is sent on the transport. read always finishes by calling the owner's abortFP on
 * its context copy.
 */
#include "COSAPI/api/fingerprint/ChunkedSensorImage.h"

#include <cstring>
#include <vector>

#include "COSAPI/api/fingerprint/FPAPI.h"
#include "COSAPI/api/fingerprint/SModuleFPCommands.h"
#include "COSAPI/api/fingerprint/TarskModuleSettings.h"
#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/TransportSettings.h"

namespace {

// The image commands reuse the sensor-config instruction codes.
constexpr unsigned char kImageStart = SMODULE_INS_GET_SENSOR_CONFIG;  // 0x46
constexpr unsigned char kImageRead = SMODULE_INS_SET_SENSOR_CONFIG;   // 0x47
constexpr unsigned char kPollData[2] = {0x00, 0x00};
constexpr unsigned char kChunkRead = 0x01;

// The module still waits for a finger to capture.
bool waitingForFinger(uint32_t code) {
    return code == COSAPI_DEV_WAITING || code == COSAPI_DEV_FP_WAIT_FINGEROFF || code == COSAPI_DEV_FP_NO_FINGER ||
           code == COSAPI_DEV_FP_NOT_FULL_FINGER;
}

}  // namespace

bool ChunkedSensorImage::stopIfRunning() {
    if (!m_running.load()) return false;
    m_stop.store(true);
    return true;
}

uint32_t ChunkedSensorImage::read(FPAPI &owner, ModuleExchange &link, void *handle, void *context,
                                  const ModuleCall &start, const ModuleCall &read, unsigned char *buffer,
                                  size_t *length) {
    _cosDeviceContext copy;
    uint32_t rc = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext *>(context), &copy);
    if (rc != COSAPI_OK) return rc;
    // m_stop is cleared before m_running is set, so an earlier stop request cannot cancel this new
    // read.
    m_stop.store(false);
    m_running.store(true);
    rc = link.moduleCommand(handle, &copy, start, kImageStart);
    if (rc == COSAPI_OK) rc = readChunks(link, handle, &copy, read, buffer, length);
    // m_running is cleared before the closing abortFP, so a stopIfRunning called from inside it
    // answers false.
    m_running.store(false);
    // Whatever came of it, the module leaves the capture.
    (void)owner.abortFP(handle, &copy);
    return rc;
}

uint32_t ChunkedSensorImage::readChunks(ModuleExchange &link, void *handle, void *context, const ModuleCall &read,
                                        unsigned char *buffer, size_t *length) {
    CmdSet_SModule reply;

    // Poll until the module holds a captured image.
    cosapi::transport::PollTimer timer(cosapi::tarsk::imagePollTimeoutMs());
    const uint32_t limit = cosapi::tarsk::imagePollLimit();
    uint32_t rc = COSAPI_DEV_WAITING;
    // rc starts as DEV_WAITING, so at least one poll is sent unless a stop or a limit comes first.
    // A stop request is checked before the limits, and a limit of 0 gives COSAPI_DEV_TIMEOUT
    // without polling.
    for (uint32_t polls = 0; waitingForFinger(rc); ++polls) {
        if (m_stop.load()) return COSAPI_DEV_OP_CANCEL;
        if (polls >= limit || timer.expired()) return COSAPI_DEV_TIMEOUT;
        rc = link.moduleCommand(handle, context, read, kImageRead, kPollData, sizeof kPollData, &reply);
    }
    if (rc != COSAPI_OK) return rc;
    if (reply.m_inLen == 0) return COSAPI_IN_DATA_INVALID;
    // The count is one byte, so there are at most 255 chunks.
    const unsigned chunks = reply.m_inData[0];

    std::vector<unsigned char> image;
    // For example, 3 chunks reserve 3 × 3400 = 10200 bytes.
    image.reserve(static_cast<size_t>(chunks) * kChunkBytes);
    for (unsigned i = 0; i < chunks; ++i) {
        const unsigned char data[2] = {kChunkRead, static_cast<unsigned char>(i)};
        rc = link.moduleCommand(handle, context, read, kImageRead, data, sizeof data, &reply);
        if (rc != COSAPI_OK) return rc;
        if (reply.m_inLen > kChunkBytes) return COSAPI_IN_DATA_INVALID;
        image.insert(image.end(), reply.m_inData.get(), reply.m_inData.get() + reply.m_inLen);
    }
    // A null buffer only asks for the size; the chunks have still been read from the module.
    if (!buffer) {
        *length = image.size();
        return COSAPI_OK;
    }
    // A short buffer gets COSAPI_BUFFER_TOO_SMALL and keeps its length, so the caller does not
    // learn the needed size from this call.
    if (*length < image.size()) return COSAPI_BUFFER_TOO_SMALL;
    if (!image.empty()) std::memcpy(buffer, image.data(), image.size());
    *length = image.size();
    return COSAPI_OK;
}
