// Fingerprint interface of the Tarsk module edition (a match-on-chip module
// behind a mass-storage interface, BaseAPIEx_TarskModule): the HID module's
// command set and logic (FPAPI_HIDMOCFPModule) over the Tarsk binding of the
// module-command seam.
//
// What differs is the table of calls and three operations:
//   - every command goes out on the caller's context unchanged, except the
//     status polls (a copy with 2000 ms, sent again while the module answers
//     its CRC-error status, 11 sends at most) and the images of modes 0 to 2
//     (a copy with 60000 ms);
//   - a candidate list is sent without asking the module's feature record;
//   - no calibration (COSAPI_NOT_SUPPORTED);
//   - image mode 3 reads an image in chunks: 0x46, then 0x47 [00 00] polled
//     while the module waits for a finger, then 0x47 [01 i] for each of the n
//     chunks (3400 bytes at most each) the poll announced; every mode-3 read
//     ends with an abort (0xF2), whatever its outcome.
//
// The mode-3 read is ChunkedSensorImage's: bounded by the image poll time-out
// and limit (TarskModuleSettings.h: COSAPI_DEV_TIMEOUT), and an abortFP from
// another thread while the read runs ends it at its next poll
// (COSAPI_DEV_OP_CANCEL): that abortFP sends nothing itself, the read's own
// closing abort goes out instead, so two threads never share the transport.
//
// As in the HID class, an enrolment start becomes the pending one only once
// the module accepts it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/api/fingerprint/ChunkedSensorImage.h"
#include "COSAPI/api/fingerprint/FPAPI_HIDMOCFPModule.h"

class BaseAPIEx_TarskModule;

class FPAPI_TarskModule : public FPAPI_HIDMOCFPModule {
public:
    // Bytes one image chunk holds at most, and the answer length its read asks for.
    static constexpr size_t kChunkBytes = ChunkedSensorImage::kChunkBytes;
    static constexpr size_t kChunkAnswerLength = 3500;

    // The transport is kept, not owned.
    explicit FPAPI_TarskModule(BaseAPIEx_TarskModule *transport);
    ~FPAPI_TarskModule() override;

    using FPAPI::abortFP;
    using FPAPI::calibrateFP;
    using FPAPI::getSensorImage;

    // 0xF2; while a mode-3 image read runs, only asks it to stop.
    uint32_t abortFP(void *handle, void *context) override;
    // COSAPI_NOT_SUPPORTED.
    uint32_t calibrateFP(void *handle, void *context) override;
    // Modes 0, 1 and 2 as the HID module; mode 3 in chunks.
    uint32_t getSensorImage(void *handle, void *context, unsigned char mode, unsigned char *buffer,
                            size_t *length) override;

protected:
    // The Tarsk module matches any candidate list.
    bool verifiesByList() const override { return true; }

private:
    ChunkedSensorImage m_chunkedImage;
};

namespace cosapi {
namespace moc {

// The Tarsk module's calls (see above).
MOCCommandCalls tarskCalls();

}  // namespace moc
}  // namespace cosapi
