// Transport of the USB fingerprint modules, their loaders and the UART-bridged
// keys that speak the WBF frame (CmdProtocal_WBFKey).
//
//   sendOutput:  frames the request and writes it (transfer mode 1), in one
//                write or, in cascade mode, as 53-byte chunks each with its own
//                "BRVL" 0xC1 (more follow) or 0xC0 (last) header and length.
//   sendInput:   reads one reply (mode 2), after an interrupt-endpoint wait
//                (mode 4) when asked, or a chain of chunks in cascade mode, and
//                unframes it into the response set.
//   sendCommand: frames the request once (a request that cannot be framed
//                fails before anything is written), then write and read, the
//                whole exchange repeated with the same frame while the read
//                fails with COSAPI_COMMUNICATE_FAIL, at most 4 tries; a command
//                sent with CmdControlParam::m_noRepeatAfterWrite is written
//                once and only its read is tried again (at most 4 reads).
//
// Work buffers stay with the transport from one exchange to the next: the
// frame of sendCommand (its exchange mutex's), the frame of a lone sendOutput
// (the write mutex's), each as large as the frames it held, and one reply
// buffer of COSAPI_TRANSPORT_BUFFER_SIZE bytes (the read mutex's), allocated
// at the first read. Each is wiped once its exchange is done with it, as are
// the chunks of cascade mode.
//
// Locks: writes serialize on the transport's write mutex and reads on its read
// mutex, so an abort can still be written while a worker waits in its read;
// sendCommand also holds the exchange mutex from its first write through its
// last read, so two commands of different threads never take each other's
// replies (a caller that writes and reads in halves holds it through
// ModuleExchange::ExchangeHold). A parameter record's delay after write runs inside the write lock;
// the transport's pause (after every write and every good read) outside all
// locks. Both pauses are left out while the transport settings say so
// (cosapi::transport::exchangePauses).
//
// The transport holds the channel (TransportChannel): its own crypt
// parameters, and the active ones (null: plain frames) that the device
// interface sets after a channel key and that every API object passes as the
// crypt argument. It is the USB binding of the module-command seam
// (ModuleExchange): a module command is one sendCommand with a default
// ProtocalParam_WBFKey, its halves sendOutput and sendInput.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <mutex>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "COSAPI/transport/ModuleExchange.h"

// How cascade mode cuts a frame into chunks and puts them together again.
struct CascadeConfig {
    std::vector<unsigned char> chunkHeader;      // "BRVL" 0xC1: more chunks follow
    size_t chunkLengthBytes = 2;
    std::vector<unsigned char> lastChunkHeader;  // "BRVL" 0xC0: the last (or only) chunk
    size_t lastChunkLengthBytes = 2;
    size_t chunkSize = 53;                       // data bytes per chunk at most
};

class BaseAPIEx_WBFKey : public BaseAPIEx, public ModuleExchange {
public:
    // Maximum tries of one command while its read fails with COSAPI_COMMUNICATE_FAIL.
    static constexpr int kMaxTries = 4;

    BaseAPIEx_WBFKey();
    // pause: milliseconds slept after every write and every successful read; 0: none.
    explicit BaseAPIEx_WBFKey(unsigned long pause);
    ~BaseAPIEx_WBFKey() override;

    void set_cascade_communicate(bool on) { m_cascade = on; }
    void set_wait_interrupt_before_input(bool on) { m_waitInterruptBeforeInput = on; }

    // sendOutput and sendInput do not use control; sendCommand reads its
    // m_noRepeatAfterWrite.
    uint32_t sendOutput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, const CmdControlParam *control,
                        ProtocalParam_WBFKey *param, const CmdSet *request);
    uint32_t sendInput(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, const CmdControlParam *control,
                       ProtocalParam_WBFKey *param, CmdSet *response);
    uint32_t sendCommand(void *deviceIo, void *cosctx, const CmdCryptParam *crypt, const CmdControlParam *control,
                         ProtocalParam_WBFKey *param, const CmdSet *request, CmdSet *response);

    const CascadeConfig &cascadeConfig() const { return m_cascadeConfig; }
    bool cascade() const { return m_cascade; }
    bool waitInterruptBeforeInput() const { return m_waitInterruptBeforeInput; }
    unsigned long pause() const { return m_pause; }

    BaseAPIEx &transport() override { return *this; }

protected:
    // The exchange mutex that sendCommand holds from its first write to its last read.
    void lockExchange() override { m_exchangeMutex.lock(); }
    void unlockExchange() override { m_exchangeMutex.unlock(); }
    uint32_t transact(void *handle, void *context, const ModuleCall &call, const CmdCryptParam *crypt,
                      const CmdSet &request, CmdSet &reply) override;
    uint32_t transmit(void *handle, void *context, const ModuleCall &call, const CmdCryptParam *crypt,
                      const CmdSet &request) override;
    uint32_t receive(void *handle, void *context, const ModuleCall &call, const CmdCryptParam *crypt,
                     CmdSet &reply) override;

private:
    friend struct WBFKeyWorkBuffers;  // tests look into the kept buffers

    CmdProtocal_WBFKey *framing() const { return static_cast<CmdProtocal_WBFKey *>(m_protocal.get()); }
    static void pauseMs(uint64_t milliseconds);
    uint32_t writeRequest(DeviceIoHandle *handle, _deviceContext &control, const commutil::SecureBytes &frame,
                          const ProtocalParam_WBFKey *param);
    uint32_t readResponse(DeviceIoHandle *handle, _deviceContext &control, const CmdCryptParam *crypt,
                          ProtocalParam_WBFKey *param, CmdSet *response);
    uint32_t writeFrame(DeviceIoHandle *handle, _deviceContext &control, const unsigned char *frame, size_t length);
    uint32_t readReply(DeviceIoHandle *handle, _deviceContext &control, unsigned char *buffer, size_t *length);
    uint32_t readOne(DeviceIoHandle *handle, _deviceContext &control, unsigned char *buffer, size_t *length);
    void noteReplyBytes(size_t length);

    CascadeConfig m_cascadeConfig;
    bool m_cascade = false;
    bool m_waitInterruptBeforeInput = false;
    std::recursive_mutex m_writeMutex;
    std::recursive_mutex m_readMutex;
    std::recursive_mutex m_exchangeMutex;
    unsigned long m_pause = 0;
    commutil::SecureBytes m_exchangeFrame;  // m_exchangeMutex
    commutil::SecureBytes m_outputFrame;    // m_writeMutex
    commutil::SecureBytes m_replyBuffer;    // m_readMutex
    size_t m_replyHeld = 0;                 // m_readMutex: bytes a read may have left in it
};
