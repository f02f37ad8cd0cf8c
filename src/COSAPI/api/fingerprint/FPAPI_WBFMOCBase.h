// What the USB match-on-chip fingerprint classes share, with or without a
// finger record table: the transport and reply parser, the module exchange,
// and the operations that do not depend on the kind of finger record (abort,
// calibration, the index tables, the BIOS list, deletion by index range, the
// sensor image and the system parameters).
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
#include "COSAPI/transport/RecvParser.h"

class BaseAPIEx_WBFKey;
class CmdSet_SModule;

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

protected:
    // The transport is kept, not owned. deleteAllTimeout: milliseconds of the
    // delete-every-finger command, which differs between the editions.
    FPAPI_WBFMOCBase(BaseAPIEx_WBFKey *transport, uint64_t deleteAllTimeout);

    // COSAPI_BASEAPI_INVALID / COSAPI_RECVPARSER_INVALID / 0.
    uint32_t ready() const;
    // One command: the context copied with the time-out set, the command sent
    // over the transport's channel, the status mapped. With keepData the
    // reply's data is kept in reply (its buffer reset first).
    uint32_t exchange(void *handle, void *context, uint64_t timeout, unsigned char command,
                      const unsigned char *data, size_t length, CmdSet_SModule &reply, bool keepData);
    uint32_t exchange(void *handle, void *context, uint64_t timeout, unsigned char command,
                      const unsigned char *data = nullptr, size_t length = 0);
    // One command with the caller's context unchanged.
    uint32_t exchangeAsIs(void *handle, void *context, unsigned char command, const unsigned char *data,
                          size_t length);
    // The module has the verify-by-list feature.
    bool verifiesByList() const;

    static void putBe16(unsigned char *out, uint64_t value);
    static uint16_t be16(const unsigned char *in);
    // A list element becomes an index record, after releasing bytes it owned.
    static void setIndexRecord(_COSAPI_FPRecord &record, uint64_t index);

    BaseAPIEx_WBFKey *m_baseAPI;
    std::unique_ptr<RecvParser_SModule> m_recvParser;
    uint64_t m_enrollIndex = 0;

private:
    // The composed request over the transport's channel; the status mapped.
    uint32_t sendAndMap(void *handle, void *context, const CmdSet_SModule &request, CmdSet_SModule &reply);

    uint64_t m_deleteAllTimeout;
};
