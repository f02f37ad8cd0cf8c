/*
 * Builds the Tarsk module's call table and overrides calibration, abort and image reading. Only
 * status polls and images of modes 0 to 2 get timed copies of the context, and status polls are
 * also resent on the CRC-error status. Mode 3 uses a ChunkedSensorImage member whose chunk reads
 * ask for a longer answer than a chunk holds.
 */
#include "COSAPI/api/fingerprint/FPAPI_TarskModule.h"

#include "COSAPI/transport/BaseAPIEx_TarskModule.h"

namespace {

// Milliseconds in a copy of the context.
constexpr uint64_t kStatusTimeout = 2000;
constexpr uint64_t kImageTimeout = 60000;
// Sends of a status poll after the first while the module answers its CRC-error status.
constexpr unsigned kStatusCrcResends = 10;

ModuleCall statusPoll() {
    ModuleCall call = ModuleCall::within(kStatusTimeout);
    // Ten resends after the first send give at most 11 sends of one poll.
    call.crcResends = kStatusCrcResends;
    return call;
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

// Goes straight to FPAPI's calibrateFP, past the HID module class's calibration, so no calibration
// command is sent.
uint32_t FPAPI_TarskModule::calibrateFP(void *handle, void *context) { return FPAPI::calibrateFP(handle, context); }

uint32_t FPAPI_TarskModule::abortFP(void *handle, void *context) {
    // A running mode-3 read is only asked to stop; its own closing abort goes out, keeping one
    // thread on the transport.
    if (m_chunkedImage.stopIfRunning()) return COSAPI_OK;
    return FPAPI_WBFMOCBase::abortFP(handle, context);
}

uint32_t FPAPI_TarskModule::getSensorImage(void *handle, void *context, unsigned char mode, unsigned char *buffer,
                                           size_t *length) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!length) return COSAPI_ARGUMENTBAD;
    if (mode != 3) return FPAPI_WBFMOCBase::getSensorImage(handle, context, mode, buffer, length);
    ModuleCall chunkCall = ModuleCall::asIs();
    // Chunk reads ask for 3500 bytes, more than the kChunkBytes a single chunk can hold.
    chunkCall.answerLength = kChunkAnswerLength;
    return m_chunkedImage.read(*this, *m_baseAPI, handle, context, ModuleCall::asIs(), chunkCall, buffer, length);
}
