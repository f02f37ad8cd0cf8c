// Fingerprint interface of the record-table match-on-chip modules on a serial
// line (BaseAPIEx_SerialFPModule): the USB record-table module's operations
// (FPAPI_WBFMOCDataFPModule: the finger table, enrolment with its random
// identifier, verification by range or list, lists, deletion, images, the
// record comparison) over the serial binding of the module-command seam.
//
// What the serial modules do differently is the table of calls:
//
//   status polls (0xF1)             a copy of the caller's context, 2000 ms
//   abort (0xF2)                    a copy, 1000 ms
//   calibration (0x40)              a copy, 5000 ms
//   sensor images (0x43-0x45)       a copy, 60000 ms
//   every other command             the caller's context unchanged
//
// Each command is one exchange (write, 5 ms, read, 5 ms): nothing is sent
// twice, so a module answering its CRC-error status 0xFF ends the operation
// with COSAPI_COMMAND_CRC_ERROR. The table reads and writes made inside a
// poll, a list or a comparison go out on the context the operation received.
//
// The cores build it only as the base of the threaded edition
// (FPAPI_SerialMOCDataAdvFPModule), with the LED actions off.
#pragma once

#include "COSAPI/api/fingerprint/FPAPI_WBFMOCDataFPModule.h"

class BaseAPIEx_SerialFPModule;

class FPAPI_SerialMOCDataFPModule : public FPAPI_WBFMOCDataFPModule {
public:
    // The transport is kept, not owned; null makes every operation answer
    // COSAPI_BASEAPI_INVALID.
    FPAPI_SerialMOCDataFPModule(BaseAPIEx_SerialFPModule *transport, bool ledActions);
    ~FPAPI_SerialMOCDataFPModule() override;
};

namespace cosapi {
namespace moc {

// The serial record-table modules' calls (see above).
MOCCommandCalls serialRecordTableCalls();

}  // namespace moc
}  // namespace cosapi
