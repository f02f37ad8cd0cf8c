// Helpers the driver's database and BIOS-finger steps share: the session a
// framework record holds, and the enter/leave lines of a step.
#pragma once

#include <stdint.h>

#include <biometric_common.h>

#include "bvbio_log.h"
#include "devices/FingerDevice.h"

namespace bvbio {

// The connected session of a framework record; null before ops_open.
inline FingerDevice *sessionOf(const bio_dev *dev) {
    return dev ? static_cast<FingerDevice *>(dev->dev_priv) : nullptr;
}

// Logs entering a driver step and leaving it with its code.
class Trace {
public:
    explicit Trace(const char *function) : m_function(function) { BVBIO_LOG("enter function %s", m_function); }
    uint32_t leave(uint32_t rc) const {
        BVBIO_LOG("leave function %s, return code 0x%x", m_function, rc);
        return rc;
    }

private:
    const char *m_function;
};

}  // namespace bvbio
