// Byte-level helpers of the transports that talk to a line rather than to a
// message device (serial lines, the SPI bridge): one write or one read through
// the device-I/O registry, and the output and reply rules the framings share.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/transport/CmdCryptParam.h"
#include "COSAPI/transport/CmdProtocal.h"
#include "COSAPI/transport/CmdSet.h"

namespace SerialIo {

// Writes n bytes (transfer mode 1). A reply buffer of replyCapacity bytes is
// handed to the back end when given; nothing is read from it. DeviceIo
// failures come converted.
uint32_t writeBytes(void *handle, _deviceContext &context, const unsigned char *bytes, size_t n,
                    unsigned char *replyBuffer = nullptr, size_t replyCapacity = 0);

// Reads up to want bytes into dst (transfer mode 2) and stores the count read
// in *got. DeviceIo failures come converted; a back end that claims more bytes
// than were asked gives COSAPI_RECEIVE_DATA_INVALID.
uint32_t readBytes(void *handle, _deviceContext &context, unsigned char *dst, size_t want, size_t *got);

// How writeRequest lays out and hands over one request.
struct WriteOptions {
    const unsigned char *prefix = nullptr;  // bytes written ahead of the frame
    size_t prefixLen = 0;
    unsigned char *workBuffer = nullptr;    // COSAPI_TRANSPORT_BUFFER_SIZE bytes; null: one is allocated
    bool withReplyBuffer = true;            // hand the back end a reply buffer it may fill (never read)
};

// The write half of every line transport: no framing or no request gives
// COSAPI_ARGUMENTBAD; the caller's context (a _cosDeviceContext, may be null)
// is copied; the request is wrapped behind the prefix into a work buffer of
// COSAPI_TRANSPORT_BUFFER_SIZE bytes (a longer frame gives
// COSAPI_BUFFER_TOO_SMALL) and written in transfer mode 1.
uint32_t writeRequest(CmdProtocal *protocal, void *handle, const void *context, const CmdCryptParam *key,
                      ProtocalParam *param, const CmdSet *request, const WriteOptions &options);

// Pauses on the transport settings' clock (cosapi::transport::clock()).
void pauseMs(uint64_t ms);

// The output rule of wrapCmd: a null out stores the frame length (result 0);
// *outLen below the frame length gives COSAPI_BUFFER_TOO_SMALL with *outLen
// unchanged; otherwise the frame is copied and its length stored.
uint32_t deliverFrame(const commutil::SecureBytes &frame, unsigned char *out, size_t *outLen);

// A byte stream written as it is: the set's bytes become the frame.
// COSAPI_ARGUMENTBAD for a non-zero length without bytes.
uint32_t wrapByteStream(const CmdSet &set, commutil::SecureBytes &frame);

}  // namespace SerialIo
