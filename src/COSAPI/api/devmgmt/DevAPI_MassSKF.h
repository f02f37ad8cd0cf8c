// Device management of the SKF disks, over the binding of one of their two
// transports (MassDiskLink.h); the twins DevAPI_CommMassExSKF (COS types 249
// and 253) and DevAPI_DiskBV206 (248) give the transport, their information
// mask and how a raw command without bytes is refused.
//
//   initdevice        the transport's named lock (none on these transports)
//   clearCOS          80 ED with the clear guard; the status word mapped
//   toLoader          loader version 1 only (3 and 4: COSAPI_ARGUMENTBAD, the
//                     device untouched): fpModuleToLoader, 80 FE with the
//                     loader guard, written only; no answer is awaited
//   sendCommand       the caller's bytes in the transport's frame, the frame's
//                     payload back, no status mapped
//   getDeviceInfo     COSAPI_NOT_SUPPORTED here; DevAPI_CommMassExSKF reads
//                     the disk's device information
//
// The guards are settings (MassDiskSettings.h). Every other operation keeps
// the interface's default.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/api/devmgmt/DevAPI.h"
#include "COSAPI/api/disk/MassDiskLink.h"
#include "COSAPI/transport/RecvParser.h"

class DevAPI_MassSKF : public DevAPI {
public:
    ~DevAPI_MassSKF() override;

    uint32_t getSupportedDevInfo(unsigned int *mask) override;
    uint32_t getDeviceInfo(void *handle, void *context, unsigned int flags, _COSAPI_DevInfo *info) override;
    uint32_t initdevice(void *handle, void *context, const unsigned char *name, size_t length) override;
    // No further arguments are read.
    uint32_t clearCOS(void *handle, void *context, ...) override;
    // Variadic part: two reserved values (uintptr_t), the loader version (int).
    uint32_t toLoader(void *handle, void *context, ...) override;
    // The raw pass-through (sendCommand).
    uint32_t rawCommand(void *handle, void *context, const unsigned char *command, size_t length,
                        unsigned char *reply, size_t *replyLength) override;

    uint32_t toLoader(void *handle, void *context, int version);
    uint32_t fpModuleToLoader(void *handle, void *context);

    BaseAPIEx *transport() const { return m_link.transport(); }

protected:
    // mask: the information the twin reports; nullCommandCode: the answer to
    // a raw command given no bytes.
    DevAPI_MassSKF(cosapi::massdisk::MassDiskLink link, unsigned int mask, uint32_t nullCommandCode);

    uint32_t ready() const;

    cosapi::massdisk::MassDiskLink m_link;
    std::unique_ptr<RecvParser_SKF> m_recvParser;

private:
    unsigned int m_mask;
    uint32_t m_nullCommandCode;
};
