// Reader API of the multi-card reader on HID (COS type 21): each operation is
// one reader command (CmdSet_Reader: 80 INS slot 00 Lc data) in the default
// HID report parameters with the transport's current channel key; the reply's
// status word is mapped with RecvParser_SKF::commandRet (only 90 00 is
// success) and its data handed back.
//
//   powerOn   20  the card's answer to reset
//   powerOff  24  nothing
//   sendAPDU  22  the caller's command APDU; the card's response
//
// Slot numbers above 255 and APDUs over 255 bytes do not fit their byte:
// COSAPI_ARGUMENTBAD, nothing sent. A null output buffer learns the length; a
// short one COSAPI_BUFFER_TOO_SMALL with the length unchanged. warmReset and
// coldReset answer COSAPI_NOT_SUPPORTED.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "COSAPI/api/reader/ReaderAPI.h"
#include "COSAPI/transport/RecvParser.h"

class BaseAPIEx_HIDKey;

class ReaderAPI_HIDMultiCard : public ReaderAPI_Default {
public:
    static constexpr unsigned char READER_INS_POWER_ON = 0x20;
    static constexpr unsigned char READER_INS_SEND_APDU = 0x22;
    static constexpr unsigned char READER_INS_POWER_OFF = 0x24;

    // The transport is kept, not owned.
    explicit ReaderAPI_HIDMultiCard(BaseAPIEx_HIDKey *transport);
    ~ReaderAPI_HIDMultiCard() override;

    uint32_t powerOn(void *handle, void *context, size_t slot, unsigned char *atr, size_t *length) override;
    uint32_t powerOff(void *handle, void *context, size_t slot) override;
    uint32_t sendAPDU(void *handle, void *context, size_t slot, const unsigned char *command, size_t length,
                      unsigned char *response, size_t *responseLength) override;

    unsigned char hostLittleEndian() const { return m_hostLittleEndian; }

private:
    // One reader command; with data, the reply's data there.
    uint32_t command(void *handle, void *context, unsigned char ins, size_t slot, const unsigned char *data,
                     size_t length, std::vector<unsigned char> *reply);

    unsigned char m_hostLittleEndian;
    BaseAPIEx_HIDKey *m_baseAPI;
    std::unique_ptr<RecvParser_SKF> m_recvParser;
};
