// Device API of a USB fingerprint module running its loader.
//
// The loader speaks ISO 7816-style APDUs with two-byte lengths
// ("CMDSET_UKEYEX2", CLA 0x00) inside the transport's WBF frame and answers
// with its reply data followed by a status word (0x9000: success), mapped with
// RecvParser_SKF. Every operation passes the caller's context unchanged and
// sends no channel key.
//
//   start     00 32 00 00, Le 00 00        begin a firmware transfer
//   block     00 32 01 00, Lc 10 02, the 4096 block bytes and their 16-bit sum, high byte first
//   end       00 32 02 00, Le 00 00        all blocks sent
//   finish    00 33 00 00, Le 00 00        complete the update (the module restarts)
//   erase     00 4F 00 00                  erase the module firmware
//   serial    00 30 00 00, Le 00 00        reply: at least 9 bytes
//   firmware  00 31 00 00, Le 00 00        reply: at least 4 bytes
//
// The image is opaque: it goes out in 4096-byte blocks, the last one padded
// with 0xFF, and the checksum of each block covers its padding.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/api/devmgmt/DevAPI.h"
#include "COSAPI/transport/RecvParser.h"

class BaseAPIEx_WBFKey;
class CmdSet_UKeyEx2;

class DevAPI_WBFFPLoader2 : public DevAPI {
public:
    // Serial number and firmware identification.
    static constexpr unsigned int kSupportedDevInfo = COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_FIRMWAREID;
    static constexpr size_t kBlockSize = 4096;
    // The firmware kind updateCOS takes: a fingerprint module's firmware.
    static constexpr int kUpdateFPModule = 1;

    // The transport is kept, not owned.
    explicit DevAPI_WBFFPLoader2(BaseAPIEx_WBFKey *transport);
    ~DevAPI_WBFFPLoader2() override;

    uint32_t getSupportedDevInfo(unsigned int *flags) override;
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    // Variadic part: nothing.
    uint32_t clearCOS(void *handle, void *context, ...) override;
    // Variadic part: image, its length (size_t), COSAPI_ProgressFunc, user, int kind (must be 1).
    uint32_t updateCOS(void *handle, void *context, ...) override;

    // Sends the image: start, its blocks, end, finish. progress (may be null)
    // gets the share sent before each block and 100 once the loader took the
    // finish; nothing after a failure. The first failing step ends the
    // transfer and is answered. The arguments are checked before the start.
    uint32_t updateFPModuleCOS(void *handle, void *context, const unsigned char *image, size_t length,
                               COSAPI_ProgressFunc progress, void *user);
    // Erases the module firmware through the loader.
    uint32_t clearLoaderCOS(void *handle, void *context);
    // The 16-bit sum of the bytes; COSAPI_ARGUMENTBAD for null data.
    static uint32_t calc_add_sum(const unsigned char *data, size_t length, unsigned short &sum);

    // A module packet.
    uint32_t rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                        unsigned char *reply, size_t *replyLength) override;
    // The bytes travel as a raw stream whatever the type.
    uint32_t rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type, const unsigned char *command,
                         size_t length, unsigned char *reply, size_t *replyLength) override;

private:
    // One loader command; the reply data lands in `reply` and its status word is mapped.
    uint32_t exchange(void *handle, void *context, const CmdSet_UKeyEx2 &request, CmdSet_UKeyEx2 &reply);
    // A command without data that expects a reply (Le 00 00).
    uint32_t simpleCommand(void *handle, void *context, unsigned char ins, unsigned char p1, CmdSet_UKeyEx2 &reply);

    BaseAPIEx_WBFKey *m_baseAPI;
    std::unique_ptr<RecvParser_SKF> m_recvParser;
};
