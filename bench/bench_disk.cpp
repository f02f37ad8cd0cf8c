// Disk framing against a straightforward reference of the same work: the
// secure disk's 512-byte block (built with a table-driven CRC-16 and put
// behind its command block; a reply checked and its data copied out), the
// CommMassEx reply (tag and length checked, the data copied out) and the
// customer disk's reply (header, status and checksum checked, the data copied
// out), each unwrapped into a reply set.
#include <cstring>
#include <vector>

#include "COSAPI/transport/BaseAPIEx_SafeDisk.h"
#include "COSAPI/transport/CmdProtocal_6802Corvane.h"
#include "COSAPI/transport/CmdProtocal_CommMassEx.h"
#include "COSAPI/transport/CmdProtocal_SafeDisk.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "bench/RatioReporter.h"
#include "bench/ReferenceFraming.h"

namespace {

using Bytes = std::vector<unsigned char>;

using bvbench::be16;
using bvbench::putBe16;
using bvbench::referenceCrc;

// Times the library's framing of command 0x42 with 496 data bytes; set is composed once before the
// loop, and wrapCmd writes into the 1024-byte out, taking its room through len.
void safeDiskWrapOurs(benchmark::State &state) {
    CmdProtocal_SafeDisk framing;
    const Bytes body(496, 0x5A);
    CmdSet_Quorin set;
    set.compose(0x42, body.data(), body.size());
    ProtocalParam_SafeDisk param{0, 0, 0, BaseAPIEx_SafeDisk::m_thirdPartyWrite, 16, 1};
    Bytes out(1024);
    for (auto _ : state) {
        // len restarts from 1024 on each pass, so a length written back by one call never narrows
        // the room given to the next.
        size_t len = out.size();
        if (framing.wrapCmd(nullptr, param, &set, out.data(), &len) != COSAPI_OK) state.SkipWithError("failed");
        benchmark::DoNotOptimize(out.data());
    }
}

// The 512-byte block of command 0x42 behind an empty command block.
void safeDiskWrapRaw(benchmark::State &state) {
    // 496 bytes fill the block exactly: 10 header bytes, 496 data and 2 CRC bytes end at 508,
    // where the 4-byte trailer takes bytes 508 to 511.
    const Bytes body(496, 0x5A);
    Bytes out(1024);
    for (auto _ : state) {
        unsigned char *block = out.data() + 1;
        out[0] = 0;
        // Clearing all 512 bytes each pass keeps the bytes no field writes, such as block[4],
        // block[6] and block[7], at zero.
        std::memset(block, 0, 512);
        putBe16(block, body.size() + 10);
        block[2] = 0x55;
        block[3] = 0xAA;
        block[5] = 0x42;
        putBe16(block + 8, body.size());
        std::memcpy(block + 10, body.data(), body.size());
        // The CRC covers block[2] through the last data byte, 8 + 496 = 504 bytes, and lands
        // big-endian in bytes 506 and 507.
        putBe16(block + 10 + body.size(), referenceCrc(block + 2, 8 + body.size()));
        const unsigned char trailer[4] = {0xF6, 0x28, 0x55, 0xAA};
        std::memcpy(block + 508, trailer, 4);
        benchmark::DoNotOptimize(out.data());
    }
}

// A reply block of n data bytes with its CRC-16.
Bytes safeDiskReply(size_t n) {
    // The length goes in bytes 6 and 7, data from byte 8 and the CRC right after it. n must be at
    // most 502 for all of this to fit in 512 bytes; for n = 496 the CRC takes bytes 504 and 505.
    Bytes reply(512, 0);
    reply[6] = static_cast<unsigned char>(n >> 8);
    reply[7] = static_cast<unsigned char>(n);
    for (size_t i = 0; i < n; ++i) reply[8 + i] = static_cast<unsigned char>(i);
    // The CRC comes from the library's crc16_calc, so the raw side's referenceCrc check passes
    // only while both give the same value.
    const uint16_t crc = CmdProtocal_WBFKey::crc16_calc(reply.data(), 8 + n);
    reply[8 + n] = static_cast<unsigned char>(crc >> 8);
    reply[9 + n] = static_cast<unsigned char>(crc);
    return reply;
}

void safeDiskUnwrapOurs(benchmark::State &state) {
    CmdProtocal_SafeDisk framing;
    const Bytes reply = safeDiskReply(496);
    ProtocalParam_SafeDisk param{0, 0, 0, nullptr, 0, 0};
    CmdSet_Quorin set;
    set.resetInData();
    for (auto _ : state) {
        // m_inLen goes back to the full transport buffer size on each pass, so every call is
        // offered the same room.
        set.m_inLen = COSAPI_TRANSPORT_BUFFER_SIZE;
        if (framing.unwrapCmd(nullptr, param, reply.data(), reply.size(), &set) != COSAPI_OK)
            state.SkipWithError("failed");
        benchmark::DoNotOptimize(set.m_inData.get());
    }
}

void safeDiskUnwrapRaw(benchmark::State &state) {
    const Bytes reply = safeDiskReply(496);
    Bytes data;
    for (auto _ : state) {
        const size_t n = be16(reply.data() + 6);
        // A length whose data and CRC would run past the block is refused (496 + 10 = 506 fits in
        // 512). The CRC over the 504 bytes before it must then match bytes 504 and 505.
        if (n + 10 > reply.size() || referenceCrc(reply.data(), 8 + n) != be16(reply.data() + 8 + n))
            state.SkipWithError("failed");
        // From the second pass on, data already has room, so the copy itself is what is timed.
        data.assign(reply.begin() + 8, reply.begin() + 8 + static_cast<std::ptrdiff_t>(n));
        benchmark::DoNotOptimize(data.data());
    }
}

Bytes commMassExReply() {
    // Tag BRVL C0, then the big-endian length 0x1000 = 4096, then 4096 bytes of 0x33: 4103 bytes
    // in all.
    Bytes reply = {'B', 'R', 'V', 'L', 0xC0, 0x10, 0x00};
    reply.resize(7 + 4096, 0x33);
    return reply;
}

void commMassExUnwrapOurs(benchmark::State &state) {
    CmdProtocal_CommMassEx framing;
    const ProtocalParam_CommMassEx param = ProtocalParam_CommMassEx::standard();
    const Bytes reply = commMassExReply();
    CmdSet_BinStream set;
    set.resetInData();
    for (auto _ : state) {
        set.m_inLen = COSAPI_TRANSPORT_BUFFER_SIZE;
        if (framing.unwrapCmd(nullptr, param, reply.data(), reply.size(), &set) != COSAPI_OK)
            state.SkipWithError("failed");
        benchmark::DoNotOptimize(set.m_inData.get());
    }
}

void commMassExUnwrapRaw(benchmark::State &state) {
    const Bytes reply = commMassExReply();
    const unsigned char tag[5] = {'B', 'R', 'V', 'L', 0xC0};
    Bytes data;
    for (auto _ : state) {
        const size_t n = be16(reply.data() + 5);
        // The tag must match, and 4096 + 7 = 4103 must fit in the reply; the data starts at byte
        // 7.
        if (std::memcmp(reply.data(), tag, 5) != 0 || n + 7 > reply.size()) state.SkipWithError("failed");
        data.assign(reply.begin() + 7, reply.begin() + 7 + static_cast<std::ptrdiff_t>(n));
        benchmark::DoNotOptimize(data.data());
    }
}

Bytes customerReply() {
    // Tag EFAS, command 7 in bytes 4-5, status 0 in bytes 6-7, length 0x1000 = 4096 in bytes 8-9,
    // and the checksum in bytes 10-11, which stays zero until set below; 4108 bytes in all.
    Bytes reply = {'E', 'F', 'A', 'S', 0x00, 0x07, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00};
    reply.resize(12 + 4096, 0x44);
    // calc_checksum runs while bytes 10 and 11 are still zero, and its result is stored there
    // big-endian.
    const uint16_t sum = CmdProtocal_6802Corvane::calc_checksum(reply, true);
    reply[10] = static_cast<unsigned char>(sum >> 8);
    reply[11] = static_cast<unsigned char>(sum);
    return reply;
}

void customerUnwrapOurs(benchmark::State &state) {
    const Bytes reply = customerReply();
    ProtocalParam_6802Corvane param;
    param.commandId = 7;
    CmdSet_BinStream set;
    set.resetInData();
    for (auto _ : state) {
        set.m_inLen = COSAPI_TRANSPORT_BUFFER_SIZE;
        if (CmdProtocal_6802Corvane::unwrapCmd_BinStream(param, reply.data(), reply.size(), set) != COSAPI_OK)
            state.SkipWithError("failed");
        benchmark::DoNotOptimize(set.m_inData.get());
    }
}

void customerUnwrapRaw(benchmark::State &state) {
    const Bytes reply = customerReply();
    const unsigned char tag[4] = {'E', 'F', 'A', 'S'};
    Bytes data;
    for (auto _ : state) {
        const size_t n = be16(reply.data() + 8);
        // Refuses a wrong tag, a command other than 7, a nonzero status, or a length that runs
        // past the reply (4096 + 12 = 4108 fits).
        if (std::memcmp(reply.data(), tag, 4) != 0 || be16(reply.data() + 4) != 7 || be16(reply.data() + 6) != 0 ||
            n + 12 > reply.size())
            state.SkipWithError("failed");
        // Sums each header and data byte except the checksum's own two. The 4106 bytes of at most
        // 255 each total at most 1,047,030, so the 32-bit sum cannot overflow.
        uint32_t sum = 0;
        for (size_t i = 0; i < 12 + n; ++i) {
            if (i != 10 && i != 11) sum += reply[i];
        }
        // The low 16 bits of the complemented sum must equal bytes 10 and 11, so this passes only
        // while calc_checksum computes the same.
        if (static_cast<uint16_t>(~sum) != be16(reply.data() + 10)) state.SkipWithError("failed");
        data.assign(reply.begin() + 12, reply.begin() + 12 + static_cast<std::ptrdiff_t>(n));
        benchmark::DoNotOptimize(data.data());
    }
}

}  // namespace

BENCHMARK(safeDiskWrapOurs)->Name("SafeDisk_wrap_496/ours");
BENCHMARK(safeDiskWrapRaw)->Name("SafeDisk_wrap_496/raw");
BENCHMARK(safeDiskUnwrapOurs)->Name("SafeDisk_unwrap_496/ours");
BENCHMARK(safeDiskUnwrapRaw)->Name("SafeDisk_unwrap_496/raw");
BENCHMARK(commMassExUnwrapOurs)->Name("CommMassEx_unwrap_4096/ours");
BENCHMARK(commMassExUnwrapRaw)->Name("CommMassEx_unwrap_4096/raw");
BENCHMARK(customerUnwrapOurs)->Name("Customer_unwrap_4096/ours");
BENCHMARK(customerUnwrapRaw)->Name("Customer_unwrap_4096/raw");

BV_BENCHMARK_MAIN()
