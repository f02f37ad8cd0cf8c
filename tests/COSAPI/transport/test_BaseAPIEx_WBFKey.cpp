// The USB module transport's kept work buffers on the emulated module: each
// exchange leaves nothing of its frame or its reply behind, and a buffer kept
// from a longer exchange frames a shorter one to its own length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/USBWBF.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "emulator/module/FingerModule.h"
#include "emulator/usb/UsbTestbed.h"
#include "tests/COSAPI/transport/UsbLinkFixture.h"

struct WBFKeyWorkBuffers {
    static const commutil::SecureBytes &exchangeFrame(const BaseAPIEx_WBFKey &t) { return t.m_exchangeFrame; }
    static const commutil::SecureBytes &outputFrame(const BaseAPIEx_WBFKey &t) { return t.m_outputFrame; }
    static const unsigned char *replyBuffer(const BaseAPIEx_WBFKey &t) { return t.m_replyBuffer.data(); }
};

namespace {

bool allZero(const unsigned char *bytes, size_t length) {
    return std::all_of(bytes, bytes + length, [](unsigned char b) { return b == 0; });
}

class WBFKeyBuffersTest : public usblink::UsbLinkTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(usblink::UsbLinkTest::SetUp());
        std::string error;
        bvemu::ModuleConfig config;
        config.name = "wbfbuffers";
        config.vendorId = USBWBF_MAKER_VENDOR_ID;
        config.productId = 0x8052;
        module = bvemu::FingerModule::create(*testbed, config, &error);
        ASSERT_NE(nullptr, module) << error;
        connect(module->deviceName());
    }

    // One exchange of `command` with `data`; the module's status.
    uint32_t exchange(unsigned char command, const std::vector<unsigned char> &data, CmdSet_SModule &reply) {
        CmdSet_SModule request;
        EXPECT_EQ(0u, request.compose(command, data.empty() ? nullptr : data.data(), data.size()));
        reply.resetInData();
        ProtocalParam_WBFKey param;
        return transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply);
    }

    std::unique_ptr<bvemu::FingerModule> module;
    BaseAPIEx_WBFKey transport;
};

TEST_F(WBFKeyBuffersTest, ExchangesLeaveTheirFramesAndRepliesWiped) {
    // A long request first (refused or not, it is framed and written), then
    // the system information, whose reply carries data.
    CmdSet_SModule reply;
    const std::vector<unsigned char> big(600, 0x5A);
    (void)exchange(0xA1, big, reply);
    ASSERT_FALSE(module->commandLog().empty());
    EXPECT_EQ(big, module->commandLog().back().data);
    const commutil::SecureBytes &frame = WBFKeyWorkBuffers::exchangeFrame(transport);
    const size_t bigFrame = frame.size();
    ASSERT_GT(bigFrame, big.size());
    EXPECT_TRUE(allZero(frame.data(), frame.size()));

    ASSERT_EQ(COSAPI_OK, exchange(0xA1, {}, reply));
    EXPECT_GT(reply.m_inLen, 0u);
    // The kept buffer framed the short request to its own length: the module
    // answered it, and what is left of it is zero.
    EXPECT_LT(frame.size(), bigFrame);
    EXPECT_TRUE(allZero(frame.data(), frame.size()));
    const unsigned char *replyBuffer = WBFKeyWorkBuffers::replyBuffer(transport);
    ASSERT_NE(nullptr, replyBuffer);
    EXPECT_TRUE(allZero(replyBuffer, COSAPI_TRANSPORT_BUFFER_SIZE));
    // The second request carried no data.
    const auto log = module->commandLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(0xA1, log.back().command);
    EXPECT_TRUE(log.back().data.empty());
}

TEST_F(WBFKeyBuffersTest, SplitWriteAndReadWipeTheirBuffersToo) {
    CmdSet_SModule request;
    ASSERT_EQ(0u, request.compose(0xA1, nullptr, 0));
    ProtocalParam_WBFKey param;
    ASSERT_EQ(COSAPI_OK, transport.sendOutput(handle, &context, nullptr, nullptr, &param, &request));
    const commutil::SecureBytes &frame = WBFKeyWorkBuffers::outputFrame(transport);
    ASSERT_FALSE(frame.empty());
    EXPECT_TRUE(allZero(frame.data(), frame.size()));

    CmdSet_SModule reply;
    reply.resetInData();
    ASSERT_EQ(COSAPI_OK, transport.sendInput(handle, &context, nullptr, nullptr, &param, &reply));
    EXPECT_GT(reply.m_inLen, 0u);
    const unsigned char *replyBuffer = WBFKeyWorkBuffers::replyBuffer(transport);
    ASSERT_NE(nullptr, replyBuffer);
    EXPECT_TRUE(allZero(replyBuffer, COSAPI_TRANSPORT_BUFFER_SIZE));
}

}  // namespace
