/*
 * Drives the image-capture modules. Each public operation first checks that a transport and a
 * reply parser exist, then sends one module command through exchange, which forwards it to the
 * seam's moduleCommand with a call form chosen for that operation. Frames go through frame, which
 * wraps a single mode byte in 0x22 and hands the reply to deliverReply for the caller's buffer.
 * The subclasses only choose whether mode 4 is served as a frame, and no state changes between
 * calls.
 */
#include "COSAPI/api/fingerprint/FPAPI_WBFImageModule.h"

#include "COSAPI/api/devmgmt/RawModuleCommand.h"
#include "COSAPI/api/fingerprint/SModuleFPCommands.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/CmdSet.h"

namespace {

// How the module's commands travel.
constexpr ModuleCall kCalibrateCall = ModuleCall::within(5000);
constexpr ModuleCall kAbortCall = ModuleCall::within(1000);
constexpr ModuleCall kImageCall = ModuleCall::within(60000);
constexpr ModuleCall kFrameCall = ModuleCall::within(4000);
constexpr ModuleCall kSensorConfigCall = ModuleCall::asIs();

// The sensor-image mode answered with a frame, and the frame mode it asks for.
constexpr unsigned char kFrameImageMode = 4;
// getSensorImage sends this byte in place of the caller's mode 4.
constexpr unsigned char kImageFrameMode = 0x00;

// 0x47 carries one byte per value, then zeros up to this size; 0x46 answers
// at least one byte per value.
constexpr size_t kSensorConfigSize = 16;
// getFPSensorParam refuses a reply shorter than this, and setFPSensorParam fills only this many
// leading bytes of the 16.
constexpr size_t kSensorValues = 3;

}  // namespace

// ---- FPAPI_WBFImageModule ------------------------------------------------------

FPAPI_WBFImageModule::FPAPI_WBFImageModule(BaseAPIEx_WBFKey *transport, bool frames)
    : FPAPI_WBFImageModule(static_cast<ModuleExchange *>(transport), frames, false) {}

// The transport constructor lands here after a static_cast, so a null BaseAPIEx_WBFKey stays null
// and ready reports COSAPI_BASEAPI_INVALID. The calibration call form is fixed once, here.
FPAPI_WBFImageModule::FPAPI_WBFImageModule(ModuleExchange *link, bool frames, bool calibrateOnCallersContext)
    : m_baseAPI(link),
      m_recvParser(new RecvParser_SModule),
      m_frames(frames),
      m_calibrateCall(calibrateOnCallersContext ? ModuleCall::asIs() : kCalibrateCall) {}

FPAPI_WBFImageModule::~FPAPI_WBFImageModule() = default;

// Every public operation calls this first, so no argument is checked and nothing is sent while the
// seam or the parser is missing.
uint32_t FPAPI_WBFImageModule::ready() const {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    return COSAPI_OK;
}

uint32_t FPAPI_WBFImageModule::exchange(void *handle, void *context, const ModuleCall &call, unsigned char command,
                                        const unsigned char *data, size_t length, CmdSet_SModule *reply) {
    return m_baseAPI->moduleCommand(handle, context, call, command, data, length, reply);
}

// The mode goes out by address as a one-byte payload. When the exchange fails, the caller's buffer
// and length are not touched.
uint32_t FPAPI_WBFImageModule::frame(void *handle, void *context, const ModuleCall &call, unsigned char mode,
                                     unsigned char *buffer, size_t *length) {
    CmdSet_SModule reply;
    const uint32_t rc = exchange(handle, context, call, SMODULE_INS_CAPTURE_FRAME, &mode, 1, &reply);
    if (rc != COSAPI_OK) return rc;
    return cosapi::devmgmt::deliverReply(reply, buffer, length);
}

uint32_t FPAPI_WBFImageModule::calibrateFP(void *handle, void *context) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // m_calibrateCall was chosen at construction: either a copy of the context with 5000 ms, or
    // the caller's context unchanged for a twin that asked for it.
    return exchange(handle, context, m_calibrateCall, SMODULE_INS_CALIBRATE, nullptr, 0, nullptr);
}

uint32_t FPAPI_WBFImageModule::abortFP(void *handle, void *context) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return exchange(handle, context, kAbortCall, SMODULE_INS_ABORT, nullptr, 0, nullptr);
}

uint32_t FPAPI_WBFImageModule::getSensorImage(void *handle, void *context, unsigned char mode, unsigned char *buffer,
                                              size_t *length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!length) return COSAPI_ARGUMENTBAD;
    static const unsigned char kImageCommands[] = {SMODULE_INS_SENSOR_IMAGE_0, SMODULE_INS_SENSOR_IMAGE_1,
                                                   SMODULE_INS_SENSOR_IMAGE_2};
    // This test comes before the table bound. Mode 4 lies outside the three-entry table, so an
    // edition without frames falls through to COSAPI_NOT_SUPPORTED. A frame edition sends 0x22
    // with mode byte 0 instead.
    if (mode == kFrameImageMode && m_frames) return frame(handle, context, kImageCall, kImageFrameMode, buffer, length);
    // Only modes 0, 1 and 2 index the table. For example, mode 3 or 5 answers COSAPI_NOT_SUPPORTED
    // before anything is sent.
    if (mode >= sizeof kImageCommands) return COSAPI_NOT_SUPPORTED;
    CmdSet_SModule reply;
    rc = exchange(handle, context, kImageCall, kImageCommands[mode], nullptr, 0, &reply);
    if (rc != COSAPI_OK) return rc;
    return cosapi::devmgmt::deliverReply(reply, buffer, length);
}

// ---- FPAPI_WBFImageSensorModule ------------------------------------------------

FPAPI_WBFImageSensorModule::FPAPI_WBFImageSensorModule(BaseAPIEx_WBFKey *transport)
    : FPAPI_WBFImageModule(transport, true) {}

FPAPI_WBFImageSensorModule::FPAPI_WBFImageSensorModule(ModuleExchange *link)
    : FPAPI_WBFImageModule(link, true, false) {}

FPAPI_WBFImageSensorModule::~FPAPI_WBFImageSensorModule() = default;

uint32_t FPAPI_WBFImageSensorModule::captureFrame(void *handle, void *context, unsigned char mode,
                                                  unsigned char *buffer, size_t *length) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!length) return COSAPI_ARGUMENTBAD;
    // Unlike getSensorImage, this sends the caller's mode byte unchanged, with the 4000 ms call
    // form.
    return frame(handle, context, kFrameCall, mode, buffer, length);
}

uint32_t FPAPI_WBFImageSensorModule::setFPSensorParam(void *handle, void *context,
                                                      const _COSAPI_FPSensorParam *param) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!param) return COSAPI_ARGUMENTBAD;
    // Zero-initialised, so bytes 3 to 15 go out as zeros.
    unsigned char data[kSensorConfigSize] = {};
    // Each value is cut to its low byte; for example, 0x1234 is sent as 0x34.
    data[0] = static_cast<unsigned char>(param->param1);
    data[1] = static_cast<unsigned char>(param->param2);
    data[2] = static_cast<unsigned char>(param->param3);
    return exchange(handle, context, kSensorConfigCall, SMODULE_INS_SET_SENSOR_CONFIG, data, sizeof data, nullptr);
}

uint32_t FPAPI_WBFImageSensorModule::getFPSensorParam(void *handle, void *context, _COSAPI_FPSensorParam *param) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!param) return COSAPI_ARGUMENTBAD;
    CmdSet_SModule reply;
    rc = exchange(handle, context, kSensorConfigCall, SMODULE_INS_GET_SENSOR_CONFIG, nullptr, 0, &reply);
    if (rc != COSAPI_OK) return rc;
    // Bytes after the third are ignored. On a short or empty reply the record is not written.
    if (reply.m_inLen < kSensorValues || !reply.m_inData) return COSAPI_RECEIVE_DATA_INVALID;
    param->param1 = reply.m_inData[0];
    param->param2 = reply.m_inData[1];
    param->param3 = reply.m_inData[2];
    return COSAPI_OK;
}

// ---- the module classes --------------------------------------------------------

FPAPI_WBFMOH96FPModule::FPAPI_WBFMOH96FPModule(BaseAPIEx_WBFKey *transport) : FPAPI_WBFImageSensorModule(transport) {}
FPAPI_WBFMOH96FPModule::~FPAPI_WBFMOH96FPModule() = default;

FPAPI_WBFMOH160FPModule::FPAPI_WBFMOH160FPModule(BaseAPIEx_WBFKey *transport)
    : FPAPI_WBFImageSensorModule(transport) {}
FPAPI_WBFMOH160FPModule::~FPAPI_WBFMOH160FPModule() = default;

// The uint8_t has no name and no effect on the object.
FPAPI_WBFMOHFPModule::FPAPI_WBFMOHFPModule(BaseAPIEx_WBFKey *transport, uint8_t)
    : FPAPI_WBFImageSensorModule(transport) {}
FPAPI_WBFMOHFPModule::~FPAPI_WBFMOHFPModule() = default;

// With frames false, mode 4 answers COSAPI_NOT_SUPPORTED.
FPAPI_WBFMOSFPModule::FPAPI_WBFMOSFPModule(BaseAPIEx_WBFKey *transport) : FPAPI_WBFImageModule(transport, false) {}
FPAPI_WBFMOSFPModule::~FPAPI_WBFMOSFPModule() = default;
