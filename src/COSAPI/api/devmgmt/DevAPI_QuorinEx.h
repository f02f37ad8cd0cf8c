// Device management of the QuorinEx disks, over the binding of one of their
// two transports (MassDiskLink.h); the twins DevAPI_CommMassExQuorin (COS type
// 250) and DevAPI_DiskBV206Quorin (251) give the transport.
//
//   getSupportedDevInfo   0x129800: capacity, first index, version text, the
//                         two enrolment-press fields
//   getDeviceInfo         a flag outside the mask answers COSAPI_NOT_SUPPORTED
//                         before anything is sent; 0x8000 asks the disk (0x7F)
//                         for its version text (at most 127 bytes); capacity
//                         22, first index 0, presses 8 and 8
//   initdevice            the transport's named lock (none on these
//                         transports), then enter_pc_mode (0x04)
//   getChallenge          0x21; the caller's length too small for the answer
//                         gives COSAPI_BUFFER_TOO_SMALL, length unchanged
//   sendCommandEx         set type 2 (binary stream) only: the caller's bytes
//                         in the transport's frame, the frame's payload back,
//                         no status mapped
//
// The QuorinEx statuses are mapped with RecvParser_QuorinEx. Every other
// operation keeps the interface's default.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/api/devmgmt/DevAPI.h"
#include "COSAPI/api/disk/MassDiskLink.h"
#include "COSAPI/transport/RecvParser.h"

class DevAPI_QuorinEx : public DevAPI {
public:
    static constexpr unsigned int kSupportedDevInfo = 0x129800;
    static constexpr uint32_t kCapacity = 22;
    static constexpr uint32_t kFirstIndex = 0;
    static constexpr uint32_t kEnrollPresses = 8;

    ~DevAPI_QuorinEx() override;

    uint32_t getSupportedDevInfo(unsigned int *mask) override;
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;
    uint32_t getChallenge(void *handle, void *context, unsigned char *buffer, size_t *length) override;
    // The raw pass-through (sendCommandEx).
    uint32_t rawCommandEx(void *handle, void *context, _COSAPI_CMDSET_TYPE type, const unsigned char *command,
                          size_t length, unsigned char *reply, size_t *replyLength) override;

    // Puts the disk into PC mode (0x04) and maps its status.
    uint32_t enter_pc_mode(void *handle, void *context);

    BaseAPIEx *transport() const { return m_link.transport(); }

protected:
    explicit DevAPI_QuorinEx(cosapi::massdisk::MassDiskLink link);

private:
    uint32_t ready() const;

    cosapi::massdisk::MassDiskLink m_link;
    std::unique_ptr<RecvParser_QuorinEx> m_recvParser;
};
