// Device APIs of the serial loaders that speak module command 0xEE, each with
// its own transfer format:
//
//   DevAPI_SerialFP2Loader    COS type 227, BaseAPIEx_SerialFPModule
//   DevAPI_SerialLock2Loader  COS type 213, BaseAPIEx_SerialLockFPModule
//                             encrypted 4096-byte blocks and a closing digest
//   DevAPI_SerialFPLoader     COS type 32, BaseAPIEx_SerialFPModule
//                             prepared 0xEE payloads replayed
//   DevAPI_SerialQ418Loader   COS type 34, the text line BaseAPIEx_SerialDPL and
//                             a BaseAPIEx_SerialFPModule of its own on the same
//                             handle: module packets replayed from where the
//                             loader stands, text lines, a speed switch
//
// Loader command 0xEE: its data is a 5-byte header E0, sub-command, P1, P2,
// 00, then a 16-bit little-endian length and that many bytes; the reply's
// status is mapped with RecvParser_SModule. No loader command uses a channel
// key.
//
// Images are checked whole before anything is sent: an image under 4096
// bytes for the encrypted loaders, a payload or packet that runs past the
// image's end (or a packet without its instruction byte), a text line that is
// not ended by a line feed: COSAPI_ARGUMENTBAD, nothing sent.
//
// Raw commands (sendCommand a module packet, sendCommandEx 1 a module packet,
// 2 a raw stream) travel on the caller's context without channel key. The
// lock transport and the Q418 loader's line carry no module packets: they
// refuse them with COSAPI_CMDSET_NOT_SUPPORT.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/api/devmgmt/DevAPI.h"
#include "COSAPI/transport/ModuleExchange.h"

class BaseAPIEx_SerialDPL;
class BaseAPIEx_SerialFPModule;
class BaseAPIEx_SerialLockFPModule;

// What the 0xEE loaders share, over the seam of their transport.
class DevAPI_SerialModuleLoader : public DevAPI {
public:
    ~DevAPI_SerialModuleLoader() override;

    // The transport's communication lock (none on serial lines: 0).
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;
    // Variadic part: image, its length (size_t), COSAPI_ProgressFunc, user, int kind (must be 1).
    uint32_t updateCOS(void *handle, void *context, ...) override;
    uint32_t rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                        unsigned char *reply, size_t *replyLength) override;
    uint32_t rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type, const unsigned char *command,
                          size_t length, unsigned char *reply, size_t *replyLength) override;

    // The loader's transfer of one image; progress (may be null) gets the
    // share handled before each step and 100 at the end, nothing after a failure.
    virtual uint32_t updateFPModuleCOS(void *handle, void *context, const unsigned char *image, size_t length,
                                       COSAPI_ProgressFunc progress, void *user) = 0;

protected:
    // The seam is kept, not owned.
    explicit DevAPI_SerialModuleLoader(ModuleExchange *link);

    ModuleExchange *m_baseAPI;
};

// The encrypted block transfer of the FP2 and Lock2 loaders: 4096-byte blocks
// enciphered with 3DES-EDE3-ECB and PKCS#7 padding under the transfer key
// (the settings' transfer key block deciphered under their transfer key, its
// first 8 bytes repeated as the third part), each in 0xEE E0 02 P1 00 00 (P1
// 0 first, 1 further whole blocks, 2 a shorter last block), then the image's
// SHA-256 in 0xEE E0 02 03 01 00 with the length 33 and a closing 0x01; every
// command on a 1000 ms copy of the context.
class DevAPI_SerialEncryptedLoader : public DevAPI_SerialModuleLoader {
public:
    static constexpr size_t kBlockSize = 4096;
    static constexpr unsigned int kSupportedDevInfo = COSAPI_DEVINFO_VERSION;

    ~DevAPI_SerialEncryptedLoader() override;

    uint32_t getSupportedDevInfo(unsigned int *flags) override;
    // 0x8000: 0xEE E0 04 on a 1000 ms copy; the reply less its last two bytes
    // is the version text (fewer than 2 bytes, or a text over 127 bytes:
    // COSAPI_RECEIVE_DATA_INVALID).
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    uint32_t updateFPModuleCOS(void *handle, void *context, const unsigned char *image, size_t length,
                               COSAPI_ProgressFunc progress, void *user) override;

protected:
    using DevAPI_SerialModuleLoader::DevAPI_SerialModuleLoader;
};

class DevAPI_SerialFP2Loader : public DevAPI_SerialEncryptedLoader {
public:
    explicit DevAPI_SerialFP2Loader(BaseAPIEx_SerialFPModule *transport);
};

class DevAPI_SerialLock2Loader : public DevAPI_SerialEncryptedLoader {
public:
    explicit DevAPI_SerialLock2Loader(BaseAPIEx_SerialLockFPModule *transport);
};

// The FP loader: the image is a sequence of prepared 0xEE payloads (a 5-byte
// header, a 16-bit little-endian data length, the data), each sent as it is
// on an 800 ms copy of the context.
class DevAPI_SerialFPLoader : public DevAPI_SerialModuleLoader {
public:
    static constexpr unsigned int kSupportedDevInfo = COSAPI_DEVINFO_FIRMWAREID;

    explicit DevAPI_SerialFPLoader(BaseAPIEx_SerialFPModule *transport);
    ~DevAPI_SerialFPLoader() override;

    uint32_t getSupportedDevInfo(unsigned int *flags) override;
    // 0x10: 0xEE E0 EE on the caller's context; its first data byte plus 1 in
    // pbFirmwareID[0] (no data: COSAPI_RECEIVE_DATA_INVALID).
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    // Sends nothing: 0 (without a transport COSAPI_BASEAPI_INVALID).
    uint32_t downloadCOS(void *handle, void *context, ...) override;
    uint32_t updateFPModuleCOS(void *handle, void *context, const unsigned char *image, size_t length,
                               COSAPI_ProgressFunc progress, void *user) override;
};

// The Q418 loader. Its line takes text lines ("U", the characters, a line
// feed; the reply's status word mapped with RecvParser_SKF); its own module
// transport the 0xEE commands and the module packets of an update, all on the
// caller's context.
class DevAPI_SerialQ418Loader : public DevAPI {
public:
    static constexpr unsigned int kSupportedDevInfo = COSAPI_DEVINFO_FIRMWAREID;
    static constexpr unsigned int kLineRate = 115200;

    // The line transport is kept, not owned; the module transport is the object's own.
    explicit DevAPI_SerialQ418Loader(BaseAPIEx_SerialDPL *transport);
    ~DevAPI_SerialQ418Loader() override;

    uint32_t getSupportedDevInfo(unsigned int *flags) override;
    // Whenever no other flag is asked (none included): 0xEE E0 04, its first
    // four data bytes in pbFirmwareID (fewer: COSAPI_RECEIVE_DATA_INVALID).
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;
    // Variadic part: image, its length (size_t), COSAPI_ProgressFunc, user.
    uint32_t downloadCOS(void *handle, void *context, ...) override;
    // Variadic part: as downloadCOS, then int kind (must be 1).
    uint32_t updateCOS(void *handle, void *context, ...) override;
    // 115200 only (else COSAPI_ARGUMENTBAD, nothing sent): the line command
    // 00 60 11 52 00 ("U0060115200"). The line-parameter bytes are not used.
    uint32_t switchSerialParameter(void *handle, void *context, unsigned int baudRate, unsigned char dataBits,
                                   unsigned char stopBits, unsigned char parity, unsigned char flowControl) override;
    uint32_t rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                        unsigned char *reply, size_t *replyLength) override;
    uint32_t rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type, const unsigned char *command,
                          size_t length, unsigned char *reply, size_t *replyLength) override;

    // The text lines of the image: from the start, each "U" line up to its
    // line feed; the first byte that is not "U" ends the image.
    uint32_t downloadCOSFile(void *handle, void *context, const unsigned char *image, size_t length,
                             COSAPI_ProgressFunc progress, void *user);
    // The module packets of the image (8 header bytes with the payload length
    // in bytes 6-7, big-endian; the payload, an instruction byte first; 2 check
    // bytes), those the loader already holds (0xEE E0 01) skipped, each other
    // sent as its instruction and data.
    uint32_t updateFPModuleCOS(void *handle, void *context, const unsigned char *image, size_t length,
                               COSAPI_ProgressFunc progress, void *user);

private:
    BaseAPIEx_SerialDPL *m_baseAPI;
    std::unique_ptr<BaseAPIEx_SerialFPModule> m_module;
};
