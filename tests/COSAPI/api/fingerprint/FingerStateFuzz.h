// The state polls of the fingerprint fuzz targets: the records of each poll
// preset as the caller would, the results checked and freed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/api/fingerprint/FPAPI.h"
#include "tests/COSAPI/transport/ModuleReplyFuzz.h"

namespace fingerfuzz {

// Presets a record as the target's caller would; `asData` asks for a data record.
using Preset = void (*)(_COSAPI_FPRecord &record, bool asData);

constexpr size_t kResults = 4;

// One poll of the enrolment state.
inline uint32_t enrolState(FPAPI &fp, void *handle, Preset preset, bool asData) {
    _COSAPI_FPRecord record;
    preset(record, asData);
    const uint32_t rc = fp.getEnrollFPState(handle, nullptr, nullptr, &record);
    modulefuzz::check(rc);
    modulefuzz::checkRecords(&record, 1);
    COSAPI_FreeFPRecord(&record);
    return rc;
}

// Polls the enrolment state up to `polls` times, until it succeeds.
inline void pollEnrolState(FPAPI &fp, void *handle, int polls, Preset preset, bool asData) {
    for (int i = 0; i < polls; ++i) {
        if (enrolState(fp, handle, preset, asData) == COSAPI_OK) break;
    }
}

// One poll of the verification state with room for `offered` of kResults
// preset results, or with no results at all; a count beyond them traps.
inline uint32_t verifyState(FPAPI &fp, void *handle, Preset preset, bool asData, size_t offered,
                            bool withResults = true) {
    _COSAPI_VerifyFPResult results[kResults];
    for (auto &r : results) preset(r.record, asData);
    size_t count = offered;
    const uint32_t rc = fp.getVerifyFPState(handle, nullptr, nullptr, withResults ? results : nullptr, &count);
    modulefuzz::check(rc);
    if (withResults && rc == COSAPI_OK && count > kResults) __builtin_trap();
    for (auto &r : results) {
        modulefuzz::checkRecords(&r.record, 1);
        COSAPI_FreeVerifyFPResult(&r);
    }
    return rc;
}

}  // namespace fingerfuzz
