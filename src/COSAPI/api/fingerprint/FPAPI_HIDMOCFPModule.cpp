/*
 * Builds the HID modules' table of module calls and hands it to FPAPI_WBFMOCFPModule. The public
 * constructor delegates to the protected one with hidCalls(), and the protected one sets the
 * 32-byte index table. The BIOS list and the record comparison fall back to the interface's
 * defaults. readIndexTable calls the base's reader with 0 as its extra argument.
 */
#include "COSAPI/api/fingerprint/FPAPI_HIDMOCFPModule.h"

#include "COSAPI/transport/BaseAPIEx_HIDKey.h"

namespace {

// Report-parameter time-outs, in milliseconds.
constexpr uint64_t kVerifyPollLinkTimeout = 900;
constexpr uint64_t kAbortLinkTimeout = 1000;
// The image's time-out in a copy of the context.
constexpr uint64_t kImageTimeout = 60000;

ModuleCall withLinkTimeout(uint64_t milliseconds) {
    // Starting from asIs leaves the caller's context as it is, so only the report parameter's
    // time-out differs from the default call.
    ModuleCall call = ModuleCall::asIs();
    call.linkTimeoutMs = milliseconds;
    return call;
}

}  // namespace

namespace cosapi {
namespace moc {

MOCCommandCalls hidCalls() {
    MOCCommandCalls calls;  // every call: the caller's context unchanged
    calls.verifyPoll = withLinkTimeout(kVerifyPollLinkTimeout);
    calls.abort = withLinkTimeout(kAbortLinkTimeout);
    // Unlike the two link time-outs, within gives the image call its own time-out on a copy of the
    // context.
    calls.sensorImage = ModuleCall::within(kImageTimeout);
    return calls;
}

}  // namespace moc
}  // namespace cosapi

FPAPI_HIDMOCFPModule::FPAPI_HIDMOCFPModule(BaseAPIEx_HIDKey *transport)
    : FPAPI_HIDMOCFPModule(transport, cosapi::moc::hidCalls()) {}

FPAPI_HIDMOCFPModule::FPAPI_HIDMOCFPModule(ModuleExchange *link, const MOCCommandCalls &calls)
    : FPAPI_WBFMOCFPModule(link, calls) {
    // This is set after the base constructor has run, so a subclass built through this constructor
    // also gets 32 bytes unless it changes the field afterwards.
    m_indexTableBytes = kIndexTableBytes;
}

FPAPI_HIDMOCFPModule::~FPAPI_HIDMOCFPModule() = default;

uint32_t FPAPI_HIDMOCFPModule::getFPListBios(void *handle, void *context, _COSAPI_FPRecord *records,
                                             size_t *count) {
    return FPAPI::getFPListBios(handle, context, records, count);
}

uint32_t FPAPI_HIDMOCFPModule::isFPRecordsEqual(void *handle, void *context, const _COSAPI_FPRecord *a,
                                                const _COSAPI_FPRecord *b) {
    return FPAPI::isFPRecordsEqual(handle, context, a, b);
}

uint32_t FPAPI_HIDMOCFPModule::readIndexTable(void *handle, void *context, _COSAPI_FPRecord *records,
                                              size_t *count) {
    return FPAPI_WBFMOCBase::readIndexTable(handle, context, 0, records, count);
}
