// What the match-on-chip fingerprint classes share, with or without a finger
// record table: the module-command seam and reply parser, and the operations
// that do not depend on the kind of finger record (abort, calibration, the
// index tables, the BIOS list, deletion by index range, the sensor image and
// the system parameters).
//
// The logic runs over the module-command seam (ModuleExchange): the USB
// classes reach their module through BaseAPIEx_WBFKey, a twin on another
// transport passes that transport's binding and its own table of calls
// (MOCCommandCalls: each command's time-out, or the caller's context
// unchanged, its channel use, repeats and pause) to the protected constructor.
//
// Check order of every operation: the transport (COSAPI_BASEAPI_INVALID), the
// reply parser (COSAPI_RECVPARSER_INVALID), then the arguments (COSAPI_ARGUMENTBAD).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/api/devmgmt/SModuleDevCommands.h"
#include "COSAPI/api/fingerprint/FPAPI.h"
#include "COSAPI/api/fingerprint/SModuleFPCommands.h"
#include "COSAPI/transport/ModuleExchange.h"
#include "COSAPI/transport/RecvParser.h"

class BaseAPIEx_WBFKey;
class CmdSet_SModule;

// How each command of the match-on-chip classes travels.
struct MOCCommandCalls {
    ModuleCall enrollStart;   // 0x31
    ModuleCall verifyStart;   // 0x32, 0x33
    ModuleCall enrollPoll;    // 0xF1 of an enrolment
    ModuleCall verifyPoll;    // 0xF1 of a verification
    ModuleCall abort;         // 0xF2
    ModuleCall calibrate;     // 0x40
    ModuleCall readRecords;   // 0xA6
    ModuleCall writeRecords;  // 0xA5
    ModuleCall deleteRange;   // 0x0C
    ModuleCall deleteAll;     // 0x0D
    ModuleCall indexTable;    // 0x1F, 0x1E
    ModuleCall sensorImage;   // 0x43, 0x44, 0x45
    ModuleCall systemInfo;    // 0xA1
    ModuleCall compare;       // 0xA3
};

class FPAPI_WBFMOCBase : public FPAPI {
public:
    ~FPAPI_WBFMOCBase() override;

    using FPAPI::abortFP;

    uint32_t abortFP(void *handle, void *context) override;
    uint32_t calibrateFP(void *handle, void *context) override;
    // The BIOS list, as index records.
    uint32_t getFPListBios(void *handle, void *context, _COSAPI_FPRecord *records, size_t *count) override;
    // One sensor image of mode 0, 1 or 2; length: capacity in, image length out.
    uint32_t getSensorImage(void *handle, void *context, unsigned char mode, unsigned char *buffer,
                            size_t *length) override;

    uint32_t readSysPara(void *handle, void *context, _AutoModuleSysParam *out);
    uint32_t deleteCharacter(void *handle, void *context, uint64_t start, uint64_t count);
    uint32_t deleteAllCharacters(void *handle, void *context);
    // The index table (BIOS list when bios is non-zero) into index records;
    // count: capacity in, fingers out. A short array answers
    // COSAPI_FPLIST_TOO_SHORT with the needed count and is left untouched.
    uint32_t readIndexTable(void *handle, void *context, unsigned char bios, _COSAPI_FPRecord *records,
                            size_t *count);

    // The index of the enrolment the module accepted last.
    uint64_t pendingEnrollIndex() const { return m_enrollIndex; }

    // True for the codes a status poll answers while the operation goes on.
    static bool isIntermediate(uint32_t code);
    // A match answer: index and detail, 16 bits each, high byte first;
    // COSAPI_RECEIVE_DATA_INVALID when the reply holds fewer than 4 bytes.
    static uint32_t matchAnswer(const CmdSet_SModule &reply, uint16_t *matched, uint16_t *detail);

    // The seam and the table of calls the object sends with.
    ModuleExchange *link() const { return m_baseAPI; }
    const MOCCommandCalls &calls() const { return m_calls; }

protected:
    // The seam is kept, not owned; null makes every operation answer
    // COSAPI_BASEAPI_INVALID.
    FPAPI_WBFMOCBase(ModuleExchange *link, const MOCCommandCalls &calls);

    // COSAPI_BASEAPI_INVALID / COSAPI_RECVPARSER_INVALID / 0.
    uint32_t ready() const;
    // One command as `call` says, the status mapped; with reply, the reply's
    // data kept there (its buffer reset first).
    uint32_t send(void *handle, void *context, const ModuleCall &call, unsigned char command,
                  const unsigned char *data = nullptr, size_t length = 0, CmdSet_SModule *reply = nullptr);
    // The module has the verify-by-list feature (its feature record says so).
    virtual bool verifiesByList() const;

    // A list element becomes an index record, after releasing bytes it owned.
    static void setIndexRecord(_COSAPI_FPRecord &record, uint64_t index);

    ModuleExchange *m_baseAPI;
    MOCCommandCalls m_calls;
    std::unique_ptr<RecvParser_SModule> m_recvParser;
    uint64_t m_enrollIndex = 0;
    // Bytes of an index table: 0 reads the whole answer; a family whose table
    // has a fixed size reads that many and refuses a shorter answer.
    size_t m_indexTableBytes = 0;
};

namespace cosapi {
namespace moc {

// The USB modules' calls: 2000 ms per command, 10000 ms per status poll, 1000
// ms for the abort, 5000 ms for the calibration, 60000 ms for an image, the
// comparison on the caller's context; deleting every finger takes deleteAllMs.
MOCCommandCalls usbCalls(uint64_t deleteAllMs);

}  // namespace moc
}  // namespace cosapi
