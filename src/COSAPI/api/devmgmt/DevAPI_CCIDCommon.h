// Device API of the common CCID reader (COS type 27), over BaseAPIEx_CCIDKey:
// opening and raw APDU pass-through (the transport's T=0 repairs included),
// nothing else. The resets are the reader API's (ReaderAPI_CCIDCommon).
#pragma once

#include "COSAPI/api/devmgmt/DevAPI_PassThrough.h"
#include "COSAPI/transport/BaseAPIEx_CCIDKey.h"
#include "COSAPI/transport/ProtocalParam_CCIDKey.h"

class DevAPI_CCIDCommon : public DevAPI_PassThrough<BaseAPIEx_CCIDKey, ProtocalParam_CCIDKey> {
public:
    explicit DevAPI_CCIDCommon(BaseAPIEx_CCIDKey *transport) : DevAPI_PassThrough(transport) {}
    ~DevAPI_CCIDCommon() override;
};
