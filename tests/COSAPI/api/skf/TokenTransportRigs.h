// Rigs of the token classes on the SPI bridge and the serial line, for the
// behaviour suite's rows (TokenBindings.cpp) and the classes' own tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "COSAPI/COSFactory.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/transport/TransportSettings.h"
#include "emulator/serial/SerialLine.h"
#include "emulator/serial/SerialPeers.h"
#include "emulator/spi/SpiBridge.h"
#include "emulator/token/TokenLinks.h"
#include "tests/COSAPI/api/skf/TokenRig.h"
#include "tests/COSAPI/transport/serial/LineFixture.h"

namespace skftest {

// A token behind a fake device of the I/O registry: the class as the COS
// type's Core builds it, connected by the fake's name.
class RegistryRig : public TokenRig {
protected:
    void open(_COSAPI_COSTYPE cosType, int deviceType, const std::string &name) {
        m_handle = serialtest::connectByName(deviceType, name.c_str());
        COSInstance *instance = nullptr;
        EXPECT_EQ(COSAPI_OK, COSFactory::getCOSInstance(nullptr, cosType, &instance));
        m_instance.reset(instance);
    }
    void close() {
        m_instance.reset();
        if (m_handle) {
            EXPECT_EQ(DEVIO_OK, DeviceIo_DisConnect_Ex(static_cast<DeviceIoHandle *>(m_handle), nullptr));
        }
        m_handle = nullptr;
        cosapi::transport::resetSettings();
    }
    static std::string nextName(const char *prefix) {
        static std::atomic<int> count{0};
        return prefix + std::to_string(count++);
    }

    bvemu::FakeClock m_clock;
    serialtest::ScopedFakeClock m_clockHook{m_clock};
};

// The SPI token: COS 210 on the SPI bridge (device type 119).
class SpiTokenRig : public RegistryRig {
public:
    SpiTokenRig() : m_bridge(m_clock), m_name(nextName("spi-token-")) {
        m_bridge.setHandler(bvemu::token::spiLink(m_token));
        EXPECT_EQ(DEVIO_OK, bvemu::registerSpiDeviceType());
        bvemu::attachSpiBridge(m_name, &m_bridge);
        open(210, bvemu::kSpiDeviceType, m_name);
        m_context.timeoutValid = 1;
        m_context.timeout = 1000;
    }
    ~SpiTokenRig() override {
        close();
        bvemu::detachSpiBridge(m_name);
        EXPECT_EQ(0u, m_bridge.badFrames());
    }

    bvemu::SpiBridge &bridge() { return m_bridge; }

private:
    bvemu::SpiBridge m_bridge;
    std::string m_name;
};

// The serial token: COS 195 or 219 on a serial line (device type 20), in
// module packets. Keyed: a channel key is installed on the transport and
// the token's side, and every packet written must come enciphered.
class SerialTokenRig : public RegistryRig {
public:
    SerialTokenRig(_COSAPI_COSTYPE cosType, bool keyed)
        : m_keyed(false),
          m_keyedThroughout(keyed),
          m_peer(bvemu::token::apduEntry(m_token)),
          m_line(m_clock),
          m_name(nextName("tty-token-")) {
        m_line.setPeer(&m_peer);
        EXPECT_EQ(DEVIO_OK, bvemu::registerSerialDeviceType());
        bvemu::attachSerialLine(m_name, &m_line);
        open(cosType, bvemu::kSerialDeviceType, m_name);
        m_context = serialtest::serialContext(1000);
        if (keyed) installKey();
    }
    ~SerialTokenRig() override {
        close();
        bvemu::detachSerialLine(m_name);
        EXPECT_EQ(0u, m_peer.badPackets());
        if (m_keyedThroughout) {
            for (const auto &request : m_peer.requests()) EXPECT_TRUE(request.enciphered);
        }
    }

    bvemu::ModulePacketPeer &peer() { return m_peer; }
    BaseAPIEx_SerialFPModule &transport() {
        return dynamic_cast<BaseAPIEx_SerialFPModule &>(*m_instance->m_baseAPI);
    }

    // The caller frames its raw command as a module packet (enciphered
    // itself on a keyed channel) and gets the whole packet back.
    Bytes rawCommand(const Bytes &apdu) const override {
        return bvemu::ModulePacketPeer::packet(m_keyed ? tokentest::evpSm4("SM4-CBC", true, kKey, kIv, apdu, true)
                                                       : apdu,
                                               m_keyed);
    }
    Bytes rawAnswer(const Bytes &returned) const override {
        EXPECT_GE(returned.size(), 10u);
        if (returned.size() < 10) return {};
        const Bytes body(returned.begin() + 8, returned.end() - 2);
        EXPECT_EQ(m_keyed ? 1 : 0, returned[5]);
        return m_keyed ? tokentest::evpSm4("SM4-CBC", false, kKey, kIv, body, true) : body;
    }

    // The channel key on both sides (what a device API's key exchange
    // leaves), or plain again on both.
    void installKey() {
        EXPECT_EQ(COSAPI_OK, transport().cryptParam().setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, kKey.data(),
                                                                 kKey.size(), kIv.data(), kIv.size()));
        transport().setActiveCryptParam(&transport().cryptParam());
        m_peer.setKey(kKey, kIv);
        m_keyed = true;
    }
    void clearKey() {
        transport().setActiveCryptParam(nullptr);
        m_peer.clearKey();
        m_keyed = false;
        m_keyedThroughout = false;
    }

private:
    inline static const Bytes kKey = Bytes(16, 0x3C);
    inline static const Bytes kIv = tokentest::hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");

    bool m_keyed;
    bool m_keyedThroughout;  // keyed from the start, never cleared: every packet enciphered
    bvemu::ModulePacketPeer m_peer;
    bvemu::SerialLine m_line;
    std::string m_name;
};

}  // namespace skftest
