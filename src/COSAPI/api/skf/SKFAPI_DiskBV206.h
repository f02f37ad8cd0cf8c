// The token operations (SKFAPI_CommandTemplate) on the BV206 disk (COS type
// 248): every command is the body of a disk frame ("BRVL" C0, its length,
// the APDU, zero bytes up to a multiple of 512) in a ProtocalParam_DiskBV206,
// plain. The disk's transport writes once and reads once.
#pragma once

#include "COSAPI/api/skf/SKFAPI_CommandTemplate.h"

class BaseAPIEx_DiskBV206;

class SKFAPI_DiskBV206 final : public SKFAPI_CommandTemplate {
public:
    // The transport stays its owner's; null makes every operation answer
    // COSAPI_BASEAPI_INVALID.
    explicit SKFAPI_DiskBV206(BaseAPIEx_DiskBV206 *transport);
    ~SKFAPI_DiskBV206() override;

    BaseAPIEx_DiskBV206 *transport() const { return m_baseAPI; }

private:
    BaseAPIEx_DiskBV206 *const m_baseAPI;
};
