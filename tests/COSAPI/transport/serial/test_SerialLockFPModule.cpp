/*
 * Checks the framing for lock and fingerprint module packages, then the transport that sends them
 * over a fake serial line. A request is framed by wrapCmd. The bytes are EF 01, four address
 * bytes, an identifier, a two-byte L, the content and two closing bytes. unwrapCmd parses a reply
 * back into whichever command-set class it is handed, and it refuses the classes this framing does
 * not carry. Expected packages are built by the emulator's encoder, so both sides are checked
 * against the same layout. The fixture tests run sendCommand against a peer that acknowledges each
 * request, and inject noise, silence or a corrupted check.
 */
#include <gtest/gtest.h>

#include <vector>

#include "COSAPI/transport/BaseAPIEx_SerialLockFPModule.h"
#include "emulator/serial/SerialPeers.h"
#include "tests/COSAPI/transport/serial/LineFixture.h"

namespace {

using serialtest::Bytes;

// Every lock request in this file uses this address, and parsed replies are checked to carry it
// back.
const unsigned char kAddress[4] = {0xFF, 0xFF, 0xFF, 0xFF};

// Copies the first m_inLen bytes of the set's receive buffer, which unwrapCmd fills for module,
// stream and bin sets.
Bytes received(const CmdSet &set) { return Bytes(set.m_inData.get(), set.m_inData.get() + set.m_inLen); }

// A package as the device side encodes it (its own checksum and CRC).
Bytes package(uint8_t identifier, const Bytes &content) {
    bvemu::LockPackage p;
    p.identifier = identifier;
    p.content = content;
    return bvemu::LockPackagePeer::encode(p);
}

// Frames one set into a 64-byte buffer, with len as the capacity in and the written length out. It
// returns an empty vector on failure, so callers read the result code from rc.
Bytes wrap(const CmdSet &set, uint32_t *rc) {
    CmdProtocal_SerialLockFPModule framing;
    unsigned char out[64];
    size_t len = sizeof(out);
    *rc = framing.wrapCmd(nullptr, nullptr, &set, out, &len);
    return *rc == COSAPI_OK ? Bytes(out, out + len) : Bytes();
}

// ---- framing ---------------------------------------------------------------------------

TEST(SerialLockFraming, Requests) {
    uint32_t rc;
    const unsigned char data[] = {0x01, 0x02};
    CmdSet_LockModule command;
    // Traced layout: sync EF 01, address FF FF FF FF, identifier 01 for a command, L = 00 05
    // (command byte, two data bytes and two checksum bytes), then 1D 01 02 and the sum.
    ASSERT_EQ(0u, command.compose_package(CmdSet_LockModule::PACKAGE_TYPE_COMMAND, kAddress, 0x1D, data, 2));
    // L = 5; checksum 01 + 00 + 05 + 1D + 01 + 02 = 0x26.
    EXPECT_EQ((Bytes{0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x05, 0x1D, 0x01, 0x02, 0x00, 0x26}),
              wrap(command, &rc));

    struct TypeCase {
        CmdSet_LockModule::_PackageType type;
        Bytes expected;
    };
    // Data, end and ack packages map to identifiers 02, 08 and 07. Only the ack keeps the command
    // byte 1D at the front of its content; the other two send the data alone.
    const TypeCase types[] = {
        {CmdSet_LockModule::PACKAGE_TYPE_DATA, package(0x02, {0x01, 0x02})},
        {CmdSet_LockModule::PACKAGE_TYPE_END, package(0x08, {0x01, 0x02})},
        {CmdSet_LockModule::PACKAGE_TYPE_ACK, package(0x07, {0x1D, 0x01, 0x02})},
    };
    for (const TypeCase &t : types) {
        CmdSet_LockModule set;
        ASSERT_EQ(0u, set.compose_package(t.type, kAddress, 0x1D, data, 2));
        EXPECT_EQ(t.expected, wrap(set, &rc)) << "type " << t.type;
    }
    // Type values 0 and 5 are outside the known package types, so wrapCmd refuses them before
    // writing anything.
    for (uint32_t bad : {0u, 5u}) {
        CmdSet_LockModule set;
        ASSERT_EQ(0u, set.compose_package(static_cast<CmdSet_LockModule::_PackageType>(bad), kAddress, 0x1D, data, 2));
        wrap(set, &rc);
        EXPECT_EQ(COSAPI_NOT_SUPPORTED, rc) << "type " << bad;
    }

    // A module command goes out with address FF FF 00 00 and identifier 00. Its L of 3 covers the
    // single command byte 01 and two closing bytes, which here are the device-side CRC rather than
    // the sum.
    CmdSet_SModule module;
    ASSERT_EQ(0u, module.compose(0x01, nullptr, 0));
    EXPECT_EQ((Bytes{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x03, 0x01, 0x11, 0x89}), wrap(module, &rc));

    // A bin set holds a finished package up to its content, and wrapCmd only appends the two
    // checksum bytes, giving the same 00 26 as the first case.
    const unsigned char prebuilt[] = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x05, 0x1D, 0x01, 0x02};
    CmdSet_LockModuleBin bin;
    ASSERT_EQ(0u, bin.compose(prebuilt, sizeof(prebuilt)));
    EXPECT_EQ((Bytes{0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x05, 0x1D, 0x01, 0x02, 0x00, 0x26}),
              wrap(bin, &rc));
    // Eight bytes stop short of the nine-byte head (two sync, four address, identifier, two of L),
    // so there is no package to close.
    CmdSet_LockModuleBin shortBin;
    ASSERT_EQ(0u, shortBin.compose(prebuilt, 8));
    wrap(shortBin, &rc);
    EXPECT_EQ(COSAPI_ARGUMENTBAD, rc);

    CmdSet_SModuleBin notCarried;
    ASSERT_EQ(0u, notCarried.compose(prebuilt, sizeof(prebuilt)));
    wrap(notCarried, &rc);
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, rc);
}

// The sync is two bytes, EF 01. checkSyncBytes needs both bytes in order, and a byte-at-a-time
// check is not offered.
TEST(SerialLockFraming, SyncBytes) {
    CmdProtocal_SerialLockFPModule framing;
    size_t n = 0;
    EXPECT_EQ(0u, framing.getSyncByteLen(&n));
    EXPECT_EQ(2u, n);
    const unsigned char good[] = {0xEF, 0x01, 0x01};
    EXPECT_EQ(0u, framing.checkSyncBytes(good, 2));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.checkSyncBytes(good, 1));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.checkSyncBytes(good + 1, 2));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, framing.checkSyncByte(0xEF, 0));
}

// Each case is one reply package, the result code expected from unwrapCmd and, on success, the
// type, command byte and data it should yield.
TEST(SerialLockFraming, PackageReplies) {
    struct Case {
        const char *what;
        Bytes in;
        uint32_t rc;
        CmdSet_LockModule::_PackageType type;
        unsigned char cmd;
        Bytes data;
    };
    // Each faulty input starts from a valid ack. One flips a bit of the last checksum byte, one
    // turns the second sync byte into 02, and one raises the low byte of L to 9 so it runs past
    // the end. The last is cut to ten bytes of a package that encodes to twelve.
    Bytes badSum = package(0x07, {0x00, 0x01});
    badSum.back() ^= 0x01;
    Bytes badSync = package(0x07, {0x00, 0x01});
    badSync[1] = 0x02;
    Bytes longL = package(0x07, {0x00, 0x01});
    longL[8] = 0x09;
    Bytes tenBytes = package(0x07, {0x00});
    tenBytes.resize(10);
    // In an ack the first content byte lands in m_cmd and the rest is data. In a command package
    // the first byte is the command. Data and end packages keep their whole content as data with
    // m_cmd 0.
    const Case cases[] = {
        {"ack", package(0x07, {0x00, 0xAA, 0xBB}), 0, CmdSet_LockModule::PACKAGE_TYPE_ACK, 0x00, {0xAA, 0xBB}},
        {"command", package(0x01, {0x1D, 0x01}), 0, CmdSet_LockModule::PACKAGE_TYPE_COMMAND, 0x1D, {0x01}},
        {"data", package(0x02, {0x01, 0x02}), 0, CmdSet_LockModule::PACKAGE_TYPE_DATA, 0x00, {0x01, 0x02}},
        {"end", package(0x08, {0x03}), 0, CmdSet_LockModule::PACKAGE_TYPE_END, 0x00, {0x03}},
        {"unknown identifier", package(0x03, {0x00, 0x01}), COSAPI_RECEIVE_DATA_INVALID, {}, 0, {}},
        {"bad checksum", badSum, COSAPI_RECEIVE_DATA_INVALID, {}, 0, {}},
        {"not EF 01", badSync, COSAPI_RECEIVE_DATA_INVALID, {}, 0, {}},
        {"L past the end", longL, COSAPI_RECEIVE_DATA_INVALID, {}, 0, {}},
        {"ten bytes", tenBytes, COSAPI_RECEIVE_DATA_INVALID, {}, 0, {}},
    };
    CmdProtocal_SerialLockFPModule framing;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CmdSet_LockModule reply;
        EXPECT_EQ(c.rc, framing.unwrapCmd(nullptr, nullptr, c.in.data(), c.in.size(), &reply));
        // Fields of a refused reply are not defined, so only successful cases are inspected.
        if (c.rc != COSAPI_OK) continue;
        EXPECT_EQ(c.type, reply.m_packageType);
        EXPECT_EQ(c.cmd, reply.m_cmd);
        EXPECT_EQ(c.data, Bytes(reply.m_ownedData.begin(), reply.m_ownedData.end()));
        // The four address bytes of the package are copied into the reply.
        EXPECT_EQ(Bytes(kAddress, kAddress + 4), Bytes(reply.m_address, reply.m_address + 4));
    }
}

TEST(SerialLockFraming, ModuleAndRawReplies) {
    CmdProtocal_SerialLockFPModule framing;
    bvemu::LockPackage moduleReply;
    moduleReply.identifier = 0x00;
    // Address bytes 2 and 3 are zeroed, as in the module request framed above.
    moduleReply.address[2] = moduleReply.address[3] = 0x00;
    moduleReply.content = {0x00, 0xAA, 0xBB};
    const Bytes good = bvemu::LockPackagePeer::encode(moduleReply);

    CmdSet_SModule module;
    // resetInData gives the set a receive buffer. The first content byte becomes m_status and the
    // rest goes to the buffer.
    ASSERT_EQ(0u, module.resetInData());
    EXPECT_EQ(0u, framing.unwrapCmd(nullptr, nullptr, good.data(), good.size(), &module));
    EXPECT_EQ(0x00, module.m_status);
    EXPECT_EQ((Bytes{0xAA, 0xBB}), received(module));
    Bytes badCrc = good;
    badCrc.back() ^= 0x01;
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, framing.unwrapCmd(nullptr, nullptr, badCrc.data(), badCrc.size(), &module));
    // A module reply must end exactly where L says; one extra byte makes it invalid.
    Bytes padded = good;
    padded.push_back(0x00);
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, framing.unwrapCmd(nullptr, nullptr, padded.data(), padded.size(), &module));
    moduleReply.content.clear();  // L = 2: no status byte
    const Bytes empty = bvemu::LockPackagePeer::encode(moduleReply);
    // With L = 2 and a byte after the package, that byte is still not taken as the missing status,
    // and the reply is refused.
    Bytes emptyPadded = empty;
    emptyPadded.push_back(0x00);
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID,
              framing.unwrapCmd(nullptr, nullptr, emptyPadded.data(), emptyPadded.size(), &module));

    const Bytes ack = package(0x07, {0x00, 0x01});
    // A stream set receives the whole package as sent, with its length taken from L, so the
    // trailing 99 is left out. A package one byte short is refused.
    CmdSet_BinStream stream;
    ASSERT_EQ(0u, stream.resetInData());
    Bytes trailing = ack;
    trailing.push_back(0x99);
    EXPECT_EQ(0u, framing.unwrapCmd(nullptr, nullptr, trailing.data(), trailing.size(), &stream));
    EXPECT_EQ(ack, received(stream));
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, framing.unwrapCmd(nullptr, nullptr, ack.data(), ack.size() - 1, &stream));

    // A bin set receives the package without its two checksum bytes. Ten bytes give ARGUMENTBAD
    // here, not the invalid-data code the other sets return.
    CmdSet_LockModuleBin bin;
    ASSERT_EQ(0u, bin.resetInData());
    EXPECT_EQ(0u, framing.unwrapCmd(nullptr, nullptr, ack.data(), ack.size(), &bin));
    EXPECT_EQ(Bytes(ack.begin(), ack.end() - 2), received(bin));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.unwrapCmd(nullptr, nullptr, ack.data(), 10, &bin));
    Bytes badSum = ack;
    badSum.back() ^= 0x01;
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, framing.unwrapCmd(nullptr, nullptr, badSum.data(), badSum.size(), &bin));

    CmdSet_SModuleBin notCarried;
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, framing.unwrapCmd(nullptr, nullptr, ack.data(), ack.size(), &notCarried));
}

// ---- the transport on the fake line --------------------------------------------------------

class SerialLockLine : public serialtest::SerialLineTest {
protected:
    // The base fixture prepares the line first; then the lock peer is attached so host writes
    // reach it.
    void SetUp() override {
        SerialLineTest::SetUp();
        line.setPeer(&lock);
    }
    // Acknowledges every command with confirmation code 00 and the command byte as data.
    bvemu::LockPackagePeer lock{[](const bvemu::LockPackage &request) {
        bvemu::LockPackage ack;
        // Module requests (identifier 00) get an 00 reply, all others an 07 ack. The second
        // content byte echoes the request's first content byte, so a command 1D comes back as 00
        // 1D, and empty content echoes 0.
        ack.identifier = request.identifier == 0x00 ? 0x00 : 0x07;
        std::copy(request.address, request.address + 4, ack.address);
        ack.content = {0x00, request.content.empty() ? uint8_t{0} : request.content[0]};
        return std::vector<bvemu::LockPackage>{ack};
    }};
    BaseAPIEx_SerialLockFPModule transport;
    ProtocalParam_SerialLockFPModule param;
};

// The peer's ack content 00 1D is parsed into m_cmd 00 and data 1D.
TEST_F(SerialLockLine, CommandAndAcknowledge) {
    const unsigned char data[] = {0x01, 0x02};
    CmdSet_LockModule request, reply;
    ASSERT_EQ(0u, request.compose_package(CmdSet_LockModule::PACKAGE_TYPE_COMMAND, kAddress, 0x1D, data, 2));
    EXPECT_EQ(0u, transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply));
    EXPECT_EQ((Bytes{0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x05, 0x1D, 0x01, 0x02, 0x00, 0x26}), written());
    EXPECT_EQ(CmdSet_LockModule::PACKAGE_TYPE_ACK, reply.m_packageType);
    EXPECT_EQ(0x00, reply.m_cmd);
    EXPECT_EQ(Bytes{0x1D}, Bytes(reply.m_ownedData.begin(), reply.m_ownedData.end()));
}

// The module reply content 00 01 gives status 00 and one data byte 01.
TEST_F(SerialLockLine, ModuleCommandOfTheLoader) {
    CmdSet_SModule request, reply;
    ASSERT_EQ(0u, request.compose(0x01, nullptr, 0));
    ASSERT_EQ(0u, reply.resetInData());
    EXPECT_EQ(0u, transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply));
    EXPECT_EQ((Bytes{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x03, 0x01, 0x11, 0x89}), written());
    EXPECT_EQ(0x00, reply.m_status);
    EXPECT_EQ(Bytes{0x01}, received(reply));
}

// Each case sets the peer's faults for one exchange. The stray byte shows that the reader takes
// the first two bytes as the sync without searching further.
TEST_F(SerialLockLine, ReplyFaults) {
    struct Case {
        const char *what;
        Bytes noise;
        size_t silent;
        bool corrupt;
        uint32_t rc;
    };
    const Case cases[] = {
        // No hunting: the first bytes read must be EF 01.
        {"stray first byte", {0x00}, 0, false, COSAPI_RECEIVE_DATA_INVALID},
        {"bad checksum", {}, 0, true, COSAPI_RECEIVE_DATA_INVALID},
        {"silence", {}, 1, false, COSAPI_DEV_TIMEOUT},
    };
    const unsigned char data[] = {0x01};
    CmdSet_LockModule request;
    ASSERT_EQ(0u, request.compose_package(CmdSet_LockModule::PACKAGE_TYPE_COMMAND, kAddress, 0x1D, data, 1));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        lock.faults().noise = c.noise;
        lock.faults().silentReplies = c.silent;
        lock.faults().corruptCheck = c.corrupt;
        CmdSet_LockModule reply;
        EXPECT_EQ(c.rc, transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply));
        // Time is moved on and every byte still pending is read off, so leftovers from one case
        // cannot reach the next.
        clock.advance(10000);
        while (line.pendingBytes() != 0) {
            unsigned char sink[64];
            size_t n = sizeof(sink);
            _deviceContext ctx{};
            ctx.mode = DEVIO_MODE_READ;
            DeviceIo_SendCmd_Ex(handle, &ctx, nullptr, 0, sink, &n);
        }
    }
}

// The package type is refused while framing, so the line sees no write and no read.
TEST_F(SerialLockLine, UnknownPackageTypeWritesNothing) {
    const unsigned char data[] = {0x01};
    CmdSet_LockModule request, reply;
    ASSERT_EQ(0u, request.compose_package(static_cast<CmdSet_LockModule::_PackageType>(5), kAddress, 0x1D, data, 1));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, transport.sendCommand(handle, &context, nullptr, nullptr, &param, &request, &reply));
    EXPECT_TRUE(line.writes().empty());
    EXPECT_EQ(0u, line.readCalls());
}

}  // namespace
