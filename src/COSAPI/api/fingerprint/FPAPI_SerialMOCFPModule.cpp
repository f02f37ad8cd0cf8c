/*
 * Builds the serial match-on-chip call table and overrides abort and image reading. Every entry
 * the table sets is made repeating, so the transport may resend while the class itself sends once;
 * timed entries carry a copy of the caller's context with a fixed time-out. Image mode 3 goes to
 * the ChunkedSensorImage member, whose running state also decides whether abortFP sends 0xF2.
 */
#include "COSAPI/api/fingerprint/FPAPI_SerialMOCFPModule.h"

#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"

namespace {

// Milliseconds in a copy of the caller's context.
constexpr uint64_t kCommandTimeout = 300;
constexpr uint64_t kStatusTimeout = 800;
constexpr uint64_t kCalibrateTimeout = 5000;
constexpr uint64_t kAbortTimeout = 1000;
constexpr uint64_t kImageTimeout = 60000;

// A call in the transport's repeating form.
ModuleCall repeating(ModuleCall call) {
    call.transportRepeats = true;
    return call;
}

ModuleCall within(uint64_t milliseconds) { return repeating(ModuleCall::within(milliseconds)); }

// The mode-3 exchanges: a copy of the caller's context, as it is.
const ModuleCall kChunkedImageCall = repeating(ModuleCall::asIs());

}  // namespace

namespace cosapi {
namespace moc {

MOCCommandCalls serialCalls() {
    MOCCommandCalls calls;
    calls.systemInfo = within(kCommandTimeout);
    calls.indexTable = within(kCommandTimeout);
    calls.enrollStart = within(kCommandTimeout);
    calls.verifyStart = within(kCommandTimeout);
    calls.enrollPoll = within(kStatusTimeout);
    calls.verifyPoll = within(kStatusTimeout);
    calls.calibrate = within(kCalibrateTimeout);
    calls.abort = within(kAbortTimeout);
    calls.sensorImage = within(kImageTimeout);
    // Deletions keep the caller's context unchanged, with only the repeating form added.
    calls.deleteRange = repeating(ModuleCall::asIs());
    calls.deleteAll = repeating(ModuleCall::asIs());
    // Not sent by this class (no table, no module-side comparison).
    calls.readRecords = repeating(ModuleCall::asIs());
    calls.writeRecords = repeating(ModuleCall::asIs());
    calls.compare = repeating(ModuleCall::asIs());
    return calls;
}

}  // namespace moc
}  // namespace cosapi

FPAPI_SerialMOCFPModule::FPAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule *transport)
    : FPAPI_HIDMOCFPModule(transport, cosapi::moc::serialCalls()) {}

FPAPI_SerialMOCFPModule::~FPAPI_SerialMOCFPModule() = default;

uint32_t FPAPI_SerialMOCFPModule::abortFP(void *handle, void *context) {
    if (m_chunkedImage.stopIfRunning()) return COSAPI_OK;
    // Reached only when no mode-3 read is running, so 0xF2 goes out through FPAPI_WBFMOCBase.
    return FPAPI_WBFMOCBase::abortFP(handle, context);
}

uint32_t FPAPI_SerialMOCFPModule::getSensorImage(void *handle, void *context, unsigned char mode,
                                                 unsigned char *buffer, size_t *length) {
    // Readiness is checked before the arguments, so a missing transport is reported even when
    // length is null.
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!length) return COSAPI_ARGUMENTBAD;
    // Any mode but 3 goes to the base, which serves 0 to 2 and answers COSAPI_NOT_SUPPORTED for
    // the rest.
    if (mode != 3) return FPAPI_WBFMOCBase::getSensorImage(handle, context, mode, buffer, length);
    // The same repeating as-is call serves both the polls and the chunk reads, with no
    // answer-length override.
    return m_chunkedImage.read(*this, *m_baseAPI, handle, context, kChunkedImageCall, kChunkedImageCall, buffer,
                               length);
}
