// The device APIs of the serial modules and loaders against the emulated
// devices of emulator/serial: an emulated line under the serial device type,
// the transports' waits on its fake clock, a device API over a transport of
// its own, and the connection through the facade.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPIContext.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "emulator/serial/SerialModule.h"
#include "tests/COSAPI/transport/serial/LineFixture.h"

namespace serialrig {

using serialtest::Bytes;

// Collects what a progress callback was called with.
struct Progress {
    std::vector<size_t> values;
    static void record(void *user, size_t percent) { static_cast<Progress *>(user)->values.push_back(percent); }
};

// Bytes that differ from their neighbours.
inline Bytes makeImage(size_t length, unsigned seed = 7) {
    Bytes image(length);
    for (size_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>((i * seed + i / 251 + 3) % 251);
    return image;
}

// A serial module as the host's defaults expect it.
inline bvemu::ModuleConfig moduleConfig(const std::string &name = "serial") {
    bvemu::ModuleConfig config;
    config.name = name;
    return config;
}

class SerialRig : public serialtest::SerialLineTest {
protected:
    void TearDown() override {
        if (m_context) COSAPI_DisConnect(m_context, nullptr);
        m_context = nullptr;
        serialtest::SerialLineTest::TearDown();
        cosapi::devmgmt::resetSettings();
    }

    // Connects the line through the facade under the COS type.
    uint32_t connect(_COSAPI_COSTYPE cosType) {
        _COSAPI_ENUM_ELEMENT element{};
        element.cosType = cosType;
        std::snprintf(element.devName, sizeof element.devName, "%s", kName);
        return COSAPI_Connect(&element, nullptr, &m_context);
    }
    _COSAPIContext *connected() const { return m_context; }
    // Closes the facade's connection; its code.
    uint32_t disconnect() {
        const uint32_t rc = COSAPI_DisConnect(m_context, nullptr);
        m_context = nullptr;
        return rc;
    }

    // Every write on the line since the last clear, one entry per write.
    std::vector<Bytes> writes() const { return line.writes(); }

private:
    _COSAPIContext *m_context = nullptr;
};

}  // namespace serialrig
