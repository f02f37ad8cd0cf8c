// Device management of the maker's HID keys, over the HID key transport:
//
//   DevAPI_HIDKey        the HID keys (COS types 7 and 40) and the HID keyboard
//                        (41), in the default HID reports
//   DevAPI_HIDLegacyKey  the legacy HID keys (70), in their reports
//                        (ProtocalParam_HIDLegacyKey: F1 / F2, 255 bytes)
//
// Both report only the serial number (request bit 0x8): APDU 80 30 00 00 with
// Le 0x19 (extended on the HID key, short on the legacy key); the reply must
// carry at least 17 data bytes, the serial number being bytes 9 to 16. The
// HID key writes the 8 bytes into a cleared 32-byte field; the legacy key
// writes them as 16 upper-case hexadecimal characters and a NUL. A shorter
// reply: COSAPI_RECEIVE_DATA_INVALID (HID key), COSAPI_UNKOWN (legacy key).
//
// The HID key also has short APDUs, no channel key:
//   writeSN       80 38 00 00 with the caller's bytes
//   getChallenge  00 FA 00 00, Le 0: the challenge into the caller's buffer
//   activate      00 FB 00 00 with the caller's bytes
// Serial-number and activation data travel with a one-byte Lc: over 255 bytes
// is refused (COSAPI_ARGUMENTBAD), nothing sent.
//
// initdevice makes the transport's named lock; sendCommand passes the caller's
// bytes as a raw stream in the class's reports and hands back the reply as
// it comes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "COSAPI/api/devmgmt/DevAPI.h"
#include "COSAPI/transport/RecvParser.h"

class BaseAPIEx_HIDKey;
class CmdSet_Apdu;

// What the two share: transport, parser, the serial-number request and the pass-through.
class DevAPI_HIDKeyBase : public DevAPI {
public:
    static constexpr unsigned int kSupportedDevInfo = COSAPI_DEVINFO_SERIALNUMBER;

    ~DevAPI_HIDKeyBase() override;

    uint32_t getSupportedDevInfo(unsigned int *mask) override;
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;
    uint32_t rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                        unsigned char *reply, size_t *replyLength) override;

protected:
    // The transport is kept, not owned.
    explicit DevAPI_HIDKeyBase(BaseAPIEx_HIDKey *transport);

    // 80 30 00 00 with Le 0x19 in the class's encoding and reports; its data.
    virtual uint32_t serialQuery(void *handle, void *context, std::vector<unsigned char> &data) = 0;
    // The 8 serial-number bytes into the record; the code of a reply too short.
    virtual uint32_t fillSerial(const unsigned char *serial, _COSAPI_DevInfo *info) = 0;
    virtual uint32_t shortSerialCode() const = 0;
    virtual uint32_t rawExchange(void *handle, void *context, const unsigned char *command, size_t length,
                                 unsigned char *reply, size_t *replyLength) = 0;

    BaseAPIEx_HIDKey *m_baseAPI;
    std::unique_ptr<RecvParser_SKF> m_recvParser;
};

class DevAPI_HIDKey : public DevAPI_HIDKeyBase {
public:
    explicit DevAPI_HIDKey(BaseAPIEx_HIDKey *transport);
    ~DevAPI_HIDKey() override;

    uint32_t getChallenge(void *handle, void *context, unsigned char *buffer, size_t *length) override;
    // Variadic part: const unsigned char* data, size_t length.
    uint32_t activate(void *handle, void *context, ...) override;
    uint32_t writeSN(void *handle, void *context, ...) override;
    uint32_t activate(void *handle, void *context, const unsigned char *data, size_t length);
    uint32_t writeSN(void *handle, void *context, const unsigned char *serial, size_t length);

protected:
    uint32_t serialQuery(void *handle, void *context, std::vector<unsigned char> &data) override;
    uint32_t fillSerial(const unsigned char *serial, _COSAPI_DevInfo *info) override;
    uint32_t shortSerialCode() const override;
    uint32_t rawExchange(void *handle, void *context, const unsigned char *command, size_t length,
                         unsigned char *reply, size_t *replyLength) override;

private:
    // One short APDU in the default reports; its data there when asked.
    uint32_t keyApdu(void *handle, void *context, const CmdSet_Apdu &request, std::vector<unsigned char> *data);
    uint32_t sendData(void *handle, void *context, unsigned char cla, unsigned char ins, const unsigned char *data,
                      size_t length);
};

class DevAPI_HIDLegacyKey : public DevAPI_HIDKeyBase {
public:
    explicit DevAPI_HIDLegacyKey(BaseAPIEx_HIDKey *transport);
    ~DevAPI_HIDLegacyKey() override;

protected:
    uint32_t serialQuery(void *handle, void *context, std::vector<unsigned char> &data) override;
    uint32_t fillSerial(const unsigned char *serial, _COSAPI_DevInfo *info) override;
    uint32_t shortSerialCode() const override;
    uint32_t rawExchange(void *handle, void *context, const unsigned char *command, size_t length,
                         unsigned char *reply, size_t *replyLength) override;
};
