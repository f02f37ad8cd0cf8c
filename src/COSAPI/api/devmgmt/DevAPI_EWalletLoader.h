// Device API of the e-wallet loader (COS types 31, 35, 38, 65, 68, 72, 116,
// 135, 145 and 163), over a BaseAPIEx_HIDKey that never reads a trailing report.
//
// updateCOS (version 1; any other answers COSAPI_ARGUMENTBAD) plays an update
// image into the loader. The image is records and nothing else:
//
//   CLA | INS | P1 | P2 | reserved | L (2, little-endian) | data (L)
//
// each sent as an extended APDU with little-endian lengths ("CMDSET_UKEYEX_
// LITTLEENDIAN", reserved byte not sent) in the default HID report parameters,
// plain; the loader answers with a status word, and any but 9000 stops the
// update with its mapped code. The image is checked whole first: a record
// running past its end gives COSAPI_ARGUMENTBAD with nothing sent. Progress
// (0 to 100) is reported before each record as its offset's share of the
// image, and 100 once all went through.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/COSAPIType.h"
#include "COSAPI/api/devmgmt/DevAPI_PassThrough.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/ProtocalParam_HIDKey.h"
#include "COSAPI/transport/RecvParser.h"

class DevAPI_EWalletLoader : public DevAPI_PassThrough<BaseAPIEx_HIDKey, ProtocalParam_HIDKey> {
public:
    static constexpr int kUpdateFPModule = 1;

    explicit DevAPI_EWalletLoader(BaseAPIEx_HIDKey *transport);
    ~DevAPI_EWalletLoader() override;

    // Variadic part: image, its length (size_t), progress callback (may be
    // null), its argument, version (int).
    uint32_t updateCOS(void *handle, void *context, ...) override;

    uint32_t updateFPModuleCOS(void *handle, void *context, const unsigned char *image, size_t length,
                               COSAPI_ProgressFunc progress, void *user);

private:
    std::unique_ptr<RecvParser_SKF> m_recvParser;
};
