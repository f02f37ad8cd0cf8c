// The first USB loader's text image replay, the download tool, LumaNB and the
// sensor bridge's device API, against in-process devices with the emulated
// module's frame core.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPIContext.h"
#include "COSAPI/api/devmgmt/DevAPI_USBTools.h"
#include "COSAPI/api/devmgmt/DevAPI_WBFFPLoader.h"
#include "COSAPI/transport/BaseAPIEx_USBMockSPI.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "emulator/module/InProcessDevice.h"
#include "emulator/module/WbfWire.h"
#include "tests/COSAPI/api/devmgmt/modules/SerialRig.h"

namespace {

using Bytes = std::vector<uint8_t>;
using serialrig::Progress;

// Copies the characters of s into a byte vector with no terminating NUL, so an image built with it
// is exactly s.size() bytes long.
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// One in-process device of a device type, connected.
class InProcessTest : public ::testing::Test {
protected:
    // Swaps in a new device. The old handle is disconnected before the unique_ptr drops the device
    // it talks to. The new device is then registered under deviceType, attached under kName and
    // connected by that name. A failing ASSERT returns from plug and marks the test failed.
    void plug(int deviceType, bvemu::InProcessDevice::Handler handler) {
        if (handle) DeviceIo_DisConnect_Ex(handle, nullptr);
        handle = nullptr;
        device = std::make_unique<bvemu::InProcessDevice>(std::move(handler));
        ASSERT_EQ(DEVIO_OK, bvemu::InProcessDevice::registerType(deviceType));
        bvemu::InProcessDevice::attach(kName, device.get());
        handle = serialtest::connectByName(deviceType, kName);
        ASSERT_NE(nullptr, handle);
    }
    // Takes things down in the reverse order of set-up: first the facade context, then the direct
    // handle, then the name the device was attached under.
    void TearDown() override {
        if (m_context) COSAPI_DisConnect(m_context, nullptr);
        if (handle) DeviceIo_DisConnect_Ex(handle, nullptr);
        bvemu::InProcessDevice::detach(kName);
    }
    // Connects through the facade by device name, not through the handle. snprintf bounds the copy
    // to devName and terminates it. The context lands in m_context, which TearDown disconnects.
    uint32_t connect(_COSAPI_COSTYPE cosType) {
        _COSAPI_ENUM_ELEMENT element{};
        element.cosType = cosType;
        std::snprintf(element.devName, sizeof element.devName, "%s", kName);
        return COSAPI_Connect(&element, nullptr, &m_context);
    }
    // The bodies of the WBF frames written.
    std::vector<Bytes> frameBodies() const {
        std::vector<Bytes> out;
        // Each write is parsed with a fresh reader and only its first frame is kept. A frame split
        // across two writes is not found, and a write that holds no whole frame adds nothing.
        for (const Bytes &w : device->writes()) {
            bvemu::wire::FrameReader reader;
            reader.feed(w.data(), w.size());
            Bytes body;
            if (reader.next(&body) == bvemu::wire::FrameReader::Result::Frame) out.push_back(body);
        }
        return out;
    }

    static constexpr const char *kName = "usb-inprocess";
    std::unique_ptr<bvemu::InProcessDevice> device;
    DeviceIoHandle *handle = nullptr;
    _COSAPIContext *m_context = nullptr;
    // Every DevAPI built in the tests takes this transport's address. Derived fixtures' members
    // are destroyed before it, so it outlives them.
    BaseAPIEx_WBFKey transport;
};

// ---- the first USB loader ---------------------------------------------------------------

class USBLoader1Test : public InProcessTest {
protected:
    // Every USBLoader1Test starts with the loader model plugged in as device type 76.
    void SetUp() override { plug(76, loader.handler()); }
    // Clears the recorded percentages first, so each replay's values start with its own 0.
    uint32_t replay(const Bytes &image) {
        progress.values.clear();
        return api.updateFPModuleCOS(handle, nullptr, image.data(), image.size(), Progress::record, &progress);
    }

    bvemu::UsbLoader1 loader;
    DevAPI_WBFFPLoader api{&transport};
    Progress progress;
};

// The image is 10 bytes. After the first 5-byte line, 5/10 gives 50; after the second line comes
// 100, and one more 100 follows.
TEST_F(USBLoader1Test, ReplaysEachLine) {
    ASSERT_EQ(COSAPI_OK, replay(text("0102\n0304\n")));
    EXPECT_EQ((std::vector<Bytes>{{0x01, 0x02}, {0x03, 0x04}}), loader.received());
    EXPECT_EQ((std::vector<size_t>{0, 50, 100, 100}), progress.values);
}

// "0102\n0304" is 9 bytes, so the first line reports 5/9·100 = 55.5, cut to 55. The second replay
// is a single line of mixed-case digits, read as A0 B1.
TEST_F(USBLoader1Test, LastLineWithoutLineFeedIsSent) {
    ASSERT_EQ(COSAPI_OK, replay(text("0102\n0304")));
    EXPECT_EQ((std::vector<Bytes>{{0x01, 0x02}, {0x03, 0x04}}), loader.received());
    EXPECT_EQ((std::vector<size_t>{0, 55, 100, 100}), progress.values);
    ASSERT_EQ(COSAPI_OK, replay(text("A0b1")));
    EXPECT_EQ((Bytes{0xA0, 0xB1}), loader.received().back());
}

TEST_F(USBLoader1Test, WhereTheTextEnds) {
    struct Case {
        const char *name;
        Bytes image;
        std::vector<Bytes> sent;
        uint32_t rc;
    } cases[] = {
        {"empty line ends it", text("0102\n\n0304\n"), {{0x01, 0x02}}, COSAPI_OK},
        {"a NUL ends it", [] { Bytes b = text("0102\n"); b.push_back(0); auto t = text("0304\n"); b.insert(b.end(), t.begin(), t.end()); return b; }(), {{0x01, 0x02}}, COSAPI_OK},
        {"CR dropped", text("0102\r\n0304\r\n"), {{0x01, 0x02}, {0x03, 0x04}}, COSAPI_OK},
        {"empty after the CR", text("0102\r\n\r\n"), {{0x01, 0x02}}, COSAPI_ARGUMENTBAD},
        {"odd digits", text("0102\n030\n0506\n"), {{0x01, 0x02}}, COSAPI_ARGUMENTBAD},
        {"not a digit", text("0102\n03x4\n"), {{0x01, 0x02}}, COSAPI_ARGUMENTBAD},
        {"nothing at all", Bytes(), {}, COSAPI_OK},
    };
    // Each case plugs a fresh loader, so received() holds only that case's lines, and no progress
    // callback is passed. An empty line stops the replay with OK. An empty line after a CR, an odd
    // digit count or a non-hex digit gives ARGUMENTBAD, with the lines before it already sent.
    for (const Case &c : cases) {
        bvemu::UsbLoader1 fresh;
        plug(76, fresh.handler());
        const uint32_t rc = api.updateFPModuleCOS(handle, nullptr, c.image.data(), c.image.size(), nullptr, nullptr);
        EXPECT_EQ(c.rc, rc) << c.name;
        EXPECT_EQ(c.sent, fresh.received()) << c.name;
    }
}

// 2048 'A' digits make 1024 bytes of 0xAA, the longest line accepted. 2050 digits are refused
// after "0102" has gone out. Progress stays {0, 0}, because 5 of the 2056 bytes is under one
// percent and the refused line adds no value.
TEST_F(USBLoader1Test, LineLengthLimit) {
    const std::string longest(2048, 'A');
    ASSERT_EQ(COSAPI_OK, replay(text(longest + "\n")));
    EXPECT_EQ(Bytes(1024, 0xAA), loader.received().back());
    const size_t before = loader.received().size();
    EXPECT_EQ(COSAPI_ARGUMENTBAD, replay(text("0102\n" + longest + "AA\n")));
    EXPECT_EQ(before + 1, loader.received().size());  // the first line only
    EXPECT_EQ((std::vector<size_t>{0, 0}), progress.values);
}

// The second line is received but refused with module status 0xE3. The replay returns
// COSAPI_DEV_OP_CANCEL and never sends the third line. 5 of the 15 bytes gives the 33.
TEST_F(USBLoader1Test, ModuleStatusEndsTheReplay) {
    loader.refuseAfter(1, 0xE3);
    EXPECT_EQ(COSAPI_DEV_OP_CANCEL, replay(text("0102\n0304\n0506\n")));
    EXPECT_EQ(2u, loader.received().size());
    EXPECT_EQ((std::vector<size_t>{0, 33}), progress.values);  // nothing after the failure
}

TEST_F(USBLoader1Test, ShortReplyBody) {
    // The device answers every frame with the same 8-byte body, which the loader reports as
    // COSAPI_RECEIVE_DATA_INVALID.
    plug(76, bvemu::wbfFrames([](const Bytes &) { return Bytes{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01}; }));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, replay(text("0102\n")));
}

// The mask starts at 9 so that 0 shows it was written. getDeviceInfo accepts flags 0 but refuses
// 0x10 and a null info pointer. updateCOS with a last argument of 2 is refused, and none of these
// calls writes to the device.
TEST_F(USBLoader1Test, DeviceInformationAndArguments) {
    unsigned int mask = 9;
    ASSERT_EQ(COSAPI_OK, api.getSupportedDevInfo(&mask));
    EXPECT_EQ(0u, mask);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_OK, api.getDeviceInfo(handle, nullptr, 0, &info));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getDeviceInfo(handle, nullptr, 0x10, &info));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.getDeviceInfo(handle, nullptr, 0, nullptr));
    const Bytes image = text("0102\n");
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.updateCOS(handle, nullptr, image.data(), image.size(),
                                                static_cast<COSAPI_ProgressFunc>(nullptr), nullptr, 2));
    EXPECT_TRUE(device->writes().empty());
}

TEST_F(USBLoader1Test, UpdateThroughTheFacade) {
    // COS type 103 connects through COSAPI_Connect by the shared name and reaches the loader
    // plugged as device type 76 in SetUp.
    ASSERT_EQ(COSAPI_OK, connect(103));
    const Bytes image = text("0A0B\n0C0D\n");
    ASSERT_EQ(COSAPI_OK, COSAPI_FPModule_UpdateCOS(m_context, nullptr, image.data(), image.size(), nullptr, nullptr));
    EXPECT_EQ((std::vector<Bytes>{{0x0A, 0x0B}, {0x0C, 0x0D}}), loader.received());
}

// ---- the download tool, LumaNB, the sensor bridge ----------------------------------------

TEST_F(InProcessTest, DownloadToolPassesStreamsAndPackets) {
    // The device echoes each frame body, so a reply equals what was framed.
    plug(118, bvemu::wbfFrames([](const Bytes &body) { return body; }));
    DevAPI_USBDownloadTool api(&transport);
    unsigned int mask = 3;
    ASSERT_EQ(COSAPI_OK, api.getSupportedDevInfo(&mask));
    EXPECT_EQ(0u, mask);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getDeviceInfo(handle, nullptr, 0, &info));

    const Bytes stream = {0x10, 0x20, 0x30};
    unsigned char reply[64];
    size_t length = sizeof reply;
    ASSERT_EQ(COSAPI_OK, api.sendCommand(handle, nullptr, stream.data(), stream.size(), reply, &length));
    EXPECT_EQ(stream, Bytes(reply, reply + length));
    // sendCommand puts the stream into one WBF frame unchanged.
    EXPECT_EQ(stream, frameBodies().back());

    const Bytes packet = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA9};
    length = sizeof reply;
    ASSERT_EQ(COSAPI_OK, api.sendCommandEx(handle, nullptr, COSAPI_CMDSET_TYPE_SMODULE, packet.data(), packet.size(),
                                           reply, &length));
    // The frame written for an SMODULE packet is compared with what buildPacket makes from the
    // payload byte 0xA9, with false as its second argument.
    EXPECT_EQ(bvemu::wire::buildPacket({0xA9}, false), frameBodies().back());
    const size_t writes = device->writes().size();
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.sendCommandEx(handle, nullptr, COSAPI_CMDSET_TYPE_LOCKMODULEBIN,
                                                      packet.data(), packet.size(), reply, &length));
    // The unchanged write count shows that an unsupported command set is refused before anything
    // is written.
    EXPECT_EQ(writes, device->writes().size());
}

TEST_F(InProcessTest, LumaNBSendsBytesWithoutFrame) {
    // There is no wbfFrames wrapper here: the handler sees the raw write, so LumaNB's bytes arrive
    // with no frame. The answer is the write plus 0x90.
    plug(120, [](const Bytes &written) {
        Bytes answer = written;
        answer.push_back(0x90);
        return answer;
    });
    DevAPI_LumaNB api(&transport);
    EXPECT_EQ(COSAPI_OK, api.initdevice(handle, nullptr, nullptr, 0));
    const Bytes bytes = {'B', 'R', 'V', 'L', 0x01};
    unsigned char reply[16];
    size_t length = sizeof reply;
    ASSERT_EQ(COSAPI_OK, api.sendCommand(handle, nullptr, bytes.data(), bytes.size(), reply, &length));
    EXPECT_EQ(bytes, device->writes().back());
    EXPECT_EQ((Bytes{'B', 'R', 'V', 'L', 0x01, 0x90}), Bytes(reply, reply + length));
    length = sizeof reply;
    ASSERT_EQ(COSAPI_OK, api.sendCommandEx(handle, nullptr, COSAPI_CMDSET_TYPE_BINSTREAM, bytes.data(), bytes.size(),
                                           reply, &length));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.sendCommandEx(handle, nullptr, COSAPI_CMDSET_TYPE_SMODULE, bytes.data(),
                                                      bytes.size(), reply, &length));
    // A null length pointer gives COSAPI_BASEAPI_INVALID rather than ARGUMENTBAD.
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, api.sendCommandEx(handle, nullptr, COSAPI_CMDSET_TYPE_BINSTREAM, bytes.data(),
                                                        bytes.size(), reply, static_cast<size_t *>(nullptr)));
    DevAPI_LumaNB missing(nullptr);
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, missing.initdevice(handle, nullptr, nullptr, 0));
}

// No device is plugged and the handle is nullptr. Unlike the other device APIs here,
// getSupportedDevInfo answers NOT_SUPPORTED, yet initdevice still succeeds.
TEST(USBMockSPIDevAPI, APlaceholder) {
    BaseAPIEx_USBMockSPI bridge;
    DevAPI_USBMockSPI api(&bridge);
    unsigned int mask = 0;
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getSupportedDevInfo(&mask));
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getDeviceInfo(nullptr, nullptr, 0, &info));
    EXPECT_EQ(COSAPI_OK, api.initdevice(nullptr, nullptr, nullptr, 0));
}

TEST_F(InProcessTest, ToolCOSTypesConnectThroughTheFacade) {
    // Each pair is a COS type for the facade and the device type plugged under kName for it.
    for (auto t : std::vector<std::pair<_COSAPI_COSTYPE, int>>{{207, 118}, {221, 120}}) {
        plug(t.second, [](const Bytes &w) { return w; });
        ASSERT_EQ(COSAPI_OK, connect(t.first)) << t.first;
        EXPECT_EQ(COSAPI_OK, COSAPI_DisConnect(m_context, nullptr));
        // Cleared after the explicit disconnect so TearDown does not disconnect the same context a
        // second time.
        m_context = nullptr;
    }
}

}  // namespace
