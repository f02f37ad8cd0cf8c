// The root of the vendor-command disks' device APIs (fingerprint, QMTR, tax,
// secure and Vesk disks): the transport link, the Quorin status parser, the
// channel-key choice and the supported device-information mask, with what
// every such disk does alike: formatting by the Quorin format command, the
// disk's third-party channel and closing the device.
//
// Every operation tests, in order, the transport (COSAPI_BASEAPI_INVALID),
// the parser (COSAPI_RECVPARSER_INVALID) and then its arguments
// (COSAPI_ARGUMENTBAD) before anything is sent.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "COSAPI/api/devmgmt/DevAPI.h"
#include "COSAPI/api/disk/DiskVendorCommands.h"

class CmdCryptParam;

class DevAPI_VendorDisk : public DevAPI, public cosapi::disk::VendorDiskParts {
public:
    ~DevAPI_VendorDisk() override;

    uint32_t getSupportedDevInfo(unsigned int *mask) override;
    // Quorin format without data under the object's key; the arguments are not sent.
    uint32_t formatDevice(void *handle, void *context, unsigned char kind, const unsigned char *data,
                          size_t length) override;
    // Closes the third-party channel when this object opened it (the result is
    // not reported), then the device connection (COSCommon_DeviceIoRetConvert).
    uint32_t uninitdevice(void *handle, void *context) override;

    bool connected() const { return m_channel.connected(); }

protected:
    // keyed: the object's keyed exchanges travel under the transport's own
    // channel-key record; supported: the device-information mask.
    DevAPI_VendorDisk(cosapi::disk::VendorDiskLink link, bool keyed, unsigned int supported);

    // The tests of a device-information request: transport, parser, record,
    // then the flags against the object's own getSupportedDevInfo slot
    // (COSAPI_NOT_SUPPORTED for any flag outside it).
    uint32_t checkDevInfoRequest(unsigned int flags, const _COSAPI_DevInfo *info);

    // The third-party channel (AA 55 connect, 55 AA disconnect) under the object's key.
    uint32_t connectThirdParty(void *handle, void *context);
    uint32_t disconnectThirdParty(void *handle, void *context);

private:
    unsigned int m_supported;
    cosapi::disk::ThirdPartyChannel m_channel;
};

namespace cosapi {
namespace diskdev {

// The COS version text of Quorin 0x7F: the answer data up to its first zero byte.
uint32_t readVersionText(disk::VendorDiskLink &link, void *handle, void *context, const CmdCryptParam *key,
                         std::string &text);
// The COS serial number of Quorin 0x7E into a field of fieldSize bytes: more
// than 32 bytes answer COSAPI_BUFFER_TOO_SMALL; otherwise the field is zeroed
// and the number copied.
uint32_t readCosSerial(disk::VendorDiskLink &link, void *handle, void *context, const CmdCryptParam *key,
                       unsigned char *field, size_t fieldSize);

// A serial-number record (length byte n, then n bytes) into the record's
// serial-number field: the field is zeroed; n above 31 gives
// COSAPI_BUFFER_TOO_SMALL, a record shorter than it says
// COSAPI_RECEIVE_DATA_INVALID; otherwise the n bytes and a zero byte.
uint32_t takeSerialRecord(const disk::Bytes &record, _COSAPI_DevInfo *info);

// The (data, length) pair of a variadic slot (activate, writeSN).
struct DataArgs {
    const unsigned char *data;
    size_t length;
};
DataArgs dataArgs(va_list args);

}  // namespace diskdev
}  // namespace cosapi
