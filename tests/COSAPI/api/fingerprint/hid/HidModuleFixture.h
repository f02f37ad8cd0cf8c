// An emulated HID match-on-chip module (bvemu::HidModule) behind a
// FakeHidDevice, connected through the DeviceIo registry, with the records
// the fingerprint tests pass around.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/COSFeature.h"
#include "emulator/hid/HidModule.h"
#include "tests/COSAPI/api/fingerprint/OwnedFPRecord.h"
#include "tests/COSAPI/transport/hid/HidFixture.h"

namespace hidmodule {

using Bytes = std::vector<uint8_t>;

using Record = fptest::OwnedFPRecord;

// A list of index records.
inline std::vector<_COSAPI_FPRecord> indexList(std::initializer_list<uint64_t> indexes) {
    std::vector<_COSAPI_FPRecord> list;
    for (uint64_t i : indexes) {
        _COSAPI_FPRecord r;
        COSAPI_InitFPRecord_Index(&r, i);
        list.push_back(r);
    }
    return list;
}

inline bvemu::ModuleConfig hidConfig() {
    bvemu::ModuleConfig config;
    config.name = "hidmoc";
    config.capacity = 16;
    config.enrollPresses = 2;
    config.recordTable = false;
    return config;
}

// A reply handler that answers one status byte and data.
inline bvemu::CommandHandler answering(uint8_t status, Bytes data = {}) {
    return [status, data](bvemu::CommandContext &, const std::vector<uint8_t> &) {
        bvemu::ModuleReply reply;
        reply.status = status;
        reply.data = data;
        return reply;
    };
}

class HidModuleTest : public hidtest::HidDeviceTest {
protected:
    void SetUp() override {
        hidtest::HidDeviceTest::SetUp();
        device.setHandler(module.handler());
    }

    // The payloads the module received since the last call.
    std::vector<Bytes> sent() {
        const std::vector<Bytes> all = module.payloads();
        std::vector<Bytes> fresh(all.begin() + static_cast<std::ptrdiff_t>(m_seen), all.end());
        m_seen = all.size();
        return fresh;
    }

    // The verify-by-list feature on (or off) for a transport.
    void giveFeature(TransportChannel &transport, bool verifyList) {
        feature.m_verifyList = verifyList ? 1 : 0;
        transport.setFeature(&feature);
    }

    bvemu::HidModule module{hidConfig()};
    COSFeature_FPModule feature;

private:
    size_t m_seen = 0;
};

}  // namespace hidmodule
