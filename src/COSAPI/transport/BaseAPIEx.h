// The transport base and the per-call control record.
//
// An API object copies the facade's control record into a local one with
// BaseAPIEx::init_cosctx (zeroed when there is none), sets its time-out, builds
// the transport's parameter record and a request and reply set, and calls the
// concrete transport's typed sendOutput / sendInput / sendCommand:
//
//   sendOutput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt,
//              const CmdControlParam *control, <own ProtocalParam> *param, const CmdSet *request)
//   sendInput (same first five, CmdSet *response)
//   sendCommand(same first five, const CmdSet *request, CmdSet *response)
//
// A concrete transport (BaseAPIEx_<Transport>) creates its framing in its
// constructor and stores it in m_protocal; the base releases it. Transports
// convert DeviceIo failures with COSCommon_DeviceIoRetConvert and cipher
// failures with COSCommon_CommUtilRetConvert, and never keep the caller's
// records or sets beyond the call.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/DeviceIo/DeviceIoContext.h"
#include "COSAPI/transport/CmdCryptParam.h"
#include "COSAPI/transport/CmdProtocal.h"
#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/COSReturnCode.h"

extern "C" {

// The per-call control record as the API objects build it; the same layout as
// _deviceContext (DeviceIoContext.h), whose DEVIO_MODE_* and DEVIO_KIND_*
// values it uses. API objects leave mode 0; each transport sets it per exchange.
typedef struct _cosDeviceContext {
    uint32_t mode;
    uint32_t kind;           // control kind, DEVIO_KIND_PLAIN for a plain exchange
    void *argument;          // data of the control kind (kind 8: pointer to a uint64_t idle time in ms)
    unsigned char serialParamValid;
    uint32_t baudRate;
    unsigned char serialParam[4];
    unsigned char timeoutValid;
    uint64_t timeout;        // milliseconds per transfer; without timeoutValid none of the caller's
                             // (USB bounds such a transfer by its setting, DeviceIoSettings.h)
    unsigned char reservedGroupFlag;
    unsigned char reservedByte;
    uint32_t reservedValue;
    unsigned char reservedBlock[16];
} _cosDeviceContext;

}  // extern "C"

class BaseAPIEx {
public:
    BaseAPIEx() = default;
    virtual ~BaseAPIEx();
    BaseAPIEx(const BaseAPIEx &) = delete;
    BaseAPIEx &operator=(const BaseAPIEx &) = delete;

    // Creates the transport's named locks where it has any; the base has none (0).
    virtual uint32_t initCommunicateMutex(const unsigned char *name, size_t length);

    // Copies source into destination; a null source zeroes the destination.
    // COSAPI_ARGUMENTBAD for a null destination, else 0.
    static uint32_t init_cosctx(const _cosDeviceContext *source, _cosDeviceContext *destination);
    // The same into the DeviceIo form, field by field.
    static uint32_t init_devctx(const _cosDeviceContext *source, _deviceContext *destination);

    CmdProtocal *getProtocal() const { return m_protocal.get(); }

protected:
    // The transport's framing, set by the concrete transport's constructor.
    std::unique_ptr<CmdProtocal> m_protocal;
};
