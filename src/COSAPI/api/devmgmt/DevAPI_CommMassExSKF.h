// Device management of the SKF disk on the mass-storage transport (COS types
// 249 and 253): DevAPI_MassSKF's operations, a raw command given no bytes
// refused with COSAPI_BASEAPI_INVALID, and the device information:
//
//   getSupportedDevInfo   0x129818: serial number, firmware identification,
//                         capacity, first index, version text, the two
//                         enrolment-press fields
//   getDeviceInfo         a flag outside the mask answers COSAPI_NOT_SUPPORTED
//                         before anything is sent; then always 80 04 (Le 0),
//                         whose answer must hold at least 200 bytes (else
//                         COSAPI_RECEIVE_DATA_INVALID, nothing filled): the
//                         serial number from bytes 164-195, the firmware
//                         identification from bytes 198-199 then 00 00;
//                         capacity 10, first index 0, presses 10 and 8 (for
//                         either press flag); the version text is asked of the
//                         fingerprint module behind the disk (module command
//                         0xA9), which the mass-storage transport does not
//                         carry: that answers COSAPI_CMDSET_NOT_SUPPORT, the
//                         other fields filled
#pragma once

#include <memory>

#include "COSAPI/api/devmgmt/DevAPI_MassSKF.h"
#include "COSAPI/api/devmgmt/SKFTokenInfo.h"

class DevAPI_CommMassExSKF : public DevAPI_MassSKF {
public:
    static constexpr unsigned int kSupportedDevInfo = cosapi::devmgmt::kSkfTokenDevInfo;

    // The transport is kept, not owned.
    explicit DevAPI_CommMassExSKF(BaseAPIEx_CommMassEx *transport);
    ~DevAPI_CommMassExSKF() override;

    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;

private:
    // The fingerprint module's version text.
    uint32_t readModuleVersion(void *handle, void *context, _COSAPI_DevInfo *info);

    std::unique_ptr<RecvParser_SModule> m_moduleParser;
};
