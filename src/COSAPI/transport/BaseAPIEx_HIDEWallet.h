// Transport of the HID e-wallets: the reports of BaseAPIEx_HIDKey with the
// channel byte held by the transport.
//
// The channel starts at 0xD0. A first reply report on channel 0xBF is the
// device's rejection of the channel: sendCommand then switches the channel
// (0xD0 <-> 0xC0) and sends the same body once more; a second rejection is
// returned (COSAPI_COMMAND_INVALID). Every other channel byte is taken.
//
// With a crypt record (the e-wallet device API's agreed channel key) bodies
// are AES-256-CBC enciphered (CmdProtocal_HIDEWallet) and the first report
// carries the record's channel byte (m_channel of CmdCryptParam, which the
// device API sets from the device's answer to the key); without one it carries
// the transport's. Reports always use the parameter record's time-out (0: the
// HID read time-out setting while reading).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/CmdProtocal_HIDEWallet.h"
#include "COSAPI/transport/HidReports.h"
#include "COSAPI/transport/ProtocalParam_HIDEWallet.h"
#include "COSAPI/transport/TransportChannel.h"

class BaseAPIEx_HIDEWallet : public BaseAPIEx, public TransportChannel {
public:
    static constexpr unsigned char kFirstChannel = 0xD0;
    static constexpr unsigned char kOtherChannel = 0xC0;

    BaseAPIEx_HIDEWallet();
    // Every sendCommand first sets the record's readTrailer to value.
    explicit BaseAPIEx_HIDEWallet(unsigned char value);
    ~BaseAPIEx_HIDEWallet() override;

    uint32_t initCommunicateMutex(const unsigned char *name, size_t nameLength) override;

    // 0xD0 becomes 0xC0, anything else 0xD0.
    void switchPalinChannelID();

    // One exchange, repeated once on the other channel when the device rejects
    // the channel; control is not used.
    uint32_t sendCommand(void *handle, void *context, const CmdCryptParam *crypt, const CmdControlParam *control,
                         ProtocalParam_HIDEWallet *param, const CmdSet *request, CmdSet *reply);

    // The report layer; write_report takes the channel byte from crypt when
    // given, read_report does not use crypt.
    uint32_t write_report(void *handle, void *context, const CmdCryptParam *crypt, ProtocalParam_HIDEWallet *param,
                          const unsigned char *body, size_t bodyLength);
    uint32_t read_report(void *handle, void *context, const CmdCryptParam *crypt, ProtocalParam_HIDEWallet *param,
                         unsigned char *out, size_t *outLength);

    // COSAPI_NOT_SUPPORTED.
    uint32_t sendOutput(void *handle, void *context, const CmdCryptParam *crypt, const CmdControlParam *control,
                        ProtocalParam_HIDEWallet *param, const CmdSet *request);
    uint32_t sendInput(void *handle, void *context, const CmdCryptParam *crypt, const CmdControlParam *control,
                       ProtocalParam_HIDEWallet *param, CmdSet *reply);

    bool m_overrideTrailer = false;
    unsigned char m_trailerValue = 0;
    unsigned char m_channel = kFirstChannel;
    HidReports::NamedLock m_commLock;
};
