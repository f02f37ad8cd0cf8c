// An emulated reader (FakeCcidReader) attached under a name and connected
// under a device type for the life of a test: the CCID readers and loaders,
// and the Bluetooth keyboard and printer, which answer within one exchange.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "emulator/ccid/FakeCcidReader.h"
#include "tests/COSAPI/transport/tarsk/TarskFixture.h"

namespace readertest {

using tarsktest::Bytes;

class AttachedReaderTest : public ::testing::Test {
protected:
    AttachedReaderTest(int deviceType, const char *name) : m_type(deviceType), m_name(name) {}

    void SetUp() override {
        ASSERT_EQ(DEVIO_OK, bvemu::registerCcidDeviceType(m_type));
        bvemu::attachCcidReader(m_name, &reader);
        const std::string name = m_name;
        link = std::make_unique<tarsktest::Attached>(m_type, m_name.c_str(), [name] { bvemu::detachCcidReader(name); });
        handle = link->handle();
        ASSERT_NE(nullptr, handle);
    }

    bvemu::FakeCcidReader reader;
    std::unique_ptr<tarsktest::Attached> link;
    void *handle = nullptr;

private:
    int m_type;
    std::string m_name;
};

}  // namespace readertest
