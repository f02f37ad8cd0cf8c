// Fingerprint interfaces of the USB image-capture modules: modules that
// neither enrol nor match. The host asks them to calibrate the sensor, to
// abort a running operation and to hand over raw sensor images or single
// frames; the match-on-host and image editions also read and write three
// sensor parameters. Every other FPAPI operation answers COSAPI_NOT_SUPPORTED.
//
// Each operation is one module packet over the module-command seam (the USB
// WBF transport's binding), carrying the transport's active channel key (none
// until a device API sets one), and the reply status mapped by the module
// parser:
//
//   calibrateFP          0x40                    context copy, 5000 ms
//   abortFP              0xF2                    context copy, 1000 ms
//   getSensorImage 0-2   0x43 / 0x44 / 0x45      context copy, 60000 ms
//   getSensorImage 4     0x22 [00]               context copy, 60000 ms (not the secure-sensor class)
//   captureFrame         0x22 [mode]             context copy, 4000 ms
//   setFPSensorParam     0x47, 16 bytes          the caller's context
//   getFPSensorParam     0x46, >= 3 bytes back   the caller's context
//
// Check order: the transport (COSAPI_BASEAPI_INVALID), the reply parser
// (COSAPI_RECVPARSER_INVALID), then the arguments (COSAPI_ARGUMENTBAD); a
// sensor-image mode without a command answers COSAPI_NOT_SUPPORTED and sends
// nothing. Images and frames are handed over unchanged: a null buffer gets
// only the length; a buffer whose size (*length going in) is too small
// answers COSAPI_BUFFER_TOO_SMALL with the length unchanged.
//
// The objects keep no state between calls; the caller serialises calls on one
// device.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/api/fingerprint/FPAPI.h"
#include "COSAPI/transport/ModuleExchange.h"
#include "COSAPI/transport/RecvParser.h"

class BaseAPIEx_WBFKey;
class CmdSet_SModule;

// Calibration, abort and the sensor images of modes 0, 1 and 2 (and 4 when
// the edition captures frames), shared by every image-capture class.
class FPAPI_WBFImageModule : public FPAPI {
public:
    ~FPAPI_WBFImageModule() override;

    using FPAPI::abortFP;

    uint32_t abortFP(void *handle, void *context) override;
    uint32_t calibrateFP(void *handle, void *context) override;
    uint32_t getSensorImage(void *handle, void *context, unsigned char mode, unsigned char *buffer,
                            size_t *length) override;

protected:
    // The transport is kept, not owned; null makes every operation answer
    // COSAPI_BASEAPI_INVALID. `frames`: the module also answers mode 4 with a
    // frame (0x22 with the mode byte 0).
    FPAPI_WBFImageModule(BaseAPIEx_WBFKey *transport, bool frames);
    // A twin on another transport: its seam (its default call form), and
    // whether the calibration goes out on the caller's context unchanged
    // instead of a copy with 5000 ms.
    FPAPI_WBFImageModule(ModuleExchange *link, bool frames, bool calibrateOnCallersContext);

    uint32_t ready() const;
    // One command as `call` says (ModuleExchange::moduleCommand). The reply
    // data are kept in `reply` when it is given.
    uint32_t exchange(void *handle, void *context, const ModuleCall &call, unsigned char command,
                      const unsigned char *data, size_t length, CmdSet_SModule *reply);
    // 0x22 with one mode byte; the frame handed over to the caller.
    uint32_t frame(void *handle, void *context, const ModuleCall &call, unsigned char mode, unsigned char *buffer,
                   size_t *length);

    ModuleExchange *m_baseAPI;
    std::unique_ptr<RecvParser_SModule> m_recvParser;

private:
    const bool m_frames;
    const ModuleCall m_calibrateCall;
};

// The match-on-host and image editions: frames and the sensor parameters.
class FPAPI_WBFImageSensorModule : public FPAPI_WBFImageModule {
public:
    ~FPAPI_WBFImageSensorModule() override;

    // 0x22 with the caller's mode byte; waits up to 4000 ms.
    uint32_t captureFrame(void *handle, void *context, unsigned char mode, unsigned char *buffer, size_t *length);
    // 0x47: the low byte of each of the three values, then 13 zero bytes.
    uint32_t setFPSensorParam(void *handle, void *context, const _COSAPI_FPSensorParam *param) override;
    // 0x46: the values become reply bytes 0, 1 and 2; fewer than 3 bytes
    // answer COSAPI_RECEIVE_DATA_INVALID and leave the record as it was.
    uint32_t getFPSensorParam(void *handle, void *context, _COSAPI_FPSensorParam *param) override;

protected:
    explicit FPAPI_WBFImageSensorModule(BaseAPIEx_WBFKey *transport);
    // A twin on another transport.
    explicit FPAPI_WBFImageSensorModule(ModuleExchange *link);
};

class FPAPI_WBFMOH96FPModule : public FPAPI_WBFImageSensorModule {
public:
    explicit FPAPI_WBFMOH96FPModule(BaseAPIEx_WBFKey *transport);
    ~FPAPI_WBFMOH96FPModule() override;
};

class FPAPI_WBFMOH160FPModule : public FPAPI_WBFImageSensorModule {
public:
    explicit FPAPI_WBFMOH160FPModule(BaseAPIEx_WBFKey *transport);
    ~FPAPI_WBFMOH160FPModule() override;
};

class FPAPI_WBFMOHFPModule : public FPAPI_WBFImageSensorModule {
public:
    // The second value comes from the module's core and is not used.
    FPAPI_WBFMOHFPModule(BaseAPIEx_WBFKey *transport, uint8_t reserved);
    ~FPAPI_WBFMOHFPModule() override;
};

// The secure-sensor modules: calibration, abort and the images of modes 0-2.
class FPAPI_WBFMOSFPModule : public FPAPI_WBFImageModule {
public:
    explicit FPAPI_WBFMOSFPModule(BaseAPIEx_WBFKey *transport);
    ~FPAPI_WBFMOSFPModule() override;
};
