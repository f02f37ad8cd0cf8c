// Shared pieces of the Tarsk, sensor-bridge, Bluetooth and TF-card transport
// tests: byte helpers, a channel key, and a fake device attached under a device
// type and connected through the DeviceIo registry for the life of the test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/transport/BaseAPIEx.h"
#include "COSAPI/transport/CmdCryptParam.h"
#include "emulator/module/Sm4Cbc.h"
#include "tests/COSAPI/transport/serial/LineFixture.h"

namespace tarsktest {

using Bytes = std::vector<uint8_t>;

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline Bytes zeros(size_t n) { return Bytes(n, 0x00); }

// n bytes counting up from first.
inline Bytes counting(size_t n, uint8_t first = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

inline Bytes received(const CmdSet &set) { return Bytes(set.m_inData.get(), set.m_inData.get() + set.m_inLen); }

const Bytes kKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const Bytes kIv = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

// A channel key record holding kKey and kIv.
struct KeyedRecord {
    CmdCryptParam param;
    KeyedRecord() {
        EXPECT_EQ(0u, param.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, kKey.data(), kKey.size(), kIv.data(),
                                       kIv.size()));
    }
};

inline Bytes sm4Encrypt(const Bytes &plain) {
    Bytes out;
    EXPECT_TRUE(bvemu::sm4CbcEncrypt(kKey, kIv, plain, &out));
    return out;
}

inline Bytes sm4Decrypt(const Bytes &cipher) {
    Bytes out;
    EXPECT_TRUE(bvemu::sm4CbcDecrypt(kKey, kIv, cipher, &out));
    return out;
}

inline _cosDeviceContext contextWithMode(uint32_t mode) {
    _cosDeviceContext c;
    std::memset(&c, 0, sizeof(c));
    c.mode = mode;
    c.timeoutValid = 1;
    c.timeout = 1000;
    return c;
}

// Attaches a fake under a name, connects it under deviceType, and undoes both.
class Attached {
public:
    using Detach = std::function<void()>;
    Attached(int deviceType, const char *name, Detach detach) : m_detach(std::move(detach)) {
        m_handle = serialtest::connectByName(deviceType, name);
    }
    ~Attached() {
        if (m_handle) DeviceIo_DisConnect_Ex(m_handle, nullptr);
        m_detach();
    }
    Attached(const Attached &) = delete;
    Attached &operator=(const Attached &) = delete;
    DeviceIoHandle *handle() const { return m_handle; }

private:
    Detach m_detach;
    DeviceIoHandle *m_handle = nullptr;
};

}  // namespace tarsktest
