// The module feature decoder over arbitrary firmware identifications and
// serial numbers: whatever the module reports, every COS type's decoding
// answers 0 or a defined code, reads nothing past what it was given (the
// bytes are copies of their exact length), and a refused decoding sets
// nothing; flags stay 0 or 1.
//
// Input: byte 0 a COS type, byte 1 the identification's length (0 to 7); the
// identification, then the serial tail (the rest, at most 32 bytes).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "COSAPI/COSFeature.h"
#include "COSAPI/transport/COSReturnCode.h"

namespace {

void checkFlags(const COSFeature_FPModule &f) {
    const uint8_t flags[] = {f.m_commKey, f.m_verifyList, f.m_devCheck, f.m_flag4,  f.m_statusPush, f.m_sensorId,
                             f.m_flag7,   f.m_flag8,      f.m_flag9,    f.m_flag10, f.m_flag11};
    for (uint8_t flag : flags) {
        if (flag > 1) __builtin_trap();
    }
}

bool untouched(const COSFeature_FPModule &f) {
    return !f.m_commKey && !f.m_verifyList && !f.m_devCheck && !f.m_flag4 && !f.m_statusPush && !f.m_sensorId &&
           !f.m_flag7 && !f.m_flag8 && !f.m_flag9 && !f.m_flag10 && !f.m_flag11 &&
           f.m_editionCode == COSFEATURE_EDITION_UNKNOWN;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const _COSAPI_COSTYPE cosType = data[0];
    const size_t idLength = data[1] % 8;
    if (size - 2 < idLength) return 0;
    // Each part in a heap block of its own exact size, so that a read past it is caught.
    const std::vector<unsigned char> id(data + 2, data + 2 + idLength);
    size_t tailLength = size - 2 - idLength;
    if (tailLength > 32) tailLength = 32;
    const std::vector<unsigned char> tail(data + 2 + idLength, data + 2 + idLength + tailLength);

    COSFeature_FPModule feature;
    const uint32_t rc = feature.setFeatures(cosType, id.empty() ? nullptr : id.data(), id.size(),
                                            tail.empty() ? nullptr : tail.data(), tail.size());
    if (rc != COSAPI_OK && (rc < COSAPI_FIRST_ERROR || rc > COSAPI_LAST_ERROR)) __builtin_trap();
    if (rc != COSAPI_OK && !untouched(feature)) __builtin_trap();
    checkFlags(feature);
    // A second decoding only adds flags.
    const COSFeature_FPModule *again = COSFeature_FPModule::of(&feature);
    if (again != &feature) __builtin_trap();
    (void)feature.setFeatures(cosType, id.empty() ? nullptr : id.data(), id.size(),
                              tail.empty() ? nullptr : tail.data(), tail.size());
    checkFlags(feature);

    COSFeature_USBMultiCard reader;
    (void)reader.setFeatures(id.empty() ? nullptr : id.data(), id.size(), tail.empty() ? nullptr : tail.data(),
                             tail.size());
    return 0;
}
