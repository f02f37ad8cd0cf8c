// The report layer of the HID transports (BaseAPIEx_HIDKey, BaseAPIEx_HIDEWallet):
// a framed body travels as a sequence of fixed-size reports.
//
//   first report:         tag | [channel] | body length (2, big-endian) | body bytes | zeros
//   continuation reports: tag | sequence (0, 1, ... wrapping after 0xFF)  | body bytes | zeros
//
// An outgoing first report carries at most reportSize - tag - 3 body bytes,
// whether or not it has a channel byte; it is written with control kind 5,
// continuation reports with kind 0. An incoming first report carries at most
// reportSize - header - 2 body bytes, header being the tag and, when the reply
// header has one, the channel byte.
//
// Reading passes over empty reports and, by the layout's channel rule, reports
// of other channels, but only for as long as the read time-out allows: the
// context's time-out, or hidReadTimeoutMs() (TransportSettings.h) when it gives
// none; then COSAPI_DEV_TIMEOUT. The count restarts with every report taken.
// Every length a report declares is checked against the bytes it brought.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/transport/BaseAPIEx.h"

namespace HidReports {

// How the first incoming report is chosen by its channel byte.
enum class ChannelRule {
    Any,       // every non-empty report is taken
    Match,     // reports whose channel byte differs from `channel` are passed over
    RejectBF,  // a report on channel 0xBF ends the read with COSAPI_COMMAND_INVALID; all others are taken
};

struct Layout {
    const unsigned char *sendTag = nullptr;
    size_t sendTagLength = 0;
    const unsigned char *recvTag = nullptr;
    size_t recvTagLength = 0;
    size_t reportSize = 0;
    // Writing: the channel byte behind the tag of the first report.
    bool writeChannel = false;
    unsigned char channel = 0;
    // Reading.
    ChannelRule rule = ChannelRule::Any;
    size_t channelOffset = 0;      // where a first report carries its channel byte
    bool replyHasChannel = false;  // the first report's length follows tag and channel byte
    bool readTrailer = false;      // read and drop one more report after the reply
};

// The channel byte that rejects a channel.
constexpr unsigned char kRejectChannel = 0xBF;

// Copies the caller's _cosDeviceContext (may be null) and sets the transfer
// mode. The time-out becomes recordTimeout when alwaysRecordTimeout is set or
// the caller's context has none.
uint32_t prepareContext(const void *callerContext, uint32_t mode, uint64_t recordTimeout, bool alwaysRecordTimeout,
                        _deviceContext &context);

// Writes the body as reports, one DeviceIo call each (DeviceIo failures come
// converted and stop the sequence). COSAPI_ARGUMENTBAD for a null body, an
// empty send tag or reports too small for their header; COSAPI_DATA_LEN_ERROR
// for a body whose length does not fit the 16-bit field.
uint32_t write(void *handle, _deviceContext &context, const Layout &layout, const unsigned char *body,
               size_t bodyLength);

// Reads one reply into out (*outLength: capacity in, body length out).
// COSAPI_NOT_SUPPORTED for a report without the receive tag,
// COSAPI_RECEIVE_DATA_INVALID for a report shorter than what it must carry,
// COSAPI_BUFFER_TOO_SMALL for a body beyond the capacity, COSAPI_DEV_TIMEOUT
// when no acceptable report came within the time-out.
uint32_t read(void *handle, _deviceContext &context, const Layout &layout, unsigned char *out, size_t *outLength);

// ---- the device's named lock --------------------------------------------------

// "COSAPI_Lock_" followed by the device name (its first 512 bytes, up to a
// NUL), or by its part from the second '&' on when it has two.
std::string lockName(const unsigned char *name, size_t length);

// A named mutex (CommMutex.h) shared by every transport object of one device,
// so that whole exchanges of different handles take turns (each held by a
// CommMutexLock of handle()). Empty until init.
class NamedLock {
public:
    NamedLock() = default;
    ~NamedLock() { reset(); }
    NamedLock(const NamedLock &) = delete;
    NamedLock &operator=(const NamedLock &) = delete;

    // Makes the lock of the device name (replacing one made before); CommUtil
    // failures come converted.
    uint32_t init(const unsigned char *name, size_t length);
    void reset();
    void *handle() const { return m_handle; }

private:
    void *m_handle = nullptr;
};

}  // namespace HidReports
