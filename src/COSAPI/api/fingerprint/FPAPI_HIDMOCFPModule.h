// Fingerprint interface of the match-on-chip modules reached through HID
// reports (BaseAPIEx_HIDKey): the USB match-on-chip module's operations
// (FPAPI_WBFMOCFPModule) over the HID binding of the module-command seam.
//
// What the HID modules do differently is the table of calls: every command
// goes out on the caller's device context unchanged, with the report
// parameter's own time-out (used while the context carries none) of 900 ms
// for the verification poll and 1000 ms for the abort; the enrolment poll has
// none, so the HID transport's read deadline bounds it. A sensor image gets a
// copy of the context with 60000 ms. Nothing is repeated.
//
// Beside that: the index table is 32 bytes (indexes 0 to 255; a shorter
// answer is invalid, bytes behind it are not read); there is no BIOS list and
// no module-side comparison (the interface's defaults). As in the USB class, a
// value that does not fit its field (an index above 0xFFFF, a candidate above
// 255) is refused with COSAPI_ARGUMENTBAD rather than cut to its low bits, and
// an enrolment start becomes the pending one only once the module accepts it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/api/fingerprint/FPAPI_WBFMOCFPModule.h"

class BaseAPIEx_HIDKey;

class FPAPI_HIDMOCFPModule : public FPAPI_WBFMOCFPModule {
public:
    // Bytes of the module's index table.
    static constexpr size_t kIndexTableBytes = 32;

    // The transport is kept, not owned; null makes every operation answer
    // COSAPI_BASEAPI_INVALID.
    explicit FPAPI_HIDMOCFPModule(BaseAPIEx_HIDKey *transport);
    ~FPAPI_HIDMOCFPModule() override;

    using FPAPI::getFPListBios;
    using FPAPI::isFPRecordsEqual;
    using FPAPI_WBFMOCBase::readIndexTable;

    // COSAPI_NOT_SUPPORTED: the module keeps no BIOS list.
    uint32_t getFPListBios(void *handle, void *context, _COSAPI_FPRecord *records, size_t *count) override;
    // The interface's own comparison of the two records.
    uint32_t isFPRecordsEqual(void *handle, void *context, const _COSAPI_FPRecord *a,
                              const _COSAPI_FPRecord *b) override;
    // The index table into index records; count: capacity in, fingers out.
    uint32_t readIndexTable(void *handle, void *context, _COSAPI_FPRecord *records, size_t *count);

protected:
    // A module with this command set on another transport: its seam and calls.
    FPAPI_HIDMOCFPModule(ModuleExchange *link, const MOCCommandCalls &calls);
};

namespace cosapi {
namespace moc {

// The HID modules' calls (see above).
MOCCommandCalls hidCalls();

}  // namespace moc
}  // namespace cosapi
