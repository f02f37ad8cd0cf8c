// Module feature decoders.
//
// A fingerprint module does not announce what it can do. Its device API reads
// the 4-byte firmware identification and the serial number when it opens the
// connection and hands them to a COSFeature_FPModule, which derives one-byte
// feature flags and an edition code from them. The device API owns the decoder
// and gives the transport a pointer to it, where the fingerprint and test APIs
// of the same connection read it. Until then the transport has none and every
// flag counts as clear.
//
// Firmware identification: byte 0 = family code (its low four bits choose the
// firmware family), byte 1 = sub-code, bytes 2-3 = build number, high byte
// first. Serial tail: bytes 16-31 of the 32-byte serial number; its byte 6 is
// the edition character.
//
// COSFeature is the base the transports refer to (they keep a COSFeature*,
// never own it and never call it); both of its operations answer
// COSAPI_NOT_SUPPORTED unless overridden. COSFeature_FPModule::of() turns such
// a pointer back into the module decoder for the API objects that read flags.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/COSAPIType.h"

class COSFeature {
public:
    virtual ~COSFeature();
    virtual uint32_t setFeatures(const unsigned char *data, size_t length, const unsigned char *extra,
                                 size_t extraLength);
    virtual uint32_t setFeatures(_COSAPI_COSTYPE cosType, const unsigned char *data, size_t length,
                                 const unsigned char *extra, size_t extraLength);

protected:
    COSFeature() = default;
    COSFeature(const COSFeature &) = delete;
    COSFeature &operator=(const COSFeature &) = delete;
};

// The multi-card reader's decoder: it only validates what it is given.
class COSFeature_USBMultiCard : private COSFeature {
public:
    COSFeature_USBMultiCard();
    ~COSFeature_USBMultiCard() override;

    // COSAPI_ARGUMENTBAD for null data or fewer than 4 bytes, else 0; changes nothing.
    uint32_t setFeatures(const unsigned char *data, size_t length, const unsigned char *extra,
                         size_t extraLength) override;
    using COSFeature::setFeatures;  // the COS-type form keeps the default

    uint8_t hostLittleEndian() const { return m_hostLittleEndian; }
    uint8_t reserved() const { return m_reserved; }

private:
    uint8_t m_hostLittleEndian;
    uint8_t m_reserved = 0;
};

// Edition code while the module's edition is unknown.
constexpr uint32_t COSFEATURE_EDITION_UNKNOWN = 0xFFFF;

class COSFeature_FPModule : public COSFeature {
public:
    // Firmware families (low four bits of firmware identification byte 0).
    enum : uint8_t {
        FAMILY_Q7 = 1,
        FAMILY_VESK_2 = 2,
        FAMILY_VESK_3 = 3,
        FAMILY_VESK_4 = 4,
        FAMILY_WRZ = 5,
    };

    COSFeature_FPModule() = default;
    ~COSFeature_FPModule() override;

    // The module decoder behind a transport's pointer; null when there is
    // none or it is another kind of decoder (every flag then counts as clear).
    static const COSFeature_FPModule *of(const COSFeature *feature);

    // Derives the flags and the edition code of the module. Flags are only
    // ever set: a second call leaves the union of both. Returns 0, or
    // COSAPI_ARGUMENTBAD for a missing or short identification (or, for the
    // family that needs it, a missing or short serial tail); nothing is set then.
    uint32_t setFeatures(_COSAPI_COSTYPE cosType, const unsigned char *firmwareId, size_t firmwareIdLength,
                         const unsigned char *serialTail, size_t serialTailLength) override;
    using COSFeature::setFeatures;  // the form without COS type keeps the default

    // One decoder per firmware family; each checks its own arguments.
    uint32_t setQ7Features(const unsigned char *firmwareId, size_t firmwareIdLength, const unsigned char *serialTail,
                           size_t serialTailLength);
    uint32_t setQ7Customers(_COSAPI_COSTYPE cosType, const unsigned char *firmwareId, size_t firmwareIdLength,
                            const unsigned char *serialTail, size_t serialTailLength);
    uint32_t setVeskFeatures(const unsigned char *firmwareId, size_t firmwareIdLength);
    uint32_t setVeskCustomers(_COSAPI_COSTYPE cosType, const unsigned char *firmwareId, size_t firmwareIdLength);
    uint32_t setWRZFeatures(const unsigned char *firmwareId, size_t firmwareIdLength);

    // 0 for the serial module kinds (COS types 18, 20, 32, 34, 52),
    // COSAPI_IN_DATA_INVALID for every other.
    static uint32_t isSerialCOSType(_COSAPI_COSTYPE cosType);

    // The module takes a channel key (the device APIs send one only then).
    uint8_t m_commKey = 0;
    // The module matches against a candidate list (verification of message kind 2).
    uint8_t m_verifyList = 0;
    // The module supports the test API's validity check.
    uint8_t m_devCheck = 0;
    uint8_t m_flag4 = 0;
    // The module sends its status unasked (read by the serial status polls; never set here).
    uint8_t m_statusPush = 0;
    // The module reports its sensor id with its own command; no edition code is derived then.
    uint8_t m_sensorId = 0;
    uint8_t m_flag7 = 0;
    // Edition of the firmware build; reported as the product id without a sensor id.
    uint32_t m_editionCode = COSFEATURE_EDITION_UNKNOWN;
    uint8_t m_flag8 = 0;
    uint8_t m_flag9 = 0;
    uint8_t m_flag10 = 0;
    uint8_t m_flag11 = 0;

private:
    void setBasicFlags();  // channel key, verify by list, device check
};
