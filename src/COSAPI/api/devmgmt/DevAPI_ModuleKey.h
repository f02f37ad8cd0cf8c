// Device management of three devices whose management is device information
// only:
//
//   DevAPI_ModuleKey     the module key on HID (COS type 16): extended APDUs
//                        with Le 0 in the default reports, no channel key, in
//                        this order for the bits asked:
//                          0x10    80 3A 00 00  at least 4 bytes: the firmware identification
//                          0x8     80 39 00 00  8 to 32 bytes: the first 8 into the serial number
//                          0x8000  FE 77 00 00  at most 127 bytes: the version text and a NUL
//                        (FE 77 is also the module's image enrolment); a reply
//                        outside its bounds COSAPI_RECEIVE_DATA_INVALID, the
//                        fields written before it stay
//   DevAPI_HIDMultiCard  the multi-card reader (COS type 21): bit 0x10 writes
//                        a zero firmware identification, nothing sent
//   DevAPI_MassCommon    the generic mass-storage device (COS type 229): no
//                        information at all (COSAPI_NOT_SUPPORTED whatever is asked)
//
// The two HID classes make the transport's named lock in initdevice.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/COSFeature.h"
#include "COSAPI/api/devmgmt/DevAPI.h"
#include "COSAPI/transport/RecvParser.h"

class BaseAPIEx_HIDKey;
class BaseAPIEx_TarskModule;

class DevAPI_ModuleKey : public DevAPI {
public:
    static constexpr unsigned int kSupportedDevInfo =
        COSAPI_DEVINFO_VERSION | COSAPI_DEVINFO_FIRMWAREID | COSAPI_DEVINFO_SERIALNUMBER;

    // The transport is kept, not owned.
    explicit DevAPI_ModuleKey(BaseAPIEx_HIDKey *transport);
    ~DevAPI_ModuleKey() override;

    uint32_t getSupportedDevInfo(unsigned int *mask) override;
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;

private:
    BaseAPIEx_HIDKey *m_baseAPI;
    std::unique_ptr<RecvParser_SKF> m_recvParser;
};

class DevAPI_HIDMultiCard : public DevAPI {
public:
    static constexpr unsigned int kSupportedDevInfo = COSAPI_DEVINFO_FIRMWAREID;

    // The transport is kept, not owned.
    explicit DevAPI_HIDMultiCard(BaseAPIEx_HIDKey *transport);
    ~DevAPI_HIDMultiCard() override;

    uint32_t getSupportedDevInfo(unsigned int *mask) override;
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;

    const COSFeature_USBMultiCard *feature() const { return m_feature.get(); }

private:
    BaseAPIEx_HIDKey *m_baseAPI;
    // Released in this order: the parser, then the feature decoder.
    std::unique_ptr<COSFeature_USBMultiCard> m_feature;
    std::unique_ptr<RecvParser_SKF> m_recvParser;
};

class DevAPI_MassCommon : public DevAPI {
public:
    // The transport is kept, not owned.
    explicit DevAPI_MassCommon(BaseAPIEx_TarskModule *transport);
    ~DevAPI_MassCommon() override;

    uint32_t getSupportedDevInfo(unsigned int *mask) override;
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;

    BaseAPIEx_TarskModule *transport() const { return m_baseAPI; }

private:
    BaseAPIEx_TarskModule *m_baseAPI;
};
