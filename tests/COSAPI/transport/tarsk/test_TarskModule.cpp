/*
 * Checks the Tarsk module framing and transport, in which each command is a 17-byte write control
 * block followed by a module packet, and each reply is read back as one block that carries a
 * packet at offset 0 followed by filler. Framing tests call wrapCmd and unwrapCmd directly with a
 * ProtocalParam_TarskModule to choose write or read, covering size queries, buffer limits, keyed
 * (SM4-CBC) bodies and malformed replies. The fixture connects an emulated mass-storage module
 * that echoes each command's data behind status 00, and the exchange tests read its recorded
 * transfers to see the write-then-read order, the read lengths asked for and the enciphered flag.
 * A last test drives the module-command seam for CRC-error resends and answer lengths.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "COSAPI/transport/BaseAPIEx_TarskModule.h"
#include "COSAPI/transport/COSCommon.h"
#include "emulator/misc/TarskMassStorage.h"
#include "tests/COSAPI/transport/tarsk/TarskFixture.h"

namespace {

using namespace tarsktest;

// Both control blocks are 17 bytes; they differ only in the third byte, 0x01 for the write block
// and 0x02 for the read block.
const Bytes kWriteBlock = concat({{0x10, 0xEF, 0x01}, zeros(14)});
const Bytes kReadBlock = concat({{0x10, 0xEF, 0x02}, zeros(14)});

// A module packet as the device side builds it (its own CRC).
Bytes packet(const Bytes &body, bool enciphered = false) { return bvemu::TarskMassStorage::packet(body, enciphered); }

// ---- building requests --------------------------------------------------------------

Bytes wrap(const CmdSet &set, bool write, const CmdCryptParam *key, uint32_t *rc) {
    // A fresh framing for each call; m_write alone decides whether the write or the read block is
    // produced. On failure wrap returns empty.
    CmdProtocal_TarskModule framing;
    ProtocalParam_TarskModule param;
    param.m_write = write;
    std::vector<unsigned char> out(512);
    size_t len = out.size();
    *rc = framing.wrapCmd(key, &param, &set, out.data(), &len);
    return *rc == COSAPI_OK ? Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len)) : Bytes();
}

TEST(TarskModuleFraming, RequestBlocks) {
    uint32_t rc;
    CmdSet_SModule getInfo;
    ASSERT_EQ(0u, getInfo.compose(0x01, nullptr, 0));
    // The write request is the write block followed by an 11-byte packet: 8 header bytes, the
    // command byte 0x01 and the CRC 0x11 0x89.
    EXPECT_EQ(concat({kWriteBlock, {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x01, 0x11, 0x89}}),
              wrap(getInfo, true, nullptr, &rc));
    // A read request is the read block alone, whatever the set holds.
    EXPECT_EQ(kReadBlock, wrap(getInfo, false, nullptr, &rc));

    const Bytes raw = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x01};
    CmdSet_SModuleBin bin;
    ASSERT_EQ(0u, bin.compose(raw.data(), raw.size()));
    EXPECT_EQ(concat({kWriteBlock, raw, {0x11, 0x89}}), wrap(bin, true, nullptr, &rc));
    CmdSet_SModuleBin emptyReply;
    // Even a set with nothing composed yields just the read block.
    EXPECT_EQ(kReadBlock, wrap(emptyReply, false, nullptr, &rc));
    EXPECT_EQ(COSAPI_OK, rc);
}

TEST(TarskModuleFraming, KeyedCommandCarriesTheFlagAndAnEncipheredBody) {
    KeyedRecord keyed;
    const Bytes data = {0x10, 0x20, 0x30};
    CmdSet_SModule command;
    ASSERT_EQ(0u, command.compose(0x55, data.data(), data.size()));
    uint32_t rc;
    const Bytes request = wrap(command, true, &keyed.param, &rc);
    ASSERT_EQ(COSAPI_OK, rc);
    // 17 control bytes, 8 header bytes, a 16-byte cipher body for the 4 plain bytes, and 2 CRC
    // bytes.
    ASSERT_EQ(17u + 8 + 16 + 2, request.size());
    EXPECT_EQ(kWriteBlock, Bytes(request.begin(), request.begin() + 17));
    // The packet starts at offset 17; its flag byte is at offset 5 of it.
    EXPECT_EQ(0x01, request[17 + 5]);
    // The body lies between the header's end at offset 25 and the two CRC bytes.
    const Bytes body(request.begin() + 25, request.end() - 2);
    EXPECT_EQ(concat({{0x55}, data}), sm4Decrypt(body));
}

TEST(TarskModuleFraming, RefusedRequests) {
    CmdProtocal_TarskModule framing;
    ProtocalParam_TarskModule param;
    param.m_write = true;
    unsigned char out[64];
    size_t len = sizeof(out);

    CmdSet_SModule module;
    ASSERT_EQ(0u, module.compose(0x01, nullptr, 0));
    // Without a protocol record the direction is unknown, so the request is refused.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, nullptr, &module, out, &len));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, &param, nullptr, out, &len));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, &param, &module, out, nullptr));
    CmdSet_SModule hollow;
    hollow.m_dataLen = 3;
    // A data length of 3 with no data behind it is refused rather than read.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, &param, &hollow, out, &len));

    const Bytes eight = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
    CmdSet_SModuleBin shortPacket;
    ASSERT_EQ(0u, shortPacket.compose(eight.data(), eight.size()));
    // Eight bytes is one short of the 9-byte minimum for a raw packet.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.wrapCmd(nullptr, &param, &shortPacket, out, &len));

    CmdSet_BinStream stream;
    // Byte streams have no Tarsk form.
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, framing.wrapCmd(nullptr, &param, &stream, out, &len));

    // Size query and a short buffer (length left alone).
    len = 0;
    // A null output buffer makes the call a size query: 17 + 8 + 1 command byte + 2 CRC gives 28.
    ASSERT_EQ(COSAPI_OK, framing.wrapCmd(nullptr, &param, &module, nullptr, &len));
    EXPECT_EQ(28u, len);
    len = 27;
    // One byte short fails, and the caller's length is left at 27 rather than raised to 28.
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, framing.wrapCmd(nullptr, &param, &module, out, &len));
    EXPECT_EQ(27u, len);
}

// ---- reading replies -------------------------------------------------------------------

struct ReplyCase {
    const char *name;
    Bytes in;
    bool keyed;
    uint32_t rc;
    // The status byte is the first byte of the packet body and is kept apart from the data.
    unsigned char status;
    Bytes data;
};

TEST(TarskModuleFraming, ModuleReplies) {
    const Bytes good = packet({0x00, 0xAA, 0xBB});
    // The filler pads the block out to the 1000 bytes a default read asks for.
    const Bytes filler(1000 - good.size(), 0x5A);
    const Bytes cipher = sm4Encrypt({0x00, 0x42});
    Bytes badCrc = good;
    badCrc.back() ^= 0x01;
    // Declares 40 body bytes; 20 were read.
    Bytes past = packet(counting(40));
    past.resize(30);
    // The CRC would lie in the filler: the declared length runs past the bytes read.
    Bytes crcBeyond = packet(counting(40));
    // The full packet would be 8 + 40 + 2 = 50 bytes; at 49 the body is complete but the CRC's
    // second byte is missing.
    crcBeyond.resize(8 + 40 + 1);

    // With a key the reply must be enciphered, and an enciphered reply needs a key. A 10-byte
    // packet has no status byte and is refused.
    const ReplyCase cases[] = {
        {"packet then filler", concat({good, filler}), false, COSAPI_OK, 0x00, {0xAA, 0xBB}},
        {"packet alone", good, false, COSAPI_OK, 0x00, {0xAA, 0xBB}},
        {"status only", packet({0xE7}), false, COSAPI_OK, 0xE7, {}},
        {"ten bytes", packet({}), false, COSAPI_RECEIVE_DATA_INVALID, 0, {}},
        {"declared length past the bytes read", past, false, COSAPI_RECEIVE_DATA_INVALID, 0, {}},
        {"CRC past the bytes read", crcBeyond, false, COSAPI_RECEIVE_DATA_INVALID, 0, {}},
        {"bad CRC", concat({badCrc, filler}), false, COSAPI_RECEIVE_DATA_INVALID, 0, {}},
        {"enciphered reply, keyed", concat({packet(cipher, true), filler}), true, COSAPI_OK, 0x00, {0x42}},
        {"enciphered reply, no key", concat({packet(cipher, true), filler}), false, COSAPI_ARGUMENTBAD, 0, {}},
        {"plain reply to a keyed request", concat({good, filler}), true, COSAPI_RECEIVE_DATA_INVALID, 0, {}},
    };
    KeyedRecord keyed;
    for (const ReplyCase &c : cases) {
        CmdProtocal_TarskModule framing;
        CmdSet_SModule reply;
        reply.resetInData();
        // Presetting the status to 0x77 shows whether unwrapCmd actually wrote the status byte.
        reply.m_status = 0x77;
        const uint32_t rc =
            framing.unwrapCmd(c.keyed ? &keyed.param : nullptr, nullptr, c.in.data(), c.in.size(), &reply);
        EXPECT_EQ(c.rc, rc) << c.name;
        // Status and data are only compared when both the expected and actual results are success.
        if (rc != COSAPI_OK || c.rc != COSAPI_OK) continue;
        EXPECT_EQ(c.status, reply.m_status) << c.name;
        EXPECT_EQ(c.data, received(reply)) << c.name;
    }
}

TEST(TarskModuleFraming, RawPacketRepliesLoseTheirCrcAndTheFiller) {
    CmdProtocal_TarskModule framing;
    const Bytes good = packet({0x00, 0x01, 0x02, 0x03});
    const Bytes block = concat({good, Bytes(1000 - good.size(), 0x00)});
    CmdSet_SModuleBin reply;
    reply.resetInData();
    ASSERT_EQ(COSAPI_OK, framing.unwrapCmd(nullptr, nullptr, block.data(), block.size(), &reply));
    // For raw sets the reply is the packet up to its CRC, with the filler dropped.
    EXPECT_EQ(Bytes(good.begin(), good.end() - 2), received(reply));

    Bytes past = packet(counting(30));
    past.resize(20);
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, framing.unwrapCmd(nullptr, nullptr, past.data(), past.size(), &reply));
    Bytes badCrc = block;
    // The CRC's last byte lies at good.size() - 1 inside the block; flipping it fails the check.
    badCrc[good.size() - 1] ^= 0x80;
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, framing.unwrapCmd(nullptr, nullptr, badCrc.data(), badCrc.size(), &reply));
    // Ten bytes, a header and CRC with no body, are refused.
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, framing.unwrapCmd(nullptr, nullptr, good.data(), 10, &reply));
}

TEST(TarskModuleFraming, ReceiveBufferRulesAndArguments) {
    CmdProtocal_TarskModule framing;
    const Bytes in = packet({0x00, 0x01, 0x02, 0x03});

    CmdSet_SModule unbuffered;  // no receive buffer: the length alone
    ASSERT_EQ(COSAPI_OK, framing.unwrapCmd(nullptr, nullptr, in.data(), in.size(), &unbuffered));
    // The 4-byte body loses its status byte, leaving 3 data bytes.
    EXPECT_EQ(3u, unbuffered.m_inLen);

    CmdSet_SModule small;
    small.resetInData();
    // m_inLen acts as the buffer's capacity. Two bytes cannot hold 3 data bytes, so the call fails
    // and the length is left at 2.
    small.m_inLen = 2;
    EXPECT_EQ(COSAPI_BUFFER_TOO_SMALL, framing.unwrapCmd(nullptr, nullptr, in.data(), in.size(), &small));
    EXPECT_EQ(2u, small.m_inLen);

    // A null input and a null set are argument errors, and a byte-stream set is not supported here
    // either.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.unwrapCmd(nullptr, nullptr, nullptr, 20, &small));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, framing.unwrapCmd(nullptr, nullptr, in.data(), in.size(), nullptr));
    CmdSet_BinStream stream;
    EXPECT_EQ(COSAPI_CMDSET_NOT_SUPPORT, framing.unwrapCmd(nullptr, nullptr, in.data(), in.size(), &stream));
}

// ---- exchanges with the emulated module -------------------------------------------------

class TarskModule : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(DEVIO_OK, bvemu::registerTarskDeviceType());
        bvemu::attachTarsk(kName, &module);
        link = std::make_unique<Attached>(bvemu::kTarskDeviceType, kName, [] { bvemu::detachTarsk(kName); });
        handle = link->handle();
        ASSERT_NE(nullptr, handle);
    }

    uint32_t send(const CmdSet &request, CmdSet &reply, const CmdCryptParam *key = nullptr,
                  ProtocalParam_TarskModule *param = nullptr) {
        return transport.sendCommand(handle, &context, key, nullptr, param, &request, &reply);
    }

    static constexpr const char *kName = "tarsk-0";
    // Echoes a command's data behind status 00.
    bvemu::TarskMassStorage module{[](const Bytes &payload) {
        // payload[0] is the command byte, so only the bytes after it are echoed.
        return concat({{0x00}, Bytes(payload.begin() + 1, payload.end())});
    }};
    std::unique_ptr<Attached> link;
    DeviceIoHandle *handle = nullptr;
    _cosDeviceContext context = contextWithMode(0);
    BaseAPIEx_TarskModule transport;
};

TEST_F(TarskModule, ZeroedRecordWritesThenReadsAThousandBytes) {
    const Bytes data = {0x01, 0x02};
    CmdSet_SModule request;
    ASSERT_EQ(0u, request.compose(0x33, data.data(), data.size()));
    CmdSet_SModule reply;
    reply.resetInData();
    ProtocalParam_TarskModule zeroed;
    zeroed.m_write = true;  // the transport decides the direction itself
    ASSERT_EQ(COSAPI_OK, send(request, reply, nullptr, &zeroed));
    EXPECT_EQ(0x00, reply.m_status);
    EXPECT_EQ(data, received(reply));

    const auto transfers = module.transfers();
    ASSERT_EQ(2u, transfers.size());
    // One exchange is a write transfer followed by a read transfer.
    EXPECT_EQ(DEVIO_MODE_WRITE, transfers[0].mode);
    EXPECT_EQ(kWriteBlock, Bytes(transfers[0].written.begin(), transfers[0].written.begin() + 17));
    EXPECT_EQ(DEVIO_MODE_READ, transfers[1].mode);
    EXPECT_EQ(kReadBlock, transfers[1].written);
    // With no read length in the record, the read asks for 1000 bytes and the module answers all
    // of them.
    EXPECT_EQ(1000u, transfers[1].asked);
    EXPECT_EQ(1000u, transfers[1].answered);
    ASSERT_EQ(1u, module.commands().size());
    EXPECT_EQ(concat({{0x33}, data}), module.commands()[0].payload);
}

TEST_F(TarskModule, ReadLengthOfTheRecordAndNoRecord) {
    CmdSet_SModule request;
    ASSERT_EQ(0u, request.compose(0x01, nullptr, 0));
    CmdSet_SModule reply;
    reply.resetInData();
    ProtocalParam_TarskModule sized;
    sized.m_hasReadLength = true;
    sized.m_readLength = 64;
    // Every send makes a write and a read, so transfers 1 and 3 are the reads: 64 as the record
    // asks, then 1000 with no record.
    ASSERT_EQ(COSAPI_OK, send(request, reply, nullptr, &sized));
    ASSERT_EQ(COSAPI_OK, send(request, reply, nullptr, nullptr));
    const auto transfers = module.transfers();
    ASSERT_EQ(4u, transfers.size());
    EXPECT_EQ(64u, transfers[1].asked);
    EXPECT_EQ(1000u, transfers[3].asked);
    EXPECT_EQ(kWriteBlock, Bytes(transfers[2].written.begin(), transfers[2].written.begin() + 17));
}

TEST_F(TarskModule, KeyedExchange) {
    KeyedRecord keyed;
    module.setKey(kKey, kIv);
    const Bytes data = {0xC0, 0xFF, 0xEE};
    CmdSet_SModule request;
    ASSERT_EQ(0u, request.compose(0x60, data.data(), data.size()));
    CmdSet_SModule reply;
    reply.resetInData();
    ASSERT_EQ(COSAPI_OK, send(request, reply, &keyed.param));
    EXPECT_EQ(data, received(reply));
    ASSERT_EQ(1u, module.commands().size());
    EXPECT_TRUE(module.commands()[0].enciphered);
    // The enciphered flag sits at offset 5 of the packet, which begins after the 17-byte write
    // block.
    EXPECT_EQ(0x01, module.transfers()[0].written[17 + 5]);

    // A keyed request takes no plain reply.
    module.faults().plainReplies = true;
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, send(request, reply, &keyed.param));
}

TEST_F(TarskModule, DeclaredLengthPastTheBytesRead) {
    CmdSet_SModule request;
    ASSERT_EQ(0u, request.compose(0x01, nullptr, 0));
    CmdSet_SModule reply;
    reply.resetInData();
    Bytes cut = packet(counting(200));
    cut.resize(100);
    module.setRawReply(cut);
    // A reply cut to 100 of its 210 bytes gives the transport's error code, unconverted.
    EXPECT_EQ(0x8000000Fu, send(request, reply));

    // The device returns fewer bytes than the packet needs.
    const Bytes data = counting(100);
    CmdSet_SModule big;
    ASSERT_EQ(0u, big.compose(0x01, data.data(), data.size()));
    // The echo reply is 8 + 101 + 2 = 111 bytes, but the module returns only 50, so the same code
    // results.
    module.faults().blockSize = 50;
    EXPECT_EQ(0x8000000Fu, send(big, reply));
}

TEST_F(TarskModule, RawPacketExchange) {
    // The header declares two body bytes, 07 08; the module takes both as its payload, and the
    // echo answers status 00 followed by 08.
    const Bytes raw = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02, 0x07, 0x08};
    CmdSet_SModuleBin request;
    ASSERT_EQ(0u, request.compose(raw.data(), raw.size()));
    CmdSet_SModuleBin reply;
    reply.resetInData();
    // No protocol record is given, so the transport builds the write and read direction itself.
    ASSERT_EQ(COSAPI_OK, transport.sendCommand(handle, &context, nullptr, nullptr, nullptr, &request, &reply));
    ASSERT_EQ(1u, module.commands().size());
    EXPECT_EQ((Bytes{0x07, 0x08}), module.commands()[0].payload);
    const Bytes expected = packet({0x00, 0x08});
    EXPECT_EQ(Bytes(expected.begin(), expected.end() - 2), received(reply));
}

TEST_F(TarskModule, DeviceFailuresComeConverted) {
    CmdSet_SModule request;
    ASSERT_EQ(0u, request.compose(0x01, nullptr, 0));
    CmdSet_SModule reply;
    reply.resetInData();

    module.faults().failNext = DEVIO_TIMEOUT;
    EXPECT_EQ(COSCommon_DeviceIoRetConvert(DEVIO_TIMEOUT), send(request, reply));
    EXPECT_EQ(1u, module.transfers().size());  // a failed write is not followed by a read

    // sendOutput performs the write alone; the following sendInput performs only the read, which
    // is the transfer that fails.
    ASSERT_EQ(COSAPI_OK, transport.sendOutput(handle, &context, nullptr, nullptr, nullptr, &request));
    module.faults().failNext = DEVIO_COMMUNICATE_FAIL;
    EXPECT_EQ(COSCommon_DeviceIoRetConvert(DEVIO_COMMUNICATE_FAIL),
              transport.sendInput(handle, &context, nullptr, nullptr, nullptr, &reply));

    // Null sets are refused in both directions.
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.sendOutput(handle, &context, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(COSAPI_ARGUMENTBAD, transport.sendInput(handle, &context, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(TarskModule, NullContextReadsAsZeroed) {
    CmdSet_SModule request;
    ASSERT_EQ(0u, request.compose(0x01, nullptr, 0));
    CmdSet_SModule reply;
    reply.resetInData();
    ASSERT_EQ(COSAPI_OK, transport.sendCommand(handle, nullptr, nullptr, nullptr, nullptr, &request, &reply));
    // Even with a null context, the second transfer runs in read mode, so the transport sets the
    // direction itself.
    EXPECT_EQ(DEVIO_MODE_READ, module.transfers()[1].mode);
}

}  // namespace

namespace {

// The Tarsk binding of the module-command seam: the call's answer length is
// what the read asks for; the resends on the module's CRC-error status are
// the seam's.
TEST(TarskModuleSeam, AnswerLengthAndCrcResends) {
    ASSERT_EQ(DEVIO_OK, bvemu::registerTarskDeviceType());
    int answers = 0;
    // The first two answers are the 0xFF CRC-error status, so the third attempt succeeds and
    // answers counts 3.
    int crcErrors = 2;
    bvemu::TarskMassStorage module{[&](const Bytes &payload) {
        ++answers;
        if (crcErrors > 0) {
            --crcErrors;
            return Bytes{0xFF};
        }
        return concat({{0x00}, Bytes(payload.begin() + 1, payload.end())});
    }};
    constexpr const char *kName = "tarsk-seam";
    bvemu::attachTarsk(kName, &module);
    Attached link(bvemu::kTarskDeviceType, kName, [] { bvemu::detachTarsk(kName); });
    ASSERT_NE(nullptr, link.handle());
    BaseAPIEx_TarskModule transport;
    // Calls go through the ModuleExchange base reference, so the seam's own resend logic is what
    // runs.
    ModuleExchange &seam = transport;
    _cosDeviceContext context = contextWithMode(0);

    ModuleCall poll = ModuleCall::within(2000);
    poll.crcResends = 10;
    CmdSet_SModule reply;
    const unsigned char data[] = {0x07};
    ASSERT_EQ(0u, seam.moduleCommand(link.handle(), &context, poll, 0xF1, data, sizeof data, &reply));
    EXPECT_EQ(3, answers);
    EXPECT_EQ((Bytes{0x07}), received(reply));

    crcErrors = 100;
    answers = 0;
    // With every answer a CRC error, the first try plus 10 resends make 11 answers, then
    // COSAPI_COMMAND_CRC_ERROR.
    EXPECT_EQ(COSAPI_COMMAND_CRC_ERROR, seam.moduleCommand(link.handle(), &context, poll, 0xF1));
    EXPECT_EQ(11, answers);

    crcErrors = 0;
    ModuleCall chunk = ModuleCall::asIs();
    chunk.answerLength = 3500;
    ASSERT_EQ(0u, seam.moduleCommand(link.handle(), &context, chunk, 0x47, data, sizeof data, &reply));
    ASSERT_EQ(0u, seam.moduleCommand(link.handle(), &context, ModuleCall::asIs(), 0x46));
    const auto transfers = module.transfers();
    ASSERT_GE(transfers.size(), 4u);
    // The last two exchanges make four transfers: the chunk call's read is third from the end and
    // asks 3500, and the asIs call's read is last and asks the default 1000.
    EXPECT_EQ(3500u, transfers[transfers.size() - 3].asked);
    EXPECT_EQ(1000u, transfers.back().asked);
}

}  // namespace
