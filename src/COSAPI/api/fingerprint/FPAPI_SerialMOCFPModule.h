// Fingerprint interface of the match-on-chip modules on a serial line
// (BaseAPIEx_SerialFPModule, COS type 20): the HID match-on-chip module's
// command set and logic (FPAPI_HIDMOCFPModule: fingers by index, the 32-byte
// index table, no BIOS list, the interface's own record comparison) over the
// serial binding of the module-command seam, with the Tarsk module's chunked
// image as mode 3.
//
// What differs is the table of calls. Every command goes out in the
// transport's repeating form (sent again after a crypto failure or a
// time-out, five sends at most, and while the module answers its CRC-error
// status, eleven at most), the class itself sends each command once:
//
//   system parameters, index table, enrolment and verification starts
//                                   a copy of the caller's context, 300 ms
//   status polls (0xF1)             a copy, 800 ms
//   calibration (0x40)              a copy, 5000 ms
//   abort (0xF2)                    a copy, 1000 ms
//   sensor images, modes 0-2        a copy, 60000 ms
//   deletions (0x0C, 0x0D)          the caller's context unchanged
//   sensor image, mode 3            a copy of the caller's context, unchanged
//
// Image mode 3 is ChunkedSensorImage's read (bounded poll; an abortFP from
// another thread while it runs only asks it to stop); any other mode but 0 to
// 2 answers COSAPI_NOT_SUPPORTED. As in the HID class, a candidate above 255 is
// refused with COSAPI_ARGUMENTBAD, and an enrolment start becomes the pending
// one only once the module accepts it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/api/fingerprint/ChunkedSensorImage.h"
#include "COSAPI/api/fingerprint/FPAPI_HIDMOCFPModule.h"

class BaseAPIEx_SerialFPModule;

class FPAPI_SerialMOCFPModule : public FPAPI_HIDMOCFPModule {
public:
    // The transport is kept, not owned; null makes every operation answer
    // COSAPI_BASEAPI_INVALID.
    explicit FPAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule *transport);
    ~FPAPI_SerialMOCFPModule() override;

    using FPAPI::abortFP;
    using FPAPI::getSensorImage;

    // 0xF2; while a mode-3 image read runs, only asks it to stop.
    uint32_t abortFP(void *handle, void *context) override;
    // Modes 0, 1 and 2 as the HID module; mode 3 in chunks.
    uint32_t getSensorImage(void *handle, void *context, unsigned char mode, unsigned char *buffer,
                            size_t *length) override;

protected:
    ChunkedSensorImage m_chunkedImage;
};

namespace cosapi {
namespace moc {

// The serial match-on-chip modules' calls (see above).
MOCCommandCalls serialCalls();

}  // namespace moc
}  // namespace cosapi
