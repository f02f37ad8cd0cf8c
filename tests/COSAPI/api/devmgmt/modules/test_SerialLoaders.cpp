// The serial loaders that speak module command 0xEE, against the emulated
// loaders: the encrypted block transfer (FP2 over the module transport, Lock2
// over the lock transport), the FP loader's payload replay and the Q418
// loader's packets, text lines and speed switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "COSAPI/api/devmgmt/DevAPI_SerialLoaders.h"
#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/transport/BaseAPIEx_SerialLockFPModule.h"
#include "COSAPI/transport/BaseAPIEx_SerialSimple.h"
#include "emulator/serial/LockModule.h"
#include "emulator/serial/SerialLoaders.h"
#include "tests/COSAPI/api/devmgmt/modules/SerialRig.h"

namespace {

using serialrig::Bytes;
using serialrig::Progress;

// The string's bytes, without a terminating zero.
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// The distinct read time-outs the line saw.
std::set<uint64_t> timeoutsOf(const bvemu::SerialLine &line) {
    // The line lists a time-out for every read. The set keeps each value once, so a test can check
    // that only one value was ever used.
    const auto all = line.readTimeouts();
    return std::set<uint64_t>(all.begin(), all.end());
}

// The payloads the module peer received: each 0xEE command's sub-command and P1.
std::vector<std::pair<int, int>> blockHeaders(const std::vector<bvemu::ModulePacketPeer::Request> &requests) {
    // Payloads shorter than four bytes, or not starting with 0xEE, are skipped. A payload
    // beginning EE E0 02 00 gives the pair (0x02, 0x00).
    std::vector<std::pair<int, int>> out;
    for (const auto &r : requests)
        if (r.payload.size() >= 4 && r.payload[0] == 0xEE) out.emplace_back(r.payload[2], r.payload[3]);
    return out;
}

// ---- the encrypted block transfer over both transports --------------------------------

class FP2LoaderTest : public serialrig::SerialRig {
protected:
    void SetUp() override {
        // The rig's set-up runs first; then the line is pointed at the module peer.
        serialrig::SerialRig::SetUp();
        line.setPeer(&peer);
    }
    uint32_t update(const Bytes &image) {
        // Clears only the progress record; the peer's requests build up across calls.
        progress.values.clear();
        return api.updateFPModuleCOS(handle, &context, image.data(), image.size(), Progress::record, &progress);
    }
    std::vector<bvemu::ModulePacketPeer::Request> requests() const { return peer.requests(); }

    // The module peer passes each payload to the encrypted-loader emulator and keeps a copy, so
    // requests() lists every payload in order.
    bvemu::EncryptedLoader loader;
    bvemu::ModulePacketPeer peer{[this](const Bytes &p) { return loader.handle(p); }};
    BaseAPIEx_SerialFPModule transport;
    // Holds the address of transport, which is declared just above it.
    DevAPI_SerialFP2Loader api{&transport};
    Progress progress;
};

// A command the emulator takes answers 0x00. A nonzero header byte or data it does not expect
// answers 0xFC, and no refused command is kept as a block.
TEST(EncryptedLoaderEmulator, RefusesHeadersAndDataItsCommandsDoNotTake) {
    // 0xEE, the five header bytes, the data length (little-endian), the data.
    auto command = [](const Bytes &header, const Bytes &data) {
        // Sized once: GCC's -O2 bounds check misreads inserts into a one-byte vector.
        Bytes out(1 + header.size() + 2 + data.size());
        out[0] = 0xEE;
        std::copy(header.begin(), header.end(), out.begin() + 1);
        // Length low byte first: 33 data bytes give 0x21 then 0x00.
        out[1 + header.size()] = static_cast<uint8_t>(data.size());
        out[2 + header.size()] = static_cast<uint8_t>(data.size() >> 8);
        // Data start after 0xEE, the five header bytes and the two length bytes.
        std::copy(data.begin(), data.end(), out.begin() + 3 + static_cast<std::ptrdiff_t>(header.size()));
        return out;
    };
    // The digest case differs from the host's real closing command only in P2, 00 here where the
    // host sends 01, so P2 alone causes the refusal.
    const struct {
        const char *what;
        Bytes payload;
        uint8_t status;
    } cases[] = {
        {"version", command({0xE0, 0x04, 0x00, 0x00, 0x00}, {}), 0x00},
        {"version P1", command({0xE0, 0x04, 0x01, 0x00, 0x00}, {}), 0xFC},
        {"version P2", command({0xE0, 0x04, 0x00, 0x01, 0x00}, {}), 0xFC},
        {"version fifth byte", command({0xE0, 0x04, 0x00, 0x00, 0x01}, {}), 0xFC},
        {"version with data", command({0xE0, 0x04, 0x00, 0x00, 0x00}, {0x00}), 0xFC},
        {"first block P2", command({0xE0, 0x02, 0x00, 0x01, 0x00}, Bytes(8, 0x00)), 0xFC},
        {"digest P2", command({0xE0, 0x02, 0x03, 0x00, 0x00}, Bytes(33, 0x01)), 0xFC},
    };
    bvemu::EncryptedLoader loader;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes reply = loader.handle(c.payload);
        ASSERT_FALSE(reply.empty());
        EXPECT_EQ(c.status, reply[0]);
    }
    // blockKinds stays empty: none of the refused commands counted as a block.
    EXPECT_TRUE(loader.state().blockKinds.empty());
}

// On the Q418 emulator's module side, the firmware-id request with an all-zero header is taken. A
// nonzero P1, a nonzero fifth byte, or a single data byte (length 01 00, then 07) is refused with
// 0xFC.
TEST(Q418LoaderEmulator, ItsOwnCommandsRefuseHeadersAndDataTheyDoNotTake) {
    const struct {
        const char *what;
        Bytes payload;
        uint8_t status;
    } cases[] = {
        {"firmware id", {0xEE, 0xE0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x00},
        {"firmware id P1", {0xEE, 0xE0, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00}, 0xFC},
        {"packets held with data", {0xEE, 0xE0, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x07}, 0xFC},
        {"packets held, fifth byte", {0xEE, 0xE0, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00}, 0xFC},
    };
    bvemu::Q418Loader loader;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes reply = loader.handleModule(c.payload);
        ASSERT_FALSE(reply.empty());
        EXPECT_EQ(c.status, reply[0]);
    }
    // None of them was taken as a packet of the image.
    EXPECT_TRUE(loader.packets().empty());
}

// 10000 bytes go as blocks of 4096, 4096 and 1808, each 8 bytes longer once encrypted (4104, 4104,
// 1816). P1 is 00 for the first block, 01 for the second, 02 for the short last one and 03 for the
// digest.
TEST_F(FP2LoaderTest, TenThousandBytesInThreeBlocksAndTheDigest) {
    const Bytes image = serialrig::makeImage(10000);
    ASSERT_EQ(COSAPI_OK, update(image));
    EXPECT_EQ((std::vector<std::pair<int, int>>{{0x02, 0x00}, {0x02, 0x01}, {0x02, 0x02}, {0x02, 0x03}}),
              blockHeaders(requests()));
    const auto state = loader.state();
    EXPECT_EQ((std::vector<size_t>{4104, 4104, 1816}), state.cipherSizes);
    EXPECT_EQ(image, state.received);
    EXPECT_EQ(1, state.digestMatched);
    // 4096/10000 is 40.96, giving 40, and 8192/10000 is 81.92, giving 81, before the final 100.
    EXPECT_EQ((std::vector<size_t>{0, 40, 81, 100}), progress.values);
    // The block's length field (little-endian) and the closing digest's length 33 and 01.
    const auto sent = requests();
    const Bytes &first = sent.front().payload;
    // Bytes 6 and 7 are 08 10, little-endian 0x1008 = 4104, which is the first cipher block's
    // size.
    EXPECT_EQ((Bytes{0xEE, 0xE0, 0x02, 0x00, 0x00, 0x00, 0x08, 0x10}), Bytes(first.begin(), first.begin() + 8));
    const Bytes &closing = sent.back().payload;
    // The closing payload is P1 03, P2 01 and length 0x21 = 33, so 8 head bytes plus 33 data
    // bytes.
    ASSERT_EQ(8u + 33u, closing.size());
    EXPECT_EQ((Bytes{0xEE, 0xE0, 0x02, 0x03, 0x01, 0x00, 0x21, 0x00}), Bytes(closing.begin(), closing.begin() + 8));
    EXPECT_EQ(0x01, closing.back());
    // Every read waits 1000.
    EXPECT_EQ(std::set<uint64_t>{1000}, timeoutsOf(line));
}

TEST_F(FP2LoaderTest, WholeBlocksHaveNoShortLastBlock) {
    // 8192 bytes are two whole blocks, so P1 goes 00, 01 and then straight to the digest's 03. No
    // 02 block is sent.
    ASSERT_EQ(COSAPI_OK, update(serialrig::makeImage(8192)));
    EXPECT_EQ((std::vector<std::pair<int, int>>{{0x02, 0x00}, {0x02, 0x01}, {0x02, 0x03}}), blockHeaders(requests()));
}

TEST_F(FP2LoaderTest, ARefusedBlockStopsTheTransfer) {
    // The loader answers the second block with 0xE2. The host stops there and never sends the
    // digest, so digestMatched stays -1. Progress is recorded only up to the accepted first block.
    loader.refuseBlock(1, 0xE2);
    EXPECT_EQ(COSAPI_DEV_FP_COMMON_ERROR, update(serialrig::makeImage(10000)));
    EXPECT_EQ((std::vector<std::pair<int, int>>{{0x02, 0x00}, {0x02, 0x01}}), blockHeaders(requests()));
    EXPECT_EQ(-1, loader.state().digestMatched);
    EXPECT_EQ((std::vector<size_t>{0, 40}), progress.values);
}

TEST_F(FP2LoaderTest, ShortImagesAreRefusedWhole) {
    // 4095 bytes, or none, are refused before any request or progress call.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, update(serialrig::makeImage(4095)));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, update(Bytes()));
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(progress.values.empty());
    const Bytes image = serialrig::makeImage(4096);
    // Through updateCOS, the same 4096 bytes are refused when the last argument is 0 and sent when
    // it is 1.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.updateCOS(handle, &context, image.data(), image.size(),
                                                static_cast<COSAPI_ProgressFunc>(nullptr), nullptr, 0));
    ASSERT_EQ(COSAPI_OK, api.updateCOS(handle, &context, image.data(), image.size(),
                                       static_cast<COSAPI_ProgressFunc>(nullptr), nullptr, 1));
    EXPECT_EQ(image, loader.state().received);
}

TEST_F(FP2LoaderTest, VersionText) {
    unsigned int mask = 0;
    ASSERT_EQ(COSAPI_OK, api.getSupportedDevInfo(&mask));
    EXPECT_EQ(0x8000u, mask);
    _COSAPI_DevInfo info{};
    // Type 0 is answered without any request, and 0x10 is refused. Only 0x8000 asks the loader,
    // with an all-zero E0 04 header, and copies its text into szVersion.
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(handle, &context, 0, &info));
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getDeviceInfo(handle, &context, 0x10, &info));
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(handle, &context, 0x8000, &info));
    EXPECT_EQ("FP2LDR 1.3", std::string(info.szVersion));
    EXPECT_EQ((Bytes{0xEE, 0xE0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}), requests().back().payload);
}

TEST_F(FP2LoaderTest, Lock2LoaderIsTheSameTransferOverTheLockTransport) {
    // The lock module, with its loader marked running, passes payloads to a second
    // encrypted-loader emulator. 9000 bytes go as 4096, 4096 and 808, and the digest matches as it
    // does over the module transport.
    bvemu::LockModule::Config config;
    config.loaderRunning = true;
    bvemu::LockModule lock(config);
    bvemu::EncryptedLoader lockLoader;
    lock.setLoader([&lockLoader](const Bytes &p) { return lockLoader.handle(p); });
    line.setPeer(&lock.peer());
    BaseAPIEx_SerialLockFPModule lockTransport;
    DevAPI_SerialLock2Loader lock2(&lockTransport);

    const Bytes image = serialrig::makeImage(9000, 13);
    ASSERT_EQ(COSAPI_OK, lock2.updateFPModuleCOS(handle, &context, image.data(), image.size(), nullptr, nullptr));
    EXPECT_EQ(image, lockLoader.state().received);
    EXPECT_EQ(1, lockLoader.state().digestMatched);
    // Every request the lock saw carries identifier 0x00.
    for (const auto &p : lock.peer().requests()) EXPECT_EQ(0x00, p.identifier);

    // Its transport carries no prebuilt module packets.
    const Bytes packet = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA9};
    unsigned char reply[64];
    size_t length = sizeof reply;
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT,
              lock2.sendCommand(handle, &context, packet.data(), packet.size(), reply, &length));
    // lock belongs to this test alone, so the line is cleared before lock goes away.
    line.setPeer(nullptr);
}

// ---- the FP loader ------------------------------------------------------------------

class FPLoaderTest : public serialrig::SerialRig {
protected:
    void SetUp() override {
        serialrig::SerialRig::SetUp();
        line.setPeer(&peer);
    }
    // The emulator keeps each payload it receives; this API sends the image's payloads as they
    // stand, with no block encryption.
    bvemu::PayloadLoader loader;
    bvemu::ModulePacketPeer peer{[this](const Bytes &p) { return loader.handle(p); }};
    BaseAPIEx_SerialFPModule transport;
    DevAPI_SerialFPLoader api{&transport};
};

TEST_F(FPLoaderTest, ReplaysPreparedPayloads) {
    // Each payload is a seven-byte head whose last two bytes give the data length, low byte first,
    // followed by the data: 10 bytes and then 7 bytes here.
    const Bytes image = {0xE0, 0x10, 0x00, 0x00, 0x00, 0x03, 0x00, 0xA1, 0xA2, 0xA3,  // 3 data bytes
                         0xE0, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00};                   // none
    Progress progress;
    ASSERT_EQ(COSAPI_OK, api.updateFPModuleCOS(handle, &context, image.data(), image.size(), Progress::record,
                                               &progress));
    EXPECT_EQ((std::vector<Bytes>{Bytes(image.begin(), image.begin() + 10), Bytes(image.begin() + 10, image.end())}),
              loader.received());
    // Progress counts bytes: 10 of 17 is 58.8, giving 58.
    EXPECT_EQ((std::vector<size_t>{0, 58, 100}), progress.values);
    // Every read waits 800.
    EXPECT_EQ(std::set<uint64_t>{800}, timeoutsOf(line));
}

TEST_F(FPLoaderTest, PayloadsPastTheEndAreRefusedWhole) {
    // One payload running past the end refuses the whole image, so not even the complete first
    // payload is sent.
    const Bytes cut = {0xE0, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0xA1,  // whole
                       0xE0, 0x11, 0x00, 0x00, 0x00, 0x05, 0x00, 0xB1};  // 5 announced, 1 there
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.updateFPModuleCOS(handle, &context, cut.data(), cut.size(), nullptr, nullptr));
    // Six bytes cannot hold the seven-byte head.
    const Bytes headOnly = {0xE0, 0x10, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(COSAPI_ARGUMENTBAD,
              api.updateFPModuleCOS(handle, &context, headOnly.data(), headOnly.size(), nullptr, nullptr));
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(FPLoaderTest, InformationByteAndDownload) {
    _COSAPI_DevInfo info{};
    // Type 0x10 asks with sub-command EE, and the first firmware-id byte comes back from the
    // emulator as 0x07. Type 0x8000 is refused.
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(handle, &context, 0x10, &info));
    EXPECT_EQ(0x07, info.pbFirmwareID[0]);
    EXPECT_EQ((Bytes{0xEE, 0xE0, 0xEE, 0x00, 0x00, 0x00, 0x00, 0x00}), peer.requests().back().payload);
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getDeviceInfo(handle, &context, 0x8000, &info));
    const size_t before = peer.requests().size();
    const Bytes image = serialrig::makeImage(64);
    // downloadCOS returns OK while sending nothing.
    EXPECT_EQ(COSAPI_OK, api.downloadCOS(handle, &context, image.data(), image.size(),
                                         static_cast<COSAPI_ProgressFunc>(nullptr), nullptr));
    EXPECT_EQ(before, peer.requests().size());
    // Without a transport, the call fails with BASEAPI_INVALID.
    DevAPI_SerialFPLoader missing(nullptr);
    EXPECT_EQ(COSAPI_BASEAPI_INVALID, missing.downloadCOS(handle, &context, image.data(), image.size(),
                                                          static_cast<COSAPI_ProgressFunc>(nullptr), nullptr));
}

// ---- the Q418 loader ------------------------------------------------------------------

// A module packet of a Q418 image: 8 header bytes with the payload length, the
// payload (instruction first), two check bytes the host does not send on.
Bytes q418Packet(uint8_t instruction, const Bytes &data) {
    // The length counts the instruction and the data but not the two check bytes: three data bytes
    // give 00 04.
    const size_t length = 1 + data.size();
    Bytes out = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    out.push_back(instruction);
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(0x5A);
    out.push_back(0xA5);
    return out;
}

class Q418LoaderTest : public serialrig::SerialRig {
protected:
    void SetUp() override {
        serialrig::SerialRig::SetUp();
        // The line talks to the Q418 emulator. Its module requests are read from modulePeer() and
        // its text lines from linePeer().
        line.setPeer(&loader.peer());
    }
    bvemu::Q418Loader loader;
    BaseAPIEx_SerialDPL transport;
    DevAPI_SerialQ418Loader api{&transport};
};

// Five packets with instructions 0x70 to 0x74 carry 10 to 14 data bytes. The loader reports two
// held, and after the host's query only the last three payloads are recorded.
TEST_F(Q418LoaderTest, ResumesBehindThePacketsHeld) {
    Bytes image;
    std::vector<Bytes> payloads;
    for (uint8_t i = 0; i < 5; ++i) {
        const Bytes data = serialrig::makeImage(10 + i, i + 3);
        const Bytes packet = q418Packet(static_cast<uint8_t>(0x70 + i), data);
        image.insert(image.end(), packet.begin(), packet.end());
        Bytes payload = {static_cast<uint8_t>(0x70 + i)};
        payload.insert(payload.end(), data.begin(), data.end());
        payloads.push_back(payload);
    }
    loader.setHeld(2);
    Progress progress;
    ASSERT_EQ(COSAPI_OK, api.updateFPModuleCOS(handle, &context, image.data(), image.size(), Progress::record,
                                               &progress));
    EXPECT_EQ(std::vector<Bytes>(payloads.begin() + 2, payloads.end()), loader.packets());
    EXPECT_EQ(6u, progress.values.size());  // five packets, skipped ones too, then 100
    EXPECT_EQ(100u, progress.values.back());
    // The first module request is the packets-held query, an all-zero E0 01 header.
    EXPECT_EQ((Bytes{0xEE, 0xE0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}), loader.modulePeer().requests().front().payload);
}

TEST_F(Q418LoaderTest, MalformedPacketsAreRefusedWhole) {
    // The second packet lacks its last check byte, and the packet below has length 0, so no
    // instruction. Either one refuses the whole image before any request, the packets-held query
    // included.
    Bytes image = q418Packet(0x70, {1, 2, 3});
    const Bytes cut = q418Packet(0x71, {4, 5, 6});
    image.insert(image.end(), cut.begin(), cut.end() - 1);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.updateFPModuleCOS(handle, &context, image.data(), image.size(), nullptr, nullptr));
    const Bytes empty = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x5A, 0xA5};  // no instruction
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.updateFPModuleCOS(handle, &context, empty.data(), empty.size(), nullptr, nullptr));
    EXPECT_TRUE(loader.modulePeer().requests().empty());
}

TEST_F(Q418LoaderTest, TextLines) {
    Progress progress;
    // Each line begins with U and ends with a newline, and what lies between is sent, even when
    // empty. After the six-byte first line of eight bytes, progress is 75.
    const Bytes image = text("U0102\nU\n");
    ASSERT_EQ(COSAPI_OK, api.downloadCOSFile(handle, &context, image.data(), image.size(), Progress::record,
                                             &progress));
    EXPECT_EQ((std::vector<std::string>{"0102", ""}), loader.lines());
    EXPECT_EQ((std::vector<size_t>{0, 75, 100}), progress.values);
    // The first byte that is not 'U' ends the image.
    const Bytes tail = text("U0A\nXU0B\n");
    ASSERT_EQ(COSAPI_OK, api.downloadCOSFile(handle, &context, tail.data(), tail.size(), nullptr, nullptr));
    // Only 0A went out; XU0B and its newline were not sent.
    EXPECT_EQ("0A", loader.lines().back());
    const size_t before = loader.lines().size();
    // A last line without its newline, whether it has digits or is a bare U, refuses the image.
    for (const std::string &bad : {std::string("U0102\nU0304"), std::string("U0102\nU")}) {
        const Bytes b = text(bad);
        EXPECT_EQ(COSAPI_ARGUMENTBAD, api.downloadCOSFile(handle, &context, b.data(), b.size(), nullptr, nullptr))
            << bad;
    }
    EXPECT_EQ(before, loader.lines().size());  // nothing of a malformed image goes
}

TEST_F(Q418LoaderTest, VersionSpeedAndRawCommands) {
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_OK, api.getDeviceInfo(handle, &context, 0, &info));
    // The four firmware-id bytes the emulator answers with.
    EXPECT_EQ((Bytes{0x51, 0x34, 0x31, 0x38}), Bytes(info.pbFirmwareID, info.pbFirmwareID + 4));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.getDeviceInfo(handle, &context, 0x8000, &info));

    // 57600 is refused before any line goes out. 115200 goes out as a U line, and the emulator's
    // rate follows.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, api.switchSerialParameter(handle, &context, 57600, 8, 1, 0, 0));
    EXPECT_TRUE(loader.linePeer().requests().empty());
    ASSERT_EQ(COSAPI_OK, api.switchSerialParameter(handle, &context, 115200, 8, 1, 0, 0));
    EXPECT_EQ(text("U0060115200\n"), line.writes().back());
    EXPECT_EQ(115200u, loader.lineRate());

    const Bytes bytes = {0x01, 0x02};
    unsigned char reply[16];
    size_t length = sizeof reply;
    const size_t writes = line.writes().size();
    // Types 1 and 2 are refused with CMDSET_NOT_SUPPORT and type 4 with NOT_SUPPORTED. None of
    // them writes to the line.
    for (_COSAPI_CMDSET_TYPE type : {1u, 2u})
        EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT,
                  api.sendCommandEx(handle, &context, type, bytes.data(), bytes.size(), reply, &length));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, api.sendCommandEx(handle, &context, 4, bytes.data(), bytes.size(), reply, &length));
    EXPECT_EQ(writes, line.writes().size());
}

// Only 90 00 takes a line: a finished fingerprint state (6F D1, 6F E1,
// 6F F1) in its place is no success.
TEST_F(Q418LoaderTest, OnlyNinetyZeroTakesALine) {
    const Bytes image = text("U0102\n");
    const std::vector<std::function<uint32_t()>> commands = {
        [&] { return api.downloadCOSFile(handle, &context, image.data(), image.size(), nullptr, nullptr); },
        [&] { return api.switchSerialParameter(handle, &context, 115200, 8, 1, 0, 0); },
    };
    // For each of the three statuses, both commands write exactly one line and then return UNKOWN.
    // No line is kept, and the rate stays 0.
    for (uint16_t status : {0x6FD1, 0x6FE1, 0x6FF1}) {
        loader.setLineStatus(status);
        for (size_t i = 0; i < commands.size(); ++i) {
            SCOPED_TRACE(testing::Message() << std::hex << status << " command " << i);
            const size_t writes = line.writes().size();
            EXPECT_EQ(COSAPI_UNKOWN, commands[i]());
            EXPECT_EQ(writes + 1, line.writes().size());
        }
    }
    EXPECT_TRUE(loader.lines().empty());
    EXPECT_EQ(0u, loader.lineRate());
}

// ---- through the facade ---------------------------------------------------------------

TEST_F(FP2LoaderTest, LoaderCOSTypesConnectThroughTheFacade) {
    // COS type 227 reaches the FP2 loader, and the facade's update lands in the fixture's
    // emulator.
    ASSERT_EQ(COSAPI_OK, connect(227));
    const Bytes image = serialrig::makeImage(5000);
    ASSERT_EQ(COSAPI_OK, COSAPI_FPModule_UpdateCOS(connected(), nullptr, image.data(), image.size(), nullptr, nullptr));
    EXPECT_EQ(image, loader.state().received);
    EXPECT_EQ(COSAPI_OK, disconnect());
    // COS types 32, 34 and 213 need only connect and disconnect; nothing is sent through them.
    for (_COSAPI_COSTYPE cos : {32u, 34u, 213u}) {
        ASSERT_EQ(COSAPI_OK, connect(cos)) << cos;
        EXPECT_EQ(COSAPI_OK, disconnect()) << cos;
    }
}

}  // namespace
