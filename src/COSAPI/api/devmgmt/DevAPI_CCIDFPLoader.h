// Device API of the fingerprint device's CCID loader (COS type 60), over
// BaseAPIEx_CCIDKey. initdevice resets the reader (no answer-to-reset asked);
// sendCommand passes raw APDUs; downloadCOS plays a firmware text into the
// loader.
//
// The firmware text is lines of hex digits (either case), each ended by a line
// feed that may follow a carriage return. A line is one short APDU:
// CLA INS P1 P2 Lc and Lc data bytes (bytes after them are not sent). The first
// empty line ends the image, and so does its end; a last line without a line
// feed is sent too. The text is checked whole before anything is sent: a line
// of more than 2048 digits, or one that decodes to fewer than 5 + Lc bytes,
// gives COSAPI_ARGUMENTBAD. A line that is no hex at all (odd length, other
// characters) stops the download there with COSAPI_ARGUMENTBAD, after the
// lines before it went. Each line's answer must carry 9000; any other status
// word stops the download with its mapped code.
//
// Progress (0 to 100) is reported before each line as its offset's share of
// the text, and 100 once the image is through.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/COSAPIType.h"
#include "COSAPI/api/devmgmt/DevAPI_PassThrough.h"
#include "COSAPI/transport/BaseAPIEx_CCIDKey.h"
#include "COSAPI/transport/ProtocalParam_CCIDKey.h"
#include "COSAPI/transport/RecvParser.h"

class DevAPI_CCIDFPLoader : public DevAPI_PassThrough<BaseAPIEx_CCIDKey, ProtocalParam_CCIDKey> {
public:
    static constexpr size_t kMaxLineDigits = 2048;

    explicit DevAPI_CCIDFPLoader(BaseAPIEx_CCIDKey *transport);
    ~DevAPI_CCIDFPLoader() override;

    // Opens the lock (none for this transport), then resets the reader.
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;
    // Variadic part: image text, its length (size_t), progress callback (may
    // be null), its argument. A null image answers COSAPI_ARGUMENTBAD.
    uint32_t downloadCOS(void *handle, void *context, ...) override;

    uint32_t downloadCOSFile(void *handle, void *context, const unsigned char *image, size_t length,
                             COSAPI_ProgressFunc progress, void *user);

private:
    std::unique_ptr<RecvParser_SKF> m_recvParser;
};
