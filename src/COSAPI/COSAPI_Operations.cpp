// The operation calls of the COSAPI function interface: thin forwarders from a
// connection context to one API object of its COSInstance. They keep no state,
// take no lock and convert no codes.
#include <cstring>
#include <memory>
#include <utility>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPIContext.h"
#include "COSAPI/COSAPIGuard.h"

namespace {

// Runs call(api, deviceHandle) on the context's API object held in `member`.
template <class Api, class Call>
uint32_t forward(_COSAPIContext *context, std::unique_ptr<Api> COSInstance::*member, Call &&call) noexcept {
    // A null context is the only case reported as COSAPI_ARGUMENTBAD. Every forwarder in this file
    // shares this check, so none of them tests the context itself, and a null context never
    // reaches an API object.
    if (!context) return COSAPI_ARGUMENTBAD;
    // A context with no COSInstance, or whose COSInstance holds no object in the chosen member,
    // gives COSAPI_NOT_SUPPORTED rather than a dereference. For example, a device kind built
    // without an AuthAPI answers every PIN call this way.
    if (!context->instance || !(context->instance->*member)) return COSAPI_NOT_SUPPORTED;
    // The reference is taken only after the member was found non-empty. The API object stays owned
    // by the COSInstance's unique_ptr, and nothing here moves or resets it.
    Api &api = *(context->instance->*member);
    // The device handle is read once into a local, and the guarded lambda captures it by
    // reference. The call therefore sees the handle as it was on entry, together with the API
    // object chosen above.
    void *handle = context->deviceHandle;
    // The call runs inside cosapi::cosapiGuard, and the guard's result is returned unchanged. None
    // of the forwarders below remaps a code, so callers see exactly what the API object or the
    // guard yields.
    return cosapi::cosapiGuard([&] { return call(api, handle); });
}

// Picks the DevAPI object held in COSInstance::m_devAPI. Device management and firmware calls go
// through this path.
template <class Call>
uint32_t toDevice(_COSAPIContext *context, Call &&call) noexcept {
    // std::forward keeps the callable's value category when it is handed on to forward, so the
    // lambda is neither copied nor forced to an lvalue.
    return forward(context, &COSInstance::m_devAPI, std::forward<Call>(call));
}

// Picks the AuthAPI object held in COSInstance::m_authAPI. All PIN calls go through this path.
template <class Call>
uint32_t toAuth(_COSAPIContext *context, Call &&call) noexcept {
    return forward(context, &COSInstance::m_authAPI, std::forward<Call>(call));
}

// Picks the FPAPI object held in COSInstance::m_fpAPI. Fingerprint, image, sensor and
// secure-connection calls go through this path.
template <class Call>
uint32_t toFinger(_COSAPIContext *context, Call &&call) noexcept {
    return forward(context, &COSInstance::m_fpAPI, std::forward<Call>(call));
}

// The to-loader modes of the three facade calls.
constexpr int kToLoaderV1 = 1;
// The modes are not consecutive: V2 passes 3 and V3 passes 4, and no entry point in this file
// passes 2. DevAPI::toLoader receives the number as it stands.
constexpr int kToLoaderV2 = 3;
// Only these three values ever reach toLoader from this file, one for each facade call.
constexpr int kToLoaderV3 = 4;
// The kind updateCOS is given: firmware of a fingerprint module.
constexpr int kUpdateFPModule = 1;

// Shared body of the three ToLoader entry points. They differ only in the mode, while the two
// reserved words and the control pointer are passed through untouched.
uint32_t toLoader(_COSAPIContext *context, _cosDeviceContext *control, uintptr_t reserved1, uintptr_t reserved2,
                  int mode) noexcept {
    // Uses the same DevAPI path as the other device calls, so a missing context, instance or
    // DevAPI is reported before any mode is sent.
    return toDevice(context, [&](DevAPI &api, void *handle) {
        return api.toLoader(handle, control, reserved1, reserved2, mode);
    });
}

}  // namespace

extern "C" {

// ---- device management ----------------------------------------------------------

uint32_t COSAPI_GetDeviceInfo(_COSAPIContext *context, _cosDeviceContext *control, unsigned int flags,
                              _COSAPI_DevInfo *info) {
    // info is checked here as well as context because it is written before forwarding. A null info
    // would fault in memset, so it is rejected first, and nothing is cleared.
    if (!context || !info) return COSAPI_ARGUMENTBAD;
    // The record is zeroed before any field is set. A caller therefore sees zeros in every field
    // that was not requested, even when the later call returns COSAPI_NOT_SUPPORTED.
    std::memset(info, 0, sizeof(*info));
    // The COS type comes from the context, not from the device, and only its low 8 bits are kept.
    // For example, a context cosType of 0x05 with the COSAPI_DEVINFO_COSTYPE flag stores 5 in
    // byCOSType. This is done even when the DevAPI object turns out to be absent.
    if (flags & COSAPI_DEVINFO_COSTYPE) info->byCOSType = static_cast<uint8_t>(context->cosType & 0xFFu);
    // If no DevAPI exists, the caller gets COSAPI_NOT_SUPPORTED, but byCOSType may already hold
    // the context's type.
    return toDevice(context, [&](DevAPI &api, void *handle) {
        // The COSTYPE bit is cleared because this function already answered it. For example, flags
        // 0x800A (version, serial number, COS type) reach DevAPI as 0x8008.
        return api.getDeviceInfo(handle, control, flags & ~COSAPI_DEVINFO_COSTYPE, info);
    });
}

// The kind byte and the data buffer reach DevAPI unchanged. This layer checks neither their range
// nor their length.
uint32_t COSAPI_FormatDevice(_COSAPIContext *context, _cosDeviceContext *control, unsigned char kind,
                             const unsigned char *data, size_t length) {
    return toDevice(context,
                    [&](DevAPI &api, void *handle) { return api.formatDevice(handle, control, kind, data, length); });
}

// The signature buffer and its length pointer are passed as given, so any in/out sizing rule of
// the length belongs to DevAPI.
uint32_t COSAPI_SignWithSM2(_COSAPIContext *context, _cosDeviceContext *control, const unsigned char *data,
                            size_t length, unsigned char *signature, size_t *signatureLength) {
    return toDevice(context, [&](DevAPI &api, void *handle) {
        return api.signWithSM2(handle, control, data, length, signature, signatureLength);
    });
}

// The key bytes are forwarded without a copy or a length check. The same holds for
// ImportCommCryptKey below.
uint32_t COSAPI_SetCommCryptKey(_COSAPIContext *context, _cosDeviceContext *control, const unsigned char *key,
                                size_t length) {
    return toDevice(context,
                    [&](DevAPI &api, void *handle) { return api.setCommCryptKey(handle, control, key, length); });
}

uint32_t COSAPI_ImportCommCryptKey(_COSAPIContext *context, _cosDeviceContext *control, const unsigned char *key,
                                   size_t length) {
    return toDevice(context,
                    [&](DevAPI &api, void *handle) { return api.importCommCryptKey(handle, control, key, length); });
}

// All five serial settings are forwarded as separate values. Nothing here checks that the baud
// rate or the byte-sized settings form a valid combination.
uint32_t COSAPI_SwitchSerialParameter(_COSAPIContext *context, _cosDeviceContext *control, unsigned int baudRate,
                                      unsigned char dataBits, unsigned char stopBits, unsigned char parity,
                                      unsigned char flowControl) {
    return toDevice(context, [&](DevAPI &api, void *handle) {
        return api.switchSerialParameter(handle, control, baudRate, dataBits, stopBits, parity, flowControl);
    });
}

// The command and response buffers are forwarded as they are. responseLength is the caller's
// pointer, and DevAPI decides how it is read and written.
uint32_t COSAPI_SendCommand(_COSAPIContext *context, _cosDeviceContext *control, const unsigned char *command,
                            size_t length, unsigned char *response, size_t *responseLength) {
    return toDevice(context, [&](DevAPI &api, void *handle) {
        return api.sendCommand(handle, control, command, length, response, responseLength);
    });
}

// type is meant to be one of the COSAPI_CMDSET_TYPE values, but it is passed raw. An unknown value
// is left for DevAPI::sendCommandEx to handle.
uint32_t COSAPI_SendCommandEx(_COSAPIContext *context, _cosDeviceContext *control, _COSAPI_CMDSET_TYPE type,
                              const unsigned char *command, size_t length, unsigned char *response,
                              size_t *responseLength) {
    return toDevice(context, [&](DevAPI &api, void *handle) {
        return api.sendCommandEx(handle, control, type, command, length, response, responseLength);
    });
}

// This call takes no arguments beyond the context and the control pointer, and it returns DevAPI's
// code as is.
uint32_t COSAPI_Shuffle(_COSAPIContext *context, _cosDeviceContext *control) {
    return toDevice(context, [&](DevAPI &api, void *handle) { return api.shuffle(handle, control); });
}

// The led and state numbers go straight to DevAPI::controlLED. Their meaning is fixed there, not
// here.
uint32_t COSAPI_Control_LED(_COSAPIContext *context, _cosDeviceContext *control, unsigned int led,
                            unsigned int state) {
    return toDevice(context, [&](DevAPI &api, void *handle) { return api.controlLED(handle, control, led, state); });
}

// The setting travels as a size_t and is not narrowed or checked on its way to DevAPI.
uint32_t COSAPI_SetUSBSelectiveSuspend(_COSAPIContext *context, _cosDeviceContext *control, size_t setting) {
    return toDevice(context,
                    [&](DevAPI &api, void *handle) { return api.setUSBSelectiveSuspend(handle, control, setting); });
}

// ---- firmware -----------------------------------------------------------------------

uint32_t COSAPI_FPModule_UpdateCOS(_COSAPIContext *context, _cosDeviceContext *control, const unsigned char *image,
                                   size_t length, COSAPI_ProgressFunc progress, void *user) {
    // The image is always sent with kUpdateFPModule (1) as its kind. The progress callback and its
    // user argument are handed to DevAPI, and this layer never calls them itself.
    return toDevice(context, [&](DevAPI &api, void *handle) {
        return api.updateImage(handle, control, image, length, progress, user, kUpdateFPModule);
    });
}

uint32_t COSAPI_FPModule_ToLoader(_COSAPIContext *context, _cosDeviceContext *control, uintptr_t reserved1,
                                  uintptr_t reserved2) {
    // Mode 1, through the shared toLoader helper.
    return toLoader(context, control, reserved1, reserved2, kToLoaderV1);
}

uint32_t COSAPI_FPModule_ToLoader_V2(_COSAPIContext *context, _cosDeviceContext *control, uintptr_t reserved1,
                                     uintptr_t reserved2) {
    // Mode 3, through the shared toLoader helper.
    return toLoader(context, control, reserved1, reserved2, kToLoaderV2);
}

uint32_t COSAPI_FPModule_ToLoader_V3(_COSAPIContext *context, _cosDeviceContext *control, uintptr_t reserved1,
                                     uintptr_t reserved2) {
    // Mode 4, through the shared toLoader helper.
    return toLoader(context, control, reserved1, reserved2, kToLoaderV3);
}

// The address is forwarded as an unsigned int, with no alignment or range check here.
uint32_t COSAPI_FPModule_SetDownloadBaseAddress(_COSAPIContext *context, _cosDeviceContext *control,
                                                unsigned int address) {
    return toDevice(context, [&](DevAPI &api, void *handle) { return api.setBaseAddress(handle, control, address); });
}

// Unlike UpdateCOS, this passes no kind argument, and it calls DevAPI::downloadImage rather than
// updateImage. The progress callback and user argument are forwarded in the same way.
uint32_t COSAPI_FPModule_DownloadCOS(_COSAPIContext *context, _cosDeviceContext *control,
                                     const unsigned char *image, size_t length, COSAPI_ProgressFunc progress,
                                     void *user) {
    return toDevice(context, [&](DevAPI &api, void *handle) {
        return api.downloadImage(handle, control, image, length, progress, user);
    });
}

// This forwards with no data, so the call needs only a DevAPI on the context.
uint32_t COSAPI_FPModule_ClearCOS(_COSAPIContext *context, _cosDeviceContext *control) {
    return toDevice(context, [&](DevAPI &api, void *handle) { return api.clearCOS(handle, control); });
}

// The serial bytes and their length are forwarded. Nothing here checks them against the 32-byte
// serial number field of _COSAPI_DevInfo.
uint32_t COSAPI_FPModule_WriteSN(_COSAPIContext *context, _cosDeviceContext *control, const unsigned char *serial,
                                 size_t length) {
    return toDevice(context, [&](DevAPI &api, void *handle) { return api.writeSN(handle, control, serial, length); });
}

// buffer and length are forwarded as a pair, so any size negotiation through the length pointer is
// DevAPI's.
uint32_t COSAPI_FPModule_GetChallenge(_COSAPIContext *context, _cosDeviceContext *control, unsigned char *buffer,
                                      size_t *length) {
    return toDevice(context,
                    [&](DevAPI &api, void *handle) { return api.getChallenge(handle, control, buffer, length); });
}

// The activation data is forwarded unchanged.
uint32_t COSAPI_FPModule_Activate(_COSAPIContext *context, _cosDeviceContext *control, const unsigned char *data,
                                  size_t length) {
    return toDevice(context, [&](DevAPI &api, void *handle) { return api.activate(handle, control, data, length); });
}

// ---- PIN management -----------------------------------------------------------------

uint32_t COSAPI_InitPIN(_COSAPIContext *context, _cosDeviceContext *control, unsigned char kind,
                        const unsigned char *pin, size_t length) {
    // This is the first PIN call. Every call in this group fails with COSAPI_NOT_SUPPORTED when
    // the instance has no AuthAPI, before the kind or PIN bytes are looked at.
    return toAuth(context, [&](AuthAPI &api, void *handle) { return api.initPIN(handle, control, kind, pin, length); });
}

uint32_t COSAPI_VerifyPIN(_COSAPIContext *context, _cosDeviceContext *control, unsigned char kind,
                          const unsigned char *pin, size_t length) {
    // The PIN bytes are passed by pointer and length. Nothing in this layer copies or clears them.
    return toAuth(context,
                  [&](AuthAPI &api, void *handle) { return api.verifyPIN(handle, control, kind, pin, length); });
}

uint32_t COSAPI_ChangePIN(_COSAPIContext *context, _cosDeviceContext *control, unsigned char kind,
                          const unsigned char *oldPin, size_t oldLength, const unsigned char *newPin,
                          size_t newLength) {
    // The old and new PIN are each passed with their own length, so PINs of different lengths are
    // allowed through.
    return toAuth(context, [&](AuthAPI &api, void *handle) {
        return api.changePIN(handle, control, kind, oldPin, oldLength, newPin, newLength);
    });
}

uint32_t COSAPI_GetRetryCount(_COSAPIContext *context, _cosDeviceContext *control, unsigned char kind,
                              size_t *count) {
    // count is the caller's output pointer and is written only by AuthAPI.
    return toAuth(context, [&](AuthAPI &api, void *handle) { return api.getRetryCount(handle, control, kind, count); });
}

uint32_t COSAPI_GetPINInitState(_COSAPIContext *context, _cosDeviceContext *control, unsigned char kind,
                                unsigned char *state) {
    // state is written by AuthAPI, and on failure this layer leaves it as the caller set it.
    return toAuth(context,
                  [&](AuthAPI &api, void *handle) { return api.getPINInitState(handle, control, kind, state); });
}

uint32_t COSAPI_ClearPINState(_COSAPIContext *context, _cosDeviceContext *control, unsigned char kind) {
    // This forwards only the kind, and AuthAPI decides which state is cleared.
    return toAuth(context, [&](AuthAPI &api, void *handle) { return api.clearPINState(handle, control, kind); });
}

uint32_t COSAPI_GetPINVerifyState(_COSAPIContext *context, _cosDeviceContext *control, unsigned char kind,
                                  unsigned char *state) {
    // Like GetPINInitState, this writes one state byte through the caller's pointer.
    return toAuth(context,
                  [&](AuthAPI &api, void *handle) { return api.getPINVerifyState(handle, control, kind, state); });
}

// ---- fingerprints ----------------------------------------------------------------------

uint32_t COSAPI_EnrollFP(_COSAPIContext *context, _cosDeviceContext *control,
                         const _COSAPI_EnrollFPMessage *message) {
    // The message is passed by const pointer, so the record it holds stays owned by the caller.
    return toFinger(context, [&](FPAPI &api, void *handle) { return api.enrollFP(handle, control, message); });
}

uint32_t COSAPI_GetEnrollFPStateEx(_COSAPIContext *context, _cosDeviceContext *control,
                                   const _COSAPI_GetFPStatusParam *param, _COSAPI_FPRecord *record) {
    // param may be null. The non-Ex form below always passes null, and FPAPI receives it
    // unchanged.
    return toFinger(context,
                    [&](FPAPI &api, void *handle) { return api.getEnrollFPState(handle, control, param, record); });
}

uint32_t COSAPI_GetEnrollFPState(_COSAPIContext *context, _cosDeviceContext *control, _COSAPI_FPRecord *record) {
    // The plain form is the Ex call with no status parameters. Both therefore reach the same
    // FPAPI::getEnrollFPState.
    return COSAPI_GetEnrollFPStateEx(context, control, nullptr, record);
}

uint32_t COSAPI_VerifyFP(_COSAPIContext *context, _cosDeviceContext *control,
                         const _COSAPI_VerifyFPMessage *message) {
    // For a kind-2 message, the candidate list pointer inside it goes to FPAPI as the caller's
    // memory.
    return toFinger(context, [&](FPAPI &api, void *handle) { return api.verifyFP(handle, control, message); });
}

uint32_t COSAPI_GetVerifyFPStateEx(_COSAPIContext *context, _cosDeviceContext *control,
                                   const _COSAPI_GetFPStatusParam *param, _COSAPI_VerifyFPResult *results,
                                   size_t *count) {
    return toFinger(context, [&](FPAPI &api, void *handle) {
        // results and count are forwarded together. Per the type header, each result's
        // record.dataType is preset by the caller before this call.
        return api.getVerifyFPState(handle, control, param, results, count);
    });
}

uint32_t COSAPI_GetVerifyFPState(_COSAPIContext *context, _cosDeviceContext *control,
                                 _COSAPI_VerifyFPResult *results, size_t *count) {
    // The plain form is the Ex call with a null parameter pointer.
    return COSAPI_GetVerifyFPStateEx(context, control, nullptr, results, count);
}

uint32_t COSAPI_GetFPList(_COSAPIContext *context, _cosDeviceContext *control, _COSAPI_FPRecord *records,
                          size_t *count) {
    // records and count are forwarded as a pair, so FPAPI decides how count is read as a capacity
    // and written back.
    return toFinger(context, [&](FPAPI &api, void *handle) { return api.getFPList(handle, control, records, count); });
}

uint32_t COSAPI_GetFPList_BIOS(_COSAPIContext *context, _cosDeviceContext *control, _COSAPI_FPRecord *records,
                               size_t *count) {
    // This reaches a separate FPAPI method, getFPListBios, not getFPList, although the arguments
    // are the same.
    return toFinger(context,
                    [&](FPAPI &api, void *handle) { return api.getFPListBios(handle, control, records, count); });
}

uint32_t COSAPI_AbortFP(_COSAPIContext *context, _cosDeviceContext *control) {
    // This forwards with no data. How an operation already running is cut short is up to FPAPI.
    return toFinger(context, [&](FPAPI &api, void *handle) { return api.abortFP(handle, control); });
}

uint32_t COSAPI_DeleteFP(_COSAPIContext *context, _cosDeviceContext *control, const _COSAPI_FPRecord *records,
                         size_t count) {
    // The records array and its count are forwarded together. A count of zero is passed on, not
    // refused here.
    return toFinger(context, [&](FPAPI &api, void *handle) { return api.deleteFP(handle, control, records, count); });
}

uint32_t COSAPI_CalibrateFP(_COSAPIContext *context, _cosDeviceContext *control) {
    // This forwards with no data to FPAPI::calibrateFP.
    return toFinger(context, [&](FPAPI &api, void *handle) { return api.calibrateFP(handle, control); });
}

uint32_t COSAPI_IsFPRecordsEqual(_COSAPIContext *context, _cosDeviceContext *control, const _COSAPI_FPRecord *a,
                                 const _COSAPI_FPRecord *b) {
    // The comparison is FPAPI's, and its answer is carried in the returned code.
    return toFinger(context, [&](FPAPI &api, void *handle) { return api.isFPRecordsEqual(handle, control, a, b); });
}

uint32_t COSAPI_GetFPVerifyState(_COSAPIContext *context, _cosDeviceContext *control,
                                 const _COSAPI_FPRecord *record, unsigned char *state) {
    // One record is forwarded, and its state is written through the caller's byte pointer.
    return toFinger(context,
                    [&](FPAPI &api, void *handle) { return api.getFPVerifyState(handle, control, record, state); });
}

uint32_t COSAPI_EnrollImage(_COSAPIContext *context, _cosDeviceContext *control) {
    // This forwards with no data to FPAPI::enrollImage.
    return toFinger(context, [&](FPAPI &api, void *handle) { return api.enrollImage(handle, control); });
}

uint32_t COSAPI_GetSensorImage(_COSAPIContext *context, _cosDeviceContext *control, unsigned char mode,
                               unsigned char *buffer, size_t *length) {
    return toFinger(context, [&](FPAPI &api, void *handle) {
        // The mode byte and the buffer with its in/out length go to FPAPI as given.
        return api.getSensorImage(handle, control, mode, buffer, length);
    });
}

uint32_t COSAPI_GetEnrollFPData(_COSAPIContext *context, _cosDeviceContext *control, unsigned char *buffer,
                                size_t *length) {
    // Enrol data comes back through the caller's buffer and length pointer.
    return toFinger(context,
                    [&](FPAPI &api, void *handle) { return api.getEnrollFPData(handle, control, buffer, length); });
}

uint32_t COSAPI_GetEnrollFPModule(_COSAPIContext *context, _cosDeviceContext *control, unsigned char *buffer,
                                  size_t *length) {
    // This is the same buffer pattern as GetEnrollFPData, but it calls FPAPI::getEnrollFPModule.
    return toFinger(context,
                    [&](FPAPI &api, void *handle) { return api.getEnrollFPModule(handle, control, buffer, length); });
}

uint32_t COSAPI_ImportFPData(_COSAPIContext *context, _cosDeviceContext *control, const unsigned char *data,
                             size_t length) {
    // The import bytes are forwarded by pointer and length, with no copy.
    return toFinger(context,
                    [&](FPAPI &api, void *handle) { return api.importFPData(handle, control, data, length); });
}

uint32_t COSAPI_ImportFPModule(_COSAPIContext *context, _cosDeviceContext *control, const unsigned char *data,
                               size_t length) {
    // This is the counterpart of ImportFPData that calls FPAPI::importFPModule.
    return toFinger(context,
                    [&](FPAPI &api, void *handle) { return api.importFPModule(handle, control, data, length); });
}

uint32_t COSAPI_WriteFPName(_COSAPIContext *context, _cosDeviceContext *control, const _COSAPI_FPRecord *record,
                            const char *name) {
    // The name is a plain char pointer, and any length rule for it is FPAPI's.
    return toFinger(context,
                    [&](FPAPI &api, void *handle) { return api.writeFPName(handle, control, record, name); });
}

uint32_t COSAPI_ReadFPName(_COSAPIContext *context, _cosDeviceContext *control, const _COSAPI_FPRecord *record,
                           char *buffer, size_t *length) {
    // The name is read into the caller's buffer, and length is passed through for FPAPI to use.
    return toFinger(context,
                    [&](FPAPI &api, void *handle) { return api.readFPName(handle, control, record, buffer, length); });
}

uint32_t COSAPI_SetFPSensorParam(_COSAPIContext *context, _cosDeviceContext *control,
                                 const _COSAPI_FPSensorParam *param) {
    // The three sensor values are passed as one struct pointer.
    return toFinger(context, [&](FPAPI &api, void *handle) { return api.setFPSensorParam(handle, control, param); });
}

uint32_t COSAPI_GetFPSensorParam(_COSAPIContext *context, _cosDeviceContext *control,
                                 _COSAPI_FPSensorParam *param) {
    // FPAPI fills the caller's three-value struct.
    return toFinger(context, [&](FPAPI &api, void *handle) { return api.getFPSensorParam(handle, control, param); });
}

// ---- secure connection -------------------------------------------------------

uint32_t COSAPI_SDCP_GetCertSizes(_COSAPIContext *context, _cosDeviceContext *control, size_t *first,
                                  size_t *second, size_t *third) {
    // Three separate output pointers receive the sizes from FPAPI::get_cert_sizes.
    return toFinger(context,
                    [&](FPAPI &api, void *handle) { return api.get_cert_sizes(handle, control, first, second, third); });
}

uint32_t COSAPI_SDCP_ConnectSecure(_COSAPIContext *context, _cosDeviceContext *control,
                                   const _COSAPI_SDCP_Handshake_Host *host, _COSAPI_SDCP_Handshake_Device **device) {
    // The device records come back through a pointer-to-pointer, which FPAPI::connect_secure
    // fills.
    return toFinger(context, [&](FPAPI &api, void *handle) { return api.connect_secure(handle, control, host, device); });
}

uint32_t COSAPI_SDCP_ReonnectSecure(_COSAPIContext *context, _cosDeviceContext *control,
                                    const _COSAPI_SDCP_Reconnect_Host *host, _COSAPI_SDCP_Reconnect_Device **device) {
    // The same pattern as ConnectSecure, but with the single-blob reconnect records and
    // FPAPI::reconnect_secure.
    return toFinger(context,
                    [&](FPAPI &api, void *handle) { return api.reconnect_secure(handle, control, host, device); });
}

uint32_t COSAPI_SDCP_EnrollBegin(_COSAPIContext *context, _cosDeviceContext *control, _COSAPI_DATA_BLOB **nonce) {
    // The nonce is returned through a blob pointer-to-pointer written by FPAPI.
    return toFinger(context, [&](FPAPI &api, void *handle) { return api.enroll_begin(handle, control, nonce); });
}

uint32_t COSAPI_SDCP_EnrollCommit(_COSAPIContext *context, _cosDeviceContext *control,
                                  const _COSAPI_DATA_BLOB *enrollmentId) {
    // enrollmentId is the caller's blob and is passed as const.
    return toFinger(context,
                    [&](FPAPI &api, void *handle) { return api.enroll_commit(handle, control, enrollmentId); });
}

uint32_t COSAPI_SDCP_EnrollDiscard(_COSAPIContext *context, _cosDeviceContext *control) {
    // This forwards with no data to FPAPI::enroll_discard.
    return toFinger(context, [&](FPAPI &api, void *handle) { return api.enroll_discard(handle, control); });
}

uint32_t COSAPI_SDCP_IdentifyConfirm(_COSAPIContext *context, _cosDeviceContext *control,
                                     const _COSAPI_DATA_BLOB *nonce, _COSAPI_DATA_BLOB **id,
                                     _COSAPI_DATA_BLOB **mac) {
    // The caller's nonce goes in, and both the id and mac blob pointers come back through FPAPI.
    return toFinger(context,
                    [&](FPAPI &api, void *handle) { return api.identify_confirm(handle, control, nonce, id, mac); });
}

uint32_t COSAPI_SDCP_GetSecureFPList(_COSAPIContext *context, _cosDeviceContext *control,
                                     _COSAPI_SDCP_SecureFingerType type, _COSAPI_FPRecord *records, size_t *count) {
    // type is expected to be COSAPI_SDCP_FINGER_FIRST, SECOND or BOTH. It is passed without a
    // check.
    return toFinger(context, [&](FPAPI &api, void *handle) {
        return api.get_secure_fp_list(handle, control, type, records, count);
    });
}

uint32_t COSAPI_SDCP_SetCertProtect(_COSAPIContext *context, _cosDeviceContext *control, unsigned char protect) {
    // The protect byte becomes a bool, so any nonzero value, for example 2, arrives as true, and
    // only 0 arrives as false.
    return toFinger(context,
                    [&](FPAPI &api, void *handle) { return api.set_cert_protect(handle, control, protect != 0); });
}

}  // extern "C"
