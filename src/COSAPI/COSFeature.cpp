/*
 * Turns a module's firmware identification and serial tail into one-byte feature flags and an
 * edition code. The fingerprint-module decoder takes the family from the identification and runs
 * that family's feature decoder. For two families it then runs a customer decoder that sets the
 * edition code, unless the sensor-id flag got set. Flags are only ever written as 1, so repeated
 * calls add up. The multi-card decoder only checks the identification's length, and the base
 * answers COSAPI_NOT_SUPPORTED for both forms.
 */
#include "COSAPI/COSFeature.h"

#include "COSAPI/DeviceIo/CommUtility/CommBinOp.h"
#include "COSAPI/transport/COSReturnCode.h"

namespace {

constexpr size_t kFirmwareIdLength = 4;
constexpr size_t kSerialTailLength = 16;
constexpr size_t kEditionCharAt = 6;  // in the serial tail (serial number byte 22)

// High byte first: bytes 2-3 of 0x00 0x0C give build 12.
uint16_t buildNumber(const unsigned char *firmwareId) {
    return static_cast<uint16_t>((firmwareId[2] << 8) | firmwareId[3]);
}

bool idUsable(const unsigned char *firmwareId, size_t length) {
    return firmwareId && length >= kFirmwareIdLength;
}

bool tailUsable(const unsigned char *serialTail, size_t length) {
    return serialTail && length >= kSerialTailLength;
}

}  // namespace

// ---- COSFeature -----------------------------------------------------------------

COSFeature::~COSFeature() = default;

// Both base forms refuse every call, so a decoder that overrides neither supports nothing.
uint32_t COSFeature::setFeatures(const unsigned char *, size_t, const unsigned char *, size_t) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t COSFeature::setFeatures(_COSAPI_COSTYPE, const unsigned char *, size_t, const unsigned char *, size_t) {
    return COSAPI_NOT_SUPPORTED;
}

COSFeature_USBMultiCard::COSFeature_USBMultiCard()
    : m_hostLittleEndian(static_cast<uint8_t>(CommUtil_IsLittleEndian())) {}

COSFeature_USBMultiCard::~COSFeature_USBMultiCard() = default;

uint32_t COSFeature_USBMultiCard::setFeatures(const unsigned char *data, size_t length, const unsigned char *,
                                              size_t) {
    // Only the identification's length is checked; the second buffer is ignored and no state
    // changes.
    return idUsable(data, length) ? COSAPI_OK : COSAPI_ARGUMENTBAD;
}

// ---- COSFeature_FPModule ----------------------------------------------------------

COSFeature_FPModule::~COSFeature_FPModule() = default;

// dynamic_cast gives null both for a null pointer and for a decoder of another class.
const COSFeature_FPModule *COSFeature_FPModule::of(const COSFeature *feature) {
    return dynamic_cast<const COSFeature_FPModule *>(feature);
}

// Returns a status code, not a bool: 0 means serial, so callers compare against COSAPI_OK.
uint32_t COSFeature_FPModule::isSerialCOSType(_COSAPI_COSTYPE cosType) {
    switch (cosType) {
    case 18: case 20: case 32: case 34: case 52:
        return COSAPI_OK;
    default:
        return COSAPI_IN_DATA_INVALID;
    }
}

void COSFeature_FPModule::setBasicFlags() {
    m_commKey = 1;
    m_verifyList = 1;
    m_devCheck = 1;
}

uint32_t COSFeature_FPModule::setFeatures(_COSAPI_COSTYPE cosType, const unsigned char *firmwareId,
                                          size_t firmwareIdLength, const unsigned char *serialTail,
                                          size_t serialTailLength) {
    // Only a null or empty identification is refused here; a 1- to 3-byte one gets to the family
    // decoder, whose own length check returns COSAPI_ARGUMENTBAD.
    if (!firmwareId || firmwareIdLength == 0) return COSAPI_ARGUMENTBAD;
    // Only the low four bits count: byte 0 of 0x21 selects family 1, FAMILY_Q7.
    const uint8_t family = firmwareId[0] & 0x0F;
    uint32_t rc = COSAPI_OK;
    switch (family) {
    case FAMILY_Q7:
        rc = setQ7Features(firmwareId, firmwareIdLength, serialTail, serialTailLength);
        // The customer step is skipped when the sensor-id flag is set, which leaves m_editionCode
        // as it was. A failing feature step also skips it and hands back its own code.
        if (rc == COSAPI_OK && !m_sensorId)
            rc = setQ7Customers(cosType, firmwareId, firmwareIdLength, serialTail, serialTailLength);
        return rc;
    case FAMILY_VESK_2: case FAMILY_VESK_3: case FAMILY_VESK_4:
        rc = setVeskFeatures(firmwareId, firmwareIdLength);
        if (rc == COSAPI_OK && !m_sensorId) rc = setVeskCustomers(cosType, firmwareId, firmwareIdLength);
        return rc;
    case FAMILY_WRZ:
        return setWRZFeatures(firmwareId, firmwareIdLength);
    default:
        return COSAPI_OK;  // a family without features
    }
}

uint32_t COSFeature_FPModule::setQ7Features(const unsigned char *firmwareId, size_t firmwareIdLength,
                                            const unsigned char *serialTail, size_t serialTailLength) {
    if (!idUsable(firmwareId, firmwareIdLength) || !tailUsable(serialTail, serialTailLength))
        return COSAPI_ARGUMENTBAD;
    const uint16_t build = buildNumber(firmwareId);
    const unsigned char edition = serialTail[kEditionCharAt];

    // Records whether this call set m_flag4, so the later build checks do not depend on a flag
    // left by an earlier call.
    bool flag4Here = false;
    // Editions '0' to '4' unlock flags by build: above 1 the basic flags, above 7 m_flag4, and for
    // edition '4' the sensor id already above 9.
    if (edition >= '0' && edition <= '4') {
        if (build > 1) setBasicFlags();
        if (build > 7) {
            m_flag4 = 1;
            flag4Here = true;
            if (edition == '4' && build > 9) m_sensorId = 1;
        }
    } else {
        // Any other edition character gets the basic flags and m_flag4 whatever the build.
        setBasicFlags();
        m_flag4 = 1;
        flag4Here = true;
    }

    // Edition '2' with build 14 sets the basic flags, m_flag4, the sensor id and flags 7 to 11;
    // edition '2' with build 7 sets only the basic flags.
    if (flag4Here) {
        if (build > 11) m_sensorId = 1;
        if (build > 13) {
            m_flag7 = 1;
            m_flag8 = 1;
            m_flag9 = 1;
            m_flag10 = 1;
            m_flag11 = 1;
        }
    }
    return COSAPI_OK;
}

uint32_t COSFeature_FPModule::setQ7Customers(_COSAPI_COSTYPE cosType, const unsigned char *, size_t,
                                             const unsigned char *serialTail, size_t serialTailLength) {
    if (!tailUsable(serialTail, serialTailLength)) return COSAPI_ARGUMENTBAD;
    // '2' and '3' map crosswise to 3 and 2. For '1' the COS type decides: 1 for serial kinds, 14
    // for 51, unknown otherwise.
    switch (serialTail[kEditionCharAt]) {
    case '0':
        m_editionCode = 0;
        break;
    case '1':
        if (isSerialCOSType(cosType) == COSAPI_OK)
            m_editionCode = 1;
        else if (cosType == 51)
            m_editionCode = 14;
        else
            m_editionCode = COSFEATURE_EDITION_UNKNOWN;
        break;
    case '2':
        m_editionCode = 3;
        break;
    case '3':
        m_editionCode = 2;
        break;
    case '4':
        m_editionCode = 4;
        break;
    default:
        m_editionCode = COSFEATURE_EDITION_UNKNOWN;
        break;
    }
    return COSAPI_OK;
}

uint32_t COSFeature_FPModule::setVeskFeatures(const unsigned char *firmwareId, size_t firmwareIdLength) {
    if (!idUsable(firmwareId, firmwareIdLength)) return COSAPI_ARGUMENTBAD;
    const uint16_t build = buildNumber(firmwareId);
    // Lower thresholds than the other feature decoder: build 9 sets the basic flags and m_flag4
    // but not the sensor id.
    if (build > 1) setBasicFlags();
    if (build > 6) m_flag4 = 1;
    if (build > 10) m_sensorId = 1;
    return COSAPI_OK;
}

uint32_t COSFeature_FPModule::setVeskCustomers(_COSAPI_COSTYPE cosType, const unsigned char *firmwareId,
                                               size_t firmwareIdLength) {
    if (!idUsable(firmwareId, firmwareIdLength)) return COSAPI_ARGUMENTBAD;
    const uint8_t family = firmwareId[0] & 0x0F;
    const uint8_t subCode = firmwareId[1];
    uint32_t edition = COSFEATURE_EDITION_UNKNOWN;
    // The COS type decides first; family and sub-code only matter for serial COS types. For
    // example, family 2 with sub-code 3 and COS type 18 gives 4, while sub-code 1 stays unknown.
    switch (cosType) {
    case 33:
        edition = 12;
        break;
    case 24:
        edition = 5;
        break;
    case 53: case 61: case 63:
        edition = 4;
        break;
    case 150: case 151: case 66:
        edition = 16;
        break;
    case 75:
        edition = 32;
        break;
    default:
        if (isSerialCOSType(cosType) != COSAPI_OK)
            edition = COSFEATURE_EDITION_UNKNOWN;
        else if (family == FAMILY_VESK_3)
            edition = 5;
        else if (family == FAMILY_VESK_4)
            edition = 6;
        else if (family == FAMILY_VESK_2 && (subCode == 0 || subCode == 2))
            edition = 13;
        else if (family == FAMILY_VESK_2 && subCode == 3)
            edition = 4;
        break;
    }
    // The edition code is overwritten on each successful call, unlike the flags.
    m_editionCode = edition;
    return COSAPI_OK;
}

uint32_t COSFeature_FPModule::setWRZFeatures(const unsigned char *firmwareId, size_t firmwareIdLength) {
    if (!idUsable(firmwareId, firmwareIdLength)) return COSAPI_ARGUMENTBAD;
    // There is no build check: every identification of at least 4 bytes sets the same flags.
    setBasicFlags();
    m_flag4 = 1;
    m_sensorId = 1;
    return COSAPI_OK;
}
