// The 6801 serial loader's device API against the emulated loader: the exact
// frames of a download, the base switches, the digest, the routine and its
// marker, and the loader's other commands.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "COSAPI/api/devmgmt/DevAPI_Serial6801Loader.h"
#include "COSAPI/api/devmgmt/DevMgmtSettings.h"
#include "COSAPI/transport/BaseAPIEx_SerialSimple.h"
#include "emulator/serial/SerialLoaders.h"
#include "tests/COSAPI/api/devmgmt/modules/SerialRig.h"

namespace {

using serialrig::Bytes;
using serialrig::Progress;

// A host frame: 'R', command, P1 P2, 16-bit length, data.
Bytes frame(uint8_t command, uint16_t p1p2, uint16_t length, const Bytes &data = {}) {
    // P1P2 and the length go out high byte first, so P1P2 0x04BC becomes the bytes 0x04, 0xBC.
    Bytes out = {0x52, command, static_cast<uint8_t>(p1p2 >> 8), static_cast<uint8_t>(p1p2),
                 static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    // Data follow the six-byte head unchanged. A frame without data is the head alone.
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Big-endian 32-bit value: be32(5000) is 00 00 13 88.
Bytes be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// The line's peer hands each host frame to an emulated 6801 loader and keeps a copy. frames()
// therefore lists everything the host sent, in order, across all calls in a test.
class Serial6801Test : public serialrig::SerialRig {
protected:
    void SetUp() override {
        // The rig's own set-up runs first; only then is the line given this fixture's peer.
        serialrig::SerialRig::SetUp();
        line.setPeer(&peer);
    }
    // Only the progress record is cleared, so each download's percentages stand alone, while the
    // peer's frames keep piling up across calls.
    uint32_t download(const Bytes &image) {
        progress.values.clear();
        return api.downloadCOSFile(handle, &context, image.data(), image.size(), Progress::record, &progress);
    }
    std::vector<Bytes> frames() const { return peer.requests(); }

    bvemu::Loader6801 loader;
    // Declared after loader, which its lambda calls, so loader is built before it and destroyed
    // after it.
    bvemu::Frame6801Peer peer{[this](const Bytes &f) { return loader.handle(f); }};
    BaseAPIEx_Serial6801 transport;
    // Holds the address of transport, which is declared just above it.
    DevAPI_Serial6801Loader api{&transport};
    Progress progress;
};

// From base 0x10001000, 5000 bytes go in chunks of 2048, 2048 and 904. Each 0x45 frame's P1P2 is
// the low half of its address (0x10001800 gives 0x1800). The 0x20 frames before the chunks carry
// the high half, 0x1000.
TEST_F(Serial6801Test, DownloadOf5000BytesFrameByFrame) {
    const Bytes image = serialrig::makeImage(5000);
    ASSERT_EQ(COSAPI_OK, download(image));

    Bytes record(cosapi::devmgmt::kLoader6801RecordLength);
    Bytes routine(cosapi::devmgmt::kLoader6801RoutineLength);
    cosapi::devmgmt::loader6801Configuration(record.data(), routine.data());
    // Start address and length, both big-endian, then one zero byte: nine bytes in all, matching
    // the frame's length of 9.
    Bytes digestRequest = be32(0x10001000);
    const Bytes length = be32(5000);
    digestRequest.insert(digestRequest.end(), length.begin(), length.end());
    digestRequest.push_back(0x00);
    const std::vector<Bytes> expected = {
        frame(0x20, 0x2000, 4),
        frame(0x31, 0x04BC, 32, record),
        frame(0x20, 0x1000, 4),
        frame(0x42, 0x1000, 4, be32(59)),
        frame(0x20, 0x1000, 4),
        frame(0x45, 0x1000, 2048, Bytes(image.begin(), image.begin() + 2048)),
        frame(0x45, 0x1800, 2048, Bytes(image.begin() + 2048, image.begin() + 4096)),
        frame(0x45, 0x2000, 904, Bytes(image.begin() + 4096, image.end())),
        frame(0x82, 0x0000, 9, digestRequest),
        frame(0x83, 0x0000, 32),
        frame(0x20, 0x2000, 4),
        frame(0x31, 0x2000, 212, routine),
        frame(0x20, 0x2000, 4),
        frame(0x81, 0x2000, 0),
        frame(0x20, 0x2000, 4),
        frame(0x30, 0x3000, 512),
        frame(0x84, 0x0000, 0),
    };
    EXPECT_EQ(expected, frames());
    // Progress is the share sent, rounded down: 2048/5000 is 40.96, giving 40, and 4096/5000 is
    // 81.92, giving 81. 100 follows at the end.
    EXPECT_EQ((std::vector<size_t>{0, 40, 81, 100}), progress.values);
    // The image lands at the base address, and the single reset is the closing 0x84 frame.
    EXPECT_EQ(image, loader.memory(0x10001000, image.size()));
    EXPECT_EQ(1u, loader.state().resets);
}

// A 100-byte image needs one 0x45 frame, so 15 frames go out. The 14 that are answered give the
// table below, in frame order.
TEST_F(Serial6801Test, EachCommandWaitsItsOwnTime) {
    ASSERT_EQ(COSAPI_OK, download(serialrig::makeImage(100)));
    // Per answered command, its time-out for the head and, when data follow,
    // again for them; the reset reads nothing.
    struct Read {
        uint64_t timeout;
        size_t reads;
    };
    const Read perCommand[] = {
        {3000, 2}, {5000, 1}, {3000, 2}, {20000, 1}, {3000, 2}, {5000, 1}, {20000, 1},
        {20000, 2}, {3000, 2}, {5000, 1}, {3000, 2}, {5000, 1}, {3000, 2}, {5000, 2},
    };
    std::vector<uint64_t> expected;
    // Each command adds its time-out once per read it makes.
    for (const Read &r : perCommand) expected.insert(expected.end(), r.reads, r.timeout);
    EXPECT_EQ(expected, line.readTimeouts());
}

TEST_F(Serial6801Test, BaseChangesAt64KiB) {
    // Setting the base alone sends no frame.
    ASSERT_EQ(COSAPI_OK, api.setBaseAddress(handle, &context, 0x1000F000));
    EXPECT_TRUE(frames().empty());
    // From 0x1000F000, the third 2048-byte chunk starts at 0x10010000, so the loop's high half
    // moves from 0x1000 to 0x1001 there.
    const Bytes image = serialrig::makeImage(8192, 11);
    ASSERT_EQ(COSAPI_OK, download(image));
    const std::vector<std::pair<uint32_t, size_t>> programmed = {
        {0x1000F000, 2048}, {0x1000F800, 2048}, {0x10010000, 2048}, {0x10010800, 2048}};
    EXPECT_EQ(programmed, loader.state().programmed);
    // Record, flash, the loop's first base, its second, routine, run, marker.
    EXPECT_EQ((std::vector<uint16_t>{0x2000, 0x1000, 0x1000, 0x1001, 0x2000, 0x2000, 0x2000}), loader.state().bases);
    EXPECT_EQ(image, loader.memory(0x1000F000, image.size()));
}

TEST_F(Serial6801Test, EmptyImageDigestsNothing) {
    // The loader digests zero bytes: its digest is that of the empty input, as the host's.
    ASSERT_EQ(COSAPI_OK, download(Bytes()));
    // No chunk is programmed, and progress goes straight to 100.
    EXPECT_TRUE(loader.state().programmed.empty());
    EXPECT_EQ((std::vector<size_t>{100}), progress.values);
    Bytes digestRequest = be32(0x10001000);
    digestRequest.insert(digestRequest.end(), {0, 0, 0, 0, 0});
    // With no chunks there is no base frame for the loop either, so the digest request is the
    // fifth frame (index 4), with a zero length field.
    EXPECT_EQ(frame(0x82, 0, 9, digestRequest), frames()[4]);
}

// A 4096-byte image makes two chunks. The digest read is then frame 9 and the marker read frame
// 15, while the base echo fails on frame 1. The download stops at the spoiled frame, no reset
// follows, and progress never reaches 100.
TEST_F(Serial6801Test, LoaderFaultsEndTheDownload) {
    struct Case {
        const char *name;
        void (bvemu::Loader6801::*fault)(bool);
        size_t framesSent;
    } cases[] = {
        {"base echo", &bvemu::Loader6801::setEchoWrong, 1},
        {"digest", &bvemu::Loader6801::setDigestWrong, 9},
        {"marker", &bvemu::Loader6801::setMarkerMissing, 15},
    };
    for (const Case &c : cases) {
        bvemu::Loader6801 faulty;
        (faulty.*c.fault)(true);
        bvemu::Frame6801Peer faultyPeer([&faulty](const Bytes &f) { return faulty.handle(f); });
        line.setPeer(&faultyPeer);
        EXPECT_EQ(COSAPI_DEV_RUN_COMMAND_FAIL, download(serialrig::makeImage(4096))) << c.name;
        EXPECT_EQ(c.framesSent, faultyPeer.requests().size()) << c.name;
        EXPECT_EQ(0u, faulty.state().resets) << c.name;
        EXPECT_TRUE(progress.values.empty() || progress.values.back() != 100) << c.name;
    }
    // faultyPeer ended with its loop pass, so the line is cleared rather than left pointing at it.
    line.setPeer(nullptr);
}

TEST_F(Serial6801Test, RepliesShorterThanTheirHead) {
    // With the peer announcing two more bytes than it sends, the first reply already fails, and no
    // second frame follows.
    peer.setAnnounceExtra(2);
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, download(serialrig::makeImage(10)));
    EXPECT_EQ(1u, frames().size());
}

TEST_F(Serial6801Test, ImagesThatRunPastTheAddressSpace) {
    // 0xFFFFF000 plus 8192 runs past 2^32, so the image is refused before any frame. A null image
    // with a nonzero size is refused as well.
    ASSERT_EQ(COSAPI_OK, api.setBaseAddress(handle, &context, 0xFFFFF000));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, download(serialrig::makeImage(8192)));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.downloadCOSFile(handle, &context, nullptr, 5, nullptr, nullptr));
    EXPECT_TRUE(frames().empty());
}

TEST_F(Serial6801Test, LineSpeedVersionAndRawFrames) {
    // 14400 is refused without a frame. 115200 sends an 0x10 frame carrying three data bytes, read
    // here from the line itself.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.switchSerialParameter(handle, &context, 14400, 8, 1, 0, 0));
    EXPECT_TRUE(frames().empty());
    ASSERT_EQ(COSAPI_OK, api.switchSerialParameter(handle, &context, 115200, 8, 1, 0, 0));
    EXPECT_EQ((Bytes{0x52, 0x10, 0x00, 0x00, 0x00, 0x03, 0x00, 0x15, 0x2D}), line.writes().back());

    unsigned int mask = 0;
    ASSERT_EQ(COSAPI_OK, api.getSupportedDevInfo(&mask));
    EXPECT_EQ(0x8000u, mask);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getDeviceInfo(handle, &context, 0x10, &info));
    const size_t before = frames().size();
    // Type 0 with no output, and type 0x8000 with a null output, are both settled without sending
    // a frame.
    EXPECT_EQ(COSAPI_OK, api.getDeviceInfo(handle, &context, 0, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.getDeviceInfo(handle, &context, 0x8000, nullptr));
    EXPECT_EQ(before, frames().size());
    // A 127-character version comes back whole. One character more is refused as bad reply data.
    for (size_t n : {size_t{127}, size_t{128}}) {
        bvemu::Loader6801 texted(std::string(n, 'T'));
        bvemu::Frame6801Peer textPeer([&texted](const Bytes &f) { return texted.handle(f); });
        line.setPeer(&textPeer);
        const uint32_t rc = api.getDeviceInfo(handle, &context, 0x8000, &info);
        if (n == 127) {
            ASSERT_EQ(COSAPI_OK, rc);
            EXPECT_EQ(std::string(127, 'T'), std::string(info.szVersion));
            EXPECT_EQ(frame(0x14, 0, 36), textPeer.requests().back());
        } else {
            EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, rc);
        }
    }
    // textPeer is gone, so the line goes back to the fixture's peer.
    line.setPeer(&peer);

    const Bytes raw = frame(0x14, 0, 36);
    unsigned char reply[256];
    size_t length = sizeof reply;
    // Type 1 is refused. Type 2 sends the frame as given and returns the whole reply, four-byte
    // head included.
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.sendCommandEx(handle, &context, 1, raw.data(), raw.size(), reply, &length));
    ASSERT_EQ(COSAPI_OK, api.sendCommandEx(handle, &context, 2, raw.data(), raw.size(), reply, &length));
    ASSERT_GE(length, 4u);
    EXPECT_EQ(bvemu::Frame6801Peer::kHead0, reply[0]);  // the head comes along
    // Bytes 2 and 3 of the head hold, big-endian, the count of bytes after the head.
    EXPECT_EQ(length - 4, static_cast<size_t>(reply[2] << 8 | reply[3]));
}

TEST_F(Serial6801Test, DownloadThroughTheFacade) {
    // COS type 233 through the facade reaches this API, and the download uses the base set through
    // the facade.
    ASSERT_EQ(COSAPI_OK, connect(233));
    ASSERT_EQ(COSAPI_OK, COSAPI_FPModule_SetDownloadBaseAddress(connected(), nullptr, 0x10020000));
    const Bytes image = serialrig::makeImage(3000);
    ASSERT_EQ(COSAPI_OK, COSAPI_FPModule_DownloadCOS(connected(), nullptr, image.data(), image.size(), nullptr,
                                                     nullptr));
    EXPECT_EQ(image, loader.memory(0x10020000, image.size()));
}

}  // namespace
