// A finger record the fingerprint tests own: freed on scope exit, movable,
// never copied.
#pragma once

#include <stdint.h>

#include <vector>

#include "COSAPI/COSAPIRecord.h"

namespace fptest {

struct OwnedFPRecord {
    using Bytes = std::vector<uint8_t>;

    _COSAPI_FPRecord r{};
    OwnedFPRecord() { COSAPI_InitFPRecord(&r); }
    static OwnedFPRecord index(uint64_t i) {
        OwnedFPRecord rec;
        COSAPI_InitFPRecord_Index(&rec.r, i);
        return rec;
    }
    static OwnedFPRecord data(const Bytes &bytes) {
        OwnedFPRecord rec;
        COSAPI_InitFPRecord_Data(&rec.r, bytes.data(), bytes.size());
        return rec;
    }
    // A kind-2 record with no bytes yet: asks for the data form.
    static OwnedFPRecord wantData() {
        OwnedFPRecord rec;
        rec.r.dataType = FP_DATA_DATA;
        return rec;
    }
    OwnedFPRecord(OwnedFPRecord &&other) noexcept : r(other.r) { COSAPI_InitFPRecord(&other.r); }
    OwnedFPRecord(const OwnedFPRecord &) = delete;
    OwnedFPRecord &operator=(const OwnedFPRecord &) = delete;
    ~OwnedFPRecord() { COSAPI_FreeFPRecord(&r); }
    Bytes bytes() const { return r.dataType == FP_DATA_DATA ? Bytes(r.data, r.data + r.length) : Bytes(); }
};

}  // namespace fptest
