#include "COSAPI/api/fingerprint/FPAPI_SerialMOCDataFPModule.h"

#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"

namespace {

// Milliseconds in a copy of the caller's context.
constexpr uint64_t kStatusTimeout = 2000;
constexpr uint64_t kAbortTimeout = 1000;
constexpr uint64_t kCalibrateTimeout = 5000;
constexpr uint64_t kImageTimeout = 60000;

}  // namespace

namespace cosapi {
namespace moc {

MOCCommandCalls serialRecordTableCalls() {
    MOCCommandCalls calls;  // every call: the caller's context unchanged, one exchange
    calls.enrollPoll = ModuleCall::within(kStatusTimeout);
    calls.verifyPoll = ModuleCall::within(kStatusTimeout);
    calls.abort = ModuleCall::within(kAbortTimeout);
    calls.calibrate = ModuleCall::within(kCalibrateTimeout);
    calls.sensorImage = ModuleCall::within(kImageTimeout);
    return calls;
}

}  // namespace moc
}  // namespace cosapi

FPAPI_SerialMOCDataFPModule::FPAPI_SerialMOCDataFPModule(BaseAPIEx_SerialFPModule *transport, bool ledActions)
    : FPAPI_WBFMOCDataFPModule(transport, cosapi::moc::serialRecordTableCalls(), ledActions) {}

FPAPI_SerialMOCDataFPModule::~FPAPI_SerialMOCDataFPModule() = default;
