// The module-command seam: one command of the fingerprint-module command set
// (command byte and data out, status byte and data back) over whichever
// transport reaches the module. The module families share their logic over
// this seam; a family on another transport is that transport's binding plus
// the family's table of ModuleCall records, not a copy of the logic.
//
// Every module transport implements the three transport calls below with its
// own parameter record (USB/WBF BaseAPIEx_WBFKey, serial
// BaseAPIEx_SerialFPModule, HID BaseAPIEx_HIDKey, Tarsk BaseAPIEx_TarskModule)
// and keeps the channel state (TransportChannel). The rest is here, once:
//
//   moduleCommand   the whole exchange: the context prepared by the call's
//                   time-out, the command composed, the pause before it, the
//                   send with the channel the call asks for, the reply's
//                   status byte mapped (RecvParser_SModule), and the resends
//                   while the module answers its CRC-error status when the
//                   call asks for them. The reply's data stay in `reply`.
//   moduleTransact  the same exchange without the status mapping and without
//                   the CRC-error resends: the transport's own code, the
//                   status byte left in `reply` (a line calibration that
//                   only asks whether the exchange went through).
//   moduleWrite     the write half alone (an abort that reads nothing, the
//                   status request of a worker); the transport's code.
//   moduleRead      the read half alone into `reply` (its buffer reset first);
//                   the transport's code, the status not mapped.
//   exchangeSets    a caller's own request and reply sets (the raw
//                   pass-through), with the call's context and channel.
//   ExchangeHold    holds the transport's exchange lock, the one its whole
//                   exchanges hold from write to read, for a caller that
//                   writes and reads one command in halves; the write half
//                   alone (an abort) does not wait for it.
//
// The time-out of a call: milliseconds set valid in a copy of the caller's
// device context, or 0 for the caller's context handed on unchanged.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/TransportChannel.h"

class CmdSet;
class CmdSet_SModule;
struct CmdControlParam;

// How one module command travels: the data a binding gives per command.
struct ModuleCall {
    // Valid in a copy of the caller's device context; 0: the caller's context unchanged.
    uint64_t timeoutMs = 0;
    // The transport parameter's own time-out, where the transport has one
    // (HID: used when the context carries none); 0: none.
    uint64_t linkTimeoutMs = 0;
    // Reply bytes the transport asks for, where it must name them (Tarsk); 0: its default.
    size_t answerLength = 0;
    // Milliseconds paused (on the transport settings' clock) after the command
    // is composed, before it is sent.
    unsigned pauseBeforeMs = 0;
    // Channel use: false sends with the transport's active channel key (plain
    // while none is active), true always plain.
    bool plain = false;
    // The transport's repeating module form, where it has one (serial).
    bool transportRepeats = false;
    // Further sends while the module answers its CRC-error status; 0: none.
    unsigned crcResends = 0;
    // Per-command options, handed to the transport unchanged.
    const CmdControlParam *control = nullptr;

    // The caller's context unchanged, the active channel.
    static constexpr ModuleCall asIs() { return ModuleCall{}; }
    // A copy of the caller's context with this time-out, the active channel.
    static constexpr ModuleCall within(uint64_t milliseconds) {
        ModuleCall call{};
        call.timeoutMs = milliseconds;
        return call;
    }
    // The same call on the plain channel.
    constexpr ModuleCall plainChannel() const {
        ModuleCall call = *this;
        call.plain = true;
        return call;
    }
};

class ModuleExchange : public TransportChannel {
public:
    virtual ~ModuleExchange();

    uint32_t moduleCommand(void *handle, void *context, const ModuleCall &call, unsigned char command,
                           const unsigned char *data = nullptr, size_t length = 0, CmdSet_SModule *reply = nullptr);
    uint32_t moduleTransact(void *handle, void *context, const ModuleCall &call, unsigned char command,
                            const unsigned char *data, size_t length, CmdSet_SModule &reply);
    uint32_t moduleWrite(void *handle, void *context, const ModuleCall &call, unsigned char command,
                         const unsigned char *data = nullptr, size_t length = 0);
    uint32_t moduleRead(void *handle, void *context, const ModuleCall &call, CmdSet_SModule &reply);
    uint32_t exchangeSets(void *handle, void *context, const ModuleCall &call, const CmdSet &request, CmdSet &reply);

    // The transport behind the seam (its named locks, its settings).
    virtual BaseAPIEx &transport() = 0;

    // Holds the transport's exchange lock while it lives (nothing on a
    // transport without one), so that no other thread's command comes between
    // a write half and its read halves.
    class ExchangeHold {
    public:
        explicit ExchangeHold(ModuleExchange &link) : m_link(link) { m_link.lockExchange(); }
        ~ExchangeHold() { m_link.unlockExchange(); }
        ExchangeHold(const ExchangeHold &) = delete;
        ExchangeHold &operator=(const ExchangeHold &) = delete;

    private:
        ModuleExchange &m_link;
    };

protected:
    ModuleExchange() = default;

    // The exchange lock of a transport that has one (recursive); by default none.
    virtual void lockExchange() {}
    virtual void unlockExchange() {}

    // The binding: the transport's whole exchange, write half and read half,
    // with its parameter record built from the call. The context is the one
    // the command goes out with; crypt is null for a plain channel.
    virtual uint32_t transact(void *handle, void *context, const ModuleCall &call, const CmdCryptParam *crypt,
                              const CmdSet &request, CmdSet &reply) = 0;
    virtual uint32_t transmit(void *handle, void *context, const ModuleCall &call, const CmdCryptParam *crypt,
                              const CmdSet &request) = 0;
    virtual uint32_t receive(void *handle, void *context, const ModuleCall &call, const CmdCryptParam *crypt,
                             CmdSet &reply) = 0;
    // A module packet's whole exchange; by default transact. A transport with
    // a repeating module form uses it when the call asks for it.
    virtual uint32_t transactModule(void *handle, void *context, const ModuleCall &call, const CmdCryptParam *crypt,
                                    const CmdSet_SModule &request, CmdSet_SModule &reply);

private:
    // The context a call goes out with: the caller's, or `copy` with the time-out.
    static uint32_t prepare(void *context, const ModuleCall &call, _cosDeviceContext &copy, void **used);
    // prepare, and the command composed into request.
    static uint32_t compose(void *context, const ModuleCall &call, unsigned char command, const unsigned char *data,
                            size_t length, _cosDeviceContext &copy, void **used, CmdSet_SModule &request);
    const CmdCryptParam *cryptFor(const ModuleCall &call) const;
};
