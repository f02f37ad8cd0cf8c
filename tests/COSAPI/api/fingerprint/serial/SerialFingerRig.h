// The serial fingerprint classes against an emulated module on a serial line
// (bvemu::SerialModule behind the line's fake device I/O, the transports'
// waits on the line's fake clock), with the records and messages the tests
// pass around.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/COSFeature.h"
#include "emulator/module/FingerCommands.h"
#include "emulator/serial/SerialModule.h"
#include "tests/COSAPI/api/fingerprint/hid/HidModuleFixture.h"
#include "tests/COSAPI/transport/serial/LineFixture.h"

namespace serialfp {

using serialtest::Bytes;
using hidmodule::answering;
using hidmodule::indexList;
using hidmodule::Record;

// The time-out of the fixture's caller context.
constexpr uint64_t kCallerMs = 500;

inline bvemu::ModuleConfig fingerConfig() {
    bvemu::ModuleConfig config;
    config.name = "serialfp";
    config.capacity = 16;
    config.enrollPresses = 2;
    return config;
}

inline _COSAPI_EnrollFPMessage enrollMessage(uint64_t index, uint64_t presses = 2) {
    _COSAPI_EnrollFPMessage m;
    std::memset(&m, 0, sizeof m);
    COSAPI_InitFPRecord_Index(&m.record, index);
    m.presses = presses;
    return m;
}

inline _COSAPI_VerifyFPMessage rangeMessage(uint64_t start, uint64_t count) {
    _COSAPI_VerifyFPMessage m;
    std::memset(&m, 0, sizeof m);
    m.kind = VERIFY_MSG_SINGLE;
    COSAPI_InitFPRecord_Index(&m.record, start);
    m.rangeCount = count;
    return m;
}

inline _COSAPI_VerifyFPMessage listMessage(const _COSAPI_FPRecord *list, size_t count) {
    _COSAPI_VerifyFPMessage m;
    std::memset(&m, 0, sizeof m);
    m.kind = VERIFY_MSG_LIST;
    m.candidates.list = list;
    m.candidates.count = count;
    return m;
}

// A verify result that frees its record.
struct Result {
    _COSAPI_VerifyFPResult r;
    Result() {
        std::memset(&r, 0, sizeof r);
        COSAPI_InitFPRecord(&r.record);
    }
    ~Result() { COSAPI_FreeFPRecord(&r.record); }
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;
};

// Good presses of one finger, queued on the module's finger script.
inline void pressFinger(bvemu::SerialModule &module, const std::string &label, int times = 1) {
    module.withState([&](bvemu::ModuleState &s) {
        for (int i = 0; i < times; ++i) s.fingers.push_back({bvemu::FingerEventKind::GoodPress, label});
    });
}

class SerialFingerTest : public serialtest::SerialLineTest {
protected:
    void SetUp() override {
        serialtest::SerialLineTest::SetUp();
        line.setPeer(&module->peer());
    }
    void TearDown() override {
        line.setPeer(nullptr);
        serialtest::SerialLineTest::TearDown();
    }

    // The request payloads the module received since the last call.
    std::vector<Bytes> sent() {
        std::vector<Bytes> fresh;
        const auto all = module->peer().requests();
        for (size_t i = m_seen; i < all.size(); ++i) fresh.push_back(all[i].payload);
        m_seen = all.size();
        return fresh;
    }
    // The command bytes of sent().
    std::vector<int> sentCommands() {
        std::vector<int> out;
        for (const Bytes &p : sent()) out.push_back(p.empty() ? -1 : p[0]);
        return out;
    }
    // The distinct read time-outs of what `operation` did (0: none given).
    std::set<uint64_t> readTimeoutsOf(const std::function<void()> &operation) {
        const size_t before = line.readTimeouts().size();
        operation();
        const auto all = line.readTimeouts();
        return std::set<uint64_t>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }
    // A fresh module on the line; sent() starts over.
    void replaceModule(const bvemu::ModuleConfig &config = fingerConfig()) {
        module = std::make_unique<bvemu::SerialModule>(config);
        line.setPeer(&module->peer());
        m_seen = 0;
    }
    // The verify-by-list feature on (or off) for a transport.
    void giveFeature(TransportChannel &transport, bool verifyList) {
        feature.m_verifyList = verifyList ? 1 : 0;
        transport.setFeature(&feature);
    }

    std::unique_ptr<bvemu::SerialModule> module = std::make_unique<bvemu::SerialModule>(fingerConfig());
    COSFeature_FPModule feature;

private:
    size_t m_seen = 0;
};

}  // namespace serialfp
