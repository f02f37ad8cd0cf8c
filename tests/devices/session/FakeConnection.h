// A COSAPI connection whose fingerprint and device API objects answer from a
// script, for device-session tests that need exact control of what the
// module holds and of the time a command arrives. The state is shared with
// the test and outlives the connection, which the device closes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "COSAPI/COSAPIContext.h"
#include "COSAPI/COSAPIRecord.h"
#include "support/Wait.h"

namespace sessiontest {

struct FakeState {
    std::mutex lock;
    // The module's table: one index per record, and the identifier bytes
    // that a data-record read hands out for it.
    std::vector<uint64_t> indexes;
    // Added to the count of a data-record read (a table that changed between two reads).
    long dataCountSkew = 0;
    // Replaces the count a list read reports when non-zero.
    size_t reportedCount = 0;
    uint32_t listResult = COSAPI_OK;
    uint32_t probeResult = COSAPI_OK;

    int listCalls = 0;
    int abortCalls = 0;
    int calibrateCalls = 0;
    int deleteCalls = 0;
    std::vector<uint64_t> deleted;
    // When the last delete or calibration reached the module.
    std::chrono::steady_clock::time_point deleteOrCalibrateAt{};
    std::vector<std::chrono::steady_clock::time_point> ledOff;
    // While set, an LED command stays in flight (ledInFlight) until it is cleared.
    bool holdLed = false;
    bool ledInFlight = false;
    std::condition_variable ledChanged;

    void releaseLed() {
        {
            std::lock_guard<std::mutex> guard(lock);
            holdLed = false;
        }
        ledChanged.notify_all();
    }

    static std::vector<unsigned char> bytesOf(uint64_t index) {
        return {0xD0, static_cast<unsigned char>(index), 0x5A};
    }
};

class FakeFPAPI : public FPAPI {
public:
    explicit FakeFPAPI(std::shared_ptr<FakeState> state) : m_state(std::move(state)) {}
    using FPAPI::abortFP;
    using FPAPI::deleteFP;
    using FPAPI::getFPList;

    uint32_t getFPList(void *, void *, _COSAPI_FPRecord *records, size_t *count) override {
        std::lock_guard<std::mutex> lock(m_state->lock);
        ++m_state->listCalls;
        if (m_state->listResult != COSAPI_OK) return m_state->listResult;
        const bool data = *count > 0 && records[0].dataType == FP_DATA_DATA;
        size_t n = m_state->indexes.size();
        if (data) n = static_cast<size_t>(static_cast<long>(n) + m_state->dataCountSkew);
        if (n > *count) return COSAPI_BUFFER_TOO_SMALL;
        for (size_t i = 0; i < n; ++i) {
            const uint64_t index = i < m_state->indexes.size() ? m_state->indexes[i] : 999;
            if (data) {
                const std::vector<unsigned char> bytes = FakeState::bytesOf(index);
                COSAPI_InitFPRecord_Data(&records[i], bytes.data(), bytes.size());
            } else {
                COSAPI_InitFPRecord_Index(&records[i], index);
            }
        }
        *count = m_state->reportedCount ? m_state->reportedCount : n;
        return COSAPI_OK;
    }
    uint32_t abortFP(void *, void *) override {
        std::lock_guard<std::mutex> lock(m_state->lock);
        ++m_state->abortCalls;
        return COSAPI_OK;
    }
    uint32_t calibrateFP(void *, void *) override {
        std::lock_guard<std::mutex> lock(m_state->lock);
        ++m_state->calibrateCalls;
        m_state->deleteOrCalibrateAt = std::chrono::steady_clock::now();
        return COSAPI_OK;
    }
    uint32_t deleteFP(void *, void *, const _COSAPI_FPRecord *records, size_t count) override {
        std::lock_guard<std::mutex> lock(m_state->lock);
        ++m_state->deleteCalls;
        m_state->deleteOrCalibrateAt = std::chrono::steady_clock::now();
        for (size_t i = 0; i < count; ++i) m_state->deleted.push_back(records[i].index);
        return COSAPI_OK;
    }

private:
    std::shared_ptr<FakeState> m_state;
};

class FakeDevAPI : public DevAPI_Default {
public:
    explicit FakeDevAPI(std::shared_ptr<FakeState> state) : m_state(std::move(state)) {}

    uint32_t getDeviceInfo(void *, void *, unsigned int, _COSAPI_DevInfo *) override {
        std::lock_guard<std::mutex> lock(m_state->lock);
        return m_state->probeResult;
    }
    uint32_t controlLED(void *, void *, unsigned int led, unsigned int state) override {
        std::unique_lock<std::mutex> lock(m_state->lock);
        m_state->ledInFlight = true;
        m_state->ledChanged.notify_all();
        EXPECT_TRUE(m_state->ledChanged.wait_for(lock, bvtest::kWaitDeadline, [this] { return !m_state->holdLed; }))
            << "the LED command was held past the deadline";
        m_state->ledInFlight = false;
        if (led == 0 && state == 0) m_state->ledOff.push_back(std::chrono::steady_clock::now());
        return COSAPI_OK;
    }
    uint32_t uninitdevice(void *, void *) override { return COSAPI_OK; }

private:
    std::shared_ptr<FakeState> m_state;
};

// A new connection over the fakes; whoever holds it closes it with COSAPI_DisConnect.
inline _COSAPIContext *fakeConnection(const std::shared_ptr<FakeState> &state) {
    auto *instance = new COSInstance(nullptr, std::make_unique<FakeDevAPI>(state), nullptr,
                                     std::make_unique<FakeFPAPI>(state), nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return new _COSAPIContext{nullptr, instance, 198};
}

}  // namespace sessiontest
