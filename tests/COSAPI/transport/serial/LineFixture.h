// Shared pieces of the serial and SPI transport tests: the transports' clock
// hooked to the emulator's fake clock, and a fake device connected through the
// device I/O registry.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/TransportSettings.h"
#include "emulator/serial/FakeClock.h"
#include "emulator/serial/SerialLine.h"
#include "emulator/spi/SpiBridge.h"

namespace serialtest {

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

// While it lives, every transport wait goes to the fake clock.
class ScopedFakeClock {
public:
    explicit ScopedFakeClock(bvemu::FakeClock &clock) : m_previous(cosapi::transport::clock()) {
        const cosapi::transport::Clock hook = {now, pause, &clock};
        cosapi::transport::setClock(&hook);
    }
    ~ScopedFakeClock() { cosapi::transport::setClock(&m_previous); }
    ScopedFakeClock(const ScopedFakeClock &) = delete;
    ScopedFakeClock &operator=(const ScopedFakeClock &) = delete;

private:
    static uint64_t now(void *clock) { return static_cast<bvemu::FakeClock *>(clock)->now(); }
    static void pause(void *clock, uint32_t ms) { static_cast<bvemu::FakeClock *>(clock)->sleep(ms); }
    const cosapi::transport::Clock m_previous;
};

// A device that answers each write with the next scripted bytes (none left: silence).
class ScriptedPeer : public bvemu::SerialPeer {
public:
    void push(const Bytes &reply) { m_replies.push_back(reply); }
    void onHostWrite(const Bytes &, bvemu::SerialLine &line) override {
        if (m_replies.empty()) return;
        line.deliver(m_replies.front());
        m_replies.erase(m_replies.begin());
    }

private:
    std::vector<Bytes> m_replies;
};

// A caller's context: 115200 baud, 8N1, the given time-out per transfer.
inline _cosDeviceContext serialContext(uint64_t timeoutMs = 500) {
    _cosDeviceContext c;
    std::memset(&c, 0, sizeof(c));
    c.serialParamValid = 1;
    c.baudRate = 115200;
    c.serialParam[0] = 8;
    c.serialParam[1] = 0;
    c.serialParam[2] = 1;
    c.timeoutValid = 1;
    c.timeout = timeoutMs;
    return c;
}

inline DeviceIoHandle *connectByName(int deviceType, const char *name) {
    DeviceIoEnumElement element;
    std::memset(&element, 0, sizeof(element));
    element.deviceType = deviceType;
    std::strncpy(element.name, name, sizeof(element.name) - 1);
    DeviceIoHandle *handle = nullptr;
    EXPECT_EQ(DEVIO_OK, DeviceIo_Connect_Ex(&element, nullptr, &handle));
    return handle;
}

// A serial line with a fake clock, connected under the serial device type.
class SerialLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(DEVIO_OK, bvemu::registerSerialDeviceType());
        bvemu::attachSerialLine(kName, &line);
        handle = connectByName(bvemu::kSerialDeviceType, kName);
        ASSERT_NE(nullptr, handle);
    }
    void TearDown() override {
        if (handle) {
            EXPECT_EQ(DEVIO_OK, DeviceIo_DisConnect_Ex(handle, nullptr));
        }
        bvemu::detachSerialLine(kName);
    }

    // Every byte written so far, in order.
    Bytes written() const {
        Bytes all;
        for (const Bytes &w : line.writes()) all.insert(all.end(), w.begin(), w.end());
        return all;
    }

    static constexpr const char *kName = "ttyFAKE0";
    bvemu::FakeClock clock;
    ScopedFakeClock clockHook{clock};
    bvemu::SerialLine line{clock};
    DeviceIoHandle *handle = nullptr;
    _cosDeviceContext context = serialContext();
};

// An SPI bridge with a fake clock, connected under the SPI device type by the
// name a test gives; the test gives the bridge its handler.
class SpiBridgeTest : public ::testing::Test {
protected:
    explicit SpiBridgeTest(const char *name) : m_name(name) {}
    void SetUp() override {
        ASSERT_EQ(DEVIO_OK, bvemu::registerSpiDeviceType());
        bvemu::attachSpiBridge(m_name, &bridge);
        handle = connectByName(bvemu::kSpiDeviceType, m_name);
        ASSERT_NE(nullptr, handle);
    }
    void TearDown() override {
        if (handle) {
            EXPECT_EQ(DEVIO_OK, DeviceIo_DisConnect_Ex(handle, nullptr));
        }
        bvemu::detachSpiBridge(m_name);
    }

    bvemu::FakeClock clock;
    ScopedFakeClock clockHook{clock};
    bvemu::SpiBridge bridge{clock};
    DeviceIoHandle *handle = nullptr;
    _cosDeviceContext context = serialContext(1000);

private:
    const char *m_name;
};

}  // namespace serialtest
