// The SPI tunnel to a fingerprint sensor behind the USB bridge
// (BaseAPIEx_USBMockSPI): the sensor's reset and chip-select lines, SPI writes
// and reads, and the interrupt line, each one short bridge command. The line
// commands are only written; the others write the command, then read the
// bridge's reply (a status byte and its data) as a second transfer.
//
// The length fields on the wire are 16 bits: a write of more than 65535 bytes
// or a read asking for more answers COSAPI_DATA_LEN_ERROR before anything is
// written (the low 16 bits would ask the bridge for something else).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/api/spi/SPIAPI.h"
#include "COSAPI/transport/RecvParser.h"

class BaseAPIEx_USBMockSPI;
class CmdSet_Simplest;

// Command bytes of the bridge.
enum : unsigned char {
    SPIBRIDGE_INS_RESET_LOW = 0x91,
    SPIBRIDGE_INS_RESET_HIGH = 0x92,
    SPIBRIDGE_INS_CS_LOW = 0x93,
    SPIBRIDGE_INS_CS_HIGH = 0x94,
    SPIBRIDGE_INS_SPI_WRITE = 0xA1,
    SPIBRIDGE_INS_SPI_READ = 0xA2,
    SPIBRIDGE_INS_INT_LEVEL = 0xA3,
};

class SPIAPI_WBFFPModule : public SPIAPI {
public:
    static constexpr size_t kMaxTransfer = 0xFFFF;

    // The transport is kept, not owned.
    explicit SPIAPI_WBFFPModule(BaseAPIEx_USBMockSPI *transport);
    ~SPIAPI_WBFFPModule() override;

    // Level 0: the line low; any other level: high.
    uint32_t sensorSetReset(void *handle, void *context, unsigned char level) override;
    uint32_t setCS(void *handle, void *context, unsigned char level) override;
    // A null pointer with length 0 writes nothing on the bus (the command with length 0).
    uint32_t spiWrite(void *handle, void *context, const unsigned char *data, size_t length) override;
    // Asks for *length bytes; a null buffer learns the length of the answer only.
    uint32_t spiRead(void *handle, void *context, unsigned char *buffer, size_t *length) override;
    uint32_t getIntLevel(void *handle, void *context, unsigned char *level) override;

private:
    // Writes the command; with a reply set, then reads and maps the reply.
    uint32_t exchange(void *handle, void *context, const CmdSet_Simplest &request, CmdSet_Simplest *reply);

    BaseAPIEx_USBMockSPI *m_baseAPI;
    std::unique_ptr<RecvParser_Simplest> m_recvParser;
};
