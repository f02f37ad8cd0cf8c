// Transport of the SKF tokens on the SPI bridge (framing: CmdProtocal_SPIKey).
//
// A slave cannot announce a reply, so sendInput polls the bus one byte at a
// time, pausing the record's poll interval before each read while no header
// byte has matched, until the receive header has come in; then it reads the
// length field and the body in one read each. No header within the record's
// read time-out (counted from the call, waiting for the lock included) gives
// COSAPI_DEV_TIMEOUT; a short length or body read gives
// COSAPI_RECEIVE_DATA_INVALID. After a good reply the transport pauses its
// delay after read. All waits use the transport settings' clock.
//
// One write and one read mutex: a thread may write (an abort) while another
// polls. The write and read buffers are allocated once and used only under
// their mutex; neither keeps a request or a reply past the call that used it. The crypt and control records are accepted and not read.
#pragma once

#include <stdint.h>

#include <memory>
#include <mutex>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/TransportChannel.h"
#include "COSAPI/transport/CmdProtocal_SPIKey.h"

class BaseAPIEx_SPIKey : public BaseAPIEx, public TransportChannel {
public:
    BaseAPIEx_SPIKey();
    explicit BaseAPIEx_SPIKey(unsigned long delayMs);

    uint32_t sendOutput(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                        ProtocalParam_SPIKey *param, const CmdSet *request);
    uint32_t sendInput(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                       ProtocalParam_SPIKey *param, CmdSet *reply);
    uint32_t sendCommand(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                         ProtocalParam_SPIKey *param, const CmdSet *request, CmdSet *reply);

    uint64_t delayAfterRead() const { return m_delayAfterRead; }

private:
    std::recursive_mutex m_writeMutex;
    std::recursive_mutex m_readMutex;
    commutil::SecureBytes m_writeBuffer;
    commutil::SecureBytes m_readBuffer;
    uint64_t m_delayAfterRead = 0;
};
