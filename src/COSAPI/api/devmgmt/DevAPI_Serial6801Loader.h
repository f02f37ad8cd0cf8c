// Device API of the 6801 serial loader (COS type 233, BaseAPIEx_Serial6801):
// programs a firmware image into the module's flash through the loader's
// memory commands, has the loader digest the flash (SHA-256) and compares the
// digest with the image's own, then runs a small configuration routine in the
// loader's RAM, checks its completion marker and resets the module.
//
// Command frame: 'R' (0x52), command, P1, P2, a 16-bit big-endian length, the
// data. Reply: two bytes not looked at, a 16-bit big-endian data length, the
// data; a reply under 4 bytes, or shorter than its length says, answers
// COSAPI_RECEIVE_DATA_INVALID. A 32-bit address is a 16-bit base (its upper
// half, which the loader keeps after command 0x20) and a 16-bit offset (P1
// high, P2 low).
//
//   0x10 line speed (3 divisor bytes)      0x14 version text
//   0x20 set base (echoed in data bytes 2-3, little-endian)
//   0x30 read 512 bytes                    0x31 write memory
//   0x42 erase pages (count, 32-bit)       0x45 program flash (2048 bytes at most)
//   0x81 run the routine                   0x82 digest start, length, mode
//   0x83 read the digest                   0x84 soft reset (no reply read)
// Commands that expect no data answer COSAPI_DEV_RUN_COMMAND_FAIL for a reply
// that brings some, as for a wrong echo, marker or digest. Every exchange
// runs on a copy of the caller's context with the command's own time-out
// (3000 ms for 0x10, 0x14 and 0x20; 20000 ms for 0x42, 0x82 and 0x83; 5000 ms
// for the others), without channel key.
//
// The configuration record and routine are settings
// (cosapi::devmgmt::loader6801Configuration).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "COSAPI/api/devmgmt/DevAPI.h"

class BaseAPIEx_Serial6801;

class DevAPI_Serial6801Loader : public DevAPI {
public:
    static constexpr uint32_t kDefaultBaseAddress = 0x10001000u;
    static constexpr size_t kChunkSize = 2048;
    static constexpr uint32_t kErasePages = 59;
    static constexpr unsigned int kSupportedDevInfo = COSAPI_DEVINFO_VERSION;

    // The transport is kept, not owned.
    explicit DevAPI_Serial6801Loader(BaseAPIEx_Serial6801 *transport);
    ~DevAPI_Serial6801Loader() override;

    uint32_t getSupportedDevInfo(unsigned int *flags) override;
    // 0x8000 only: the loader's version text (at most 127 bytes) into szVersion.
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;
    // Variadic part: image, its length (size_t), COSAPI_ProgressFunc, user.
    uint32_t downloadCOS(void *handle, void *context, ...) override;
    // 9600, 19200, 38400, 57600 or 115200 (else COSAPI_NOT_SUPPORTED, nothing
    // sent); the loader's speed only, the host's follows the caller's context.
    uint32_t switchSerialParameter(void *handle, void *context, unsigned int baudRate, unsigned char dataBits,
                                   unsigned char stopBits, unsigned char parity, unsigned char flowControl) override;
    // The bytes as they are; the reply as the transport read it, head included.
    uint32_t rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                        unsigned char *reply, size_t *replyLength) override;
    // Type 2 only.
    uint32_t rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type, const unsigned char *command,
                          size_t length, unsigned char *reply, size_t *replyLength) override;
    // Where later downloads put the image; sends nothing.
    uint32_t setBaseAddress(void *handle, void *context, unsigned int address) override;

    // The download: configuration record, erase, the image in chunks, the
    // flash digest, the routine, its marker, the reset. progress (may be
    // null) gets the share programmed before each chunk and 100 at the end;
    // nothing after a failure, which ends the download.
    uint32_t downloadCOSFile(void *handle, void *context, const unsigned char *image, size_t length,
                             COSAPI_ProgressFunc progress, void *user);

    uint32_t baseAddress() const { return m_baseAddress; }
    static uint16_t get_base_address(uint32_t address) { return static_cast<uint16_t>(address >> 16); }
    static uint16_t get_offset_address(uint32_t address) { return static_cast<uint16_t>(address); }

private:
    // One command and its reply's data; no reply is read for the reset.
    uint32_t command(void *handle, void *context, uint64_t timeoutMs, unsigned char cmd, uint16_t p1p2,
                     uint16_t lengthField, const unsigned char *data, size_t dataLength,
                     std::vector<unsigned char> *replyData);
    // A command whose reply must bring no data.
    uint32_t emptyReplyCommand(void *handle, void *context, uint64_t timeoutMs, unsigned char cmd, uint16_t p1p2,
                               const unsigned char *data, size_t dataLength);

    uint32_t set_base_address(void *handle, void *context, uint16_t base);
    uint32_t write_memory(void *handle, void *context, uint16_t offset, const unsigned char *data, size_t length);
    uint32_t bulk_page_erase(void *handle, void *context, uint16_t offset, uint32_t pages);
    uint32_t bulk_program_data(void *handle, void *context, uint16_t offset, const unsigned char *data,
                               size_t length);
    uint32_t sha256_verify(void *handle, void *context, uint32_t start, const unsigned char *image, size_t length);
    uint32_t config_enable(void *handle, void *context, uint16_t offset);
    uint32_t config_enable_verify(void *handle, void *context, uint16_t offset);
    uint32_t soft_reset(void *handle, void *context);

    BaseAPIEx_Serial6801 *m_baseAPI;
    uint32_t m_baseAddress = kDefaultBaseAddress;
};
