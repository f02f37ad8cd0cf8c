// Transport of the fingerprint modules, module loaders and SKF tokens on a
// serial line (framing: CmdProtocal_SerialFPModule).
//
// sendOutput wraps one request (behind FF FF when the low-power prefix is on)
// and writes it. sendInput reads a reply byte by byte, hunting for the sync
// bytes EF 01 FF FF, because the line carries no message boundaries: every
// byte that does not continue the sync counts as a mismatch and is dropped (a
// byte that breaks a partial sync is tried again as its first byte); after
// 1024 mismatches the reader goes on as though the sync had been found. Then
// it reads the 4 header bytes and the L + 2 bytes they announce and unwraps
// what was read. A single-byte read that brings nothing gives COSAPI_DEV_TIMEOUT.
//
// sendCommand (two sets) writes, pauses 5 ms, reads and pauses 5 ms again.
// sendCommand with a RecvParser_SModule repeats that exchange: up to 5 sends
// while it ends in COSAPI_CRYPTO_FAIL or COSAPI_DEV_TIMEOUT, and up to 10 more
// while the module answers its CRC-error status (after which 0 is returned with
// that status in the reply set).
//
// One write and one read mutex (recursive): a thread may write an abort while
// another waits in sendInput; whole exchanges are not atomic. The handle is the
// DeviceIo handle, the context the caller's _cosDeviceContext; the control
// record is not read. The device API passes activeCryptParam() as the key.
//
// As the serial binding of the module-command seam (ModuleExchange) a module
// command is the single exchange above with a zeroed parameter record, or the
// repeating one when the call asks for the transport's repeats; the halves
// are sendOutput and sendInput.
#pragma once

#include <mutex>

#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/CmdProtocal_SerialFPModule.h"
#include "COSAPI/transport/ModuleExchange.h"
#include "COSAPI/transport/RecvParser.h"

class BaseAPIEx_SerialFPModule : public BaseAPIEx, public ModuleExchange {
public:
    BaseAPIEx_SerialFPModule();

    // Every packet written from now on is preceded by FF FF.
    void setLowPowerPrefix(bool on) { m_lowPowerPrefix = on; }
    bool lowPowerPrefix() const { return m_lowPowerPrefix; }

    uint32_t sendOutput(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                        ProtocalParam_SerialFPModule *param, const CmdSet *request);
    uint32_t sendInput(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                       ProtocalParam_SerialFPModule *param, CmdSet *reply);
    uint32_t sendCommand(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                         ProtocalParam_SerialFPModule *param, const CmdSet *request, CmdSet *reply);
    uint32_t sendCommand(void *handle, void *context, const CmdCryptParam *key, const CmdControlParam *control,
                         ProtocalParam_SerialFPModule *param, const CmdSet_SModule *request, CmdSet_SModule *reply,
                         RecvParser_SModule *parser);

    BaseAPIEx &transport() override { return *this; }

protected:
    uint32_t transact(void *handle, void *context, const ModuleCall &call, const CmdCryptParam *crypt,
                      const CmdSet &request, CmdSet &reply) override;
    uint32_t transmit(void *handle, void *context, const ModuleCall &call, const CmdCryptParam *crypt,
                      const CmdSet &request) override;
    uint32_t receive(void *handle, void *context, const ModuleCall &call, const CmdCryptParam *crypt,
                     CmdSet &reply) override;
    uint32_t transactModule(void *handle, void *context, const ModuleCall &call, const CmdCryptParam *crypt,
                            const CmdSet_SModule &request, CmdSet_SModule &reply) override;

private:
    std::recursive_mutex m_writeMutex;
    std::recursive_mutex m_readMutex;
    bool m_lowPowerPrefix = false;
};
