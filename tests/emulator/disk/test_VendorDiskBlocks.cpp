// The emulated vendor-command disk takes its command blocks whole: each block
// it knows is taken as the host builds it and refused with any byte outside
// its operation, marker and parameters changed.
#include <gtest/gtest.h>

#include <cstring>

#include "emulator/disk/DiskDeviceMath.h"
#include "emulator/disk/VendorDisk.h"

namespace {

using bvemu::disk::Bytes;

// Size of one sector in bytes.
constexpr size_t kSector = 512;

// Pads the given leading bytes with zeros to a 16-byte command block.
Bytes cdb(std::initializer_list<unsigned char> bytes) {
    Bytes b(bytes);
    b.resize(16, 0);
    return b;
}

// Pads to one sector and puts F6 28 55 AA in its last four bytes; any payload bytes from 508 on
// are overwritten.
Bytes trailerSector(Bytes payload) {
    payload.resize(kSector, 0);
    payload[508] = 0xF6;
    payload[509] = 0x28;
    payload[510] = 0x55;
    payload[511] = 0xAA;
    return payload;
}

// The out buffer is the block's length byte, the block, then any data sectors. Only a read gets an
// in-buffer, four sectors long. The disk's return code is passed back unchanged.
uint32_t exchange(bvemu::disk::VendorDisk &disk, const Bytes &block, const Bytes &data, bool write) {
    Bytes out = {static_cast<unsigned char>(block.size())};
    out.insert(out.end(), block.begin(), block.end());
    out.insert(out.end(), data.begin(), data.end());
    _deviceContext control;
    std::memset(&control, 0, sizeof(control));
    control.mode = write ? DEVIO_MODE_WRITE : DEVIO_MODE_READ;
    Bytes in(4 * kSector);
    size_t inLength = in.size();
    return disk.handle(&control, out.data(), out.size(), write ? nullptr : in.data(), write ? nullptr : &inLength);
}

TEST(VendorDiskBlocks, EveryByteOutsideTheParametersIsChecked) {
    Bytes framed(kSector, 0);  // a framed 0x7F: L, 55 AA 00 7F 00 00 00 00, CRC, trailer
    {
        // A framed 0x7F: 55 AA 00 7F and four zeros. The CRC is added big-endian, making 10 bytes,
        // and that length is stored as 00 0A in front.
        Bytes body = {0x55, 0xAA, 0x00, 0x7F, 0x00, 0x00, 0x00, 0x00};
        const unsigned crc = bvemu::disk::crc16Kermit(body.data(), body.size());
        body.push_back(static_cast<unsigned char>(crc >> 8));
        body.push_back(static_cast<unsigned char>(crc));
        framed[0] = 0x00;
        framed[1] = 0x0A;
        std::copy(body.begin(), body.end(), framed.begin() + 2);
        // Keeps the first 508 bytes so the trailer takes the sector's last four.
        framed = trailerSector(Bytes(framed.begin(), framed.begin() + 508));
    }
    Bytes connect(kSector, 0);
    // A sector that starts AA 55 and is zero after that.
    connect[0] = 0xAA;
    connect[1] = 0x55;
    const struct {
        const char *what;
        Bytes block;
        Bytes data;
        bool write;
        size_t params[8];  // bytes that may vary (0: none)
    } cases[] = {
        {"framed command", cdb({0x3B, 0x02, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F}), framed, true, {}},
        {"framed answer", cdb({0x3C, 0x01, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F}), {}, false, {}},
        {"third-party switch", cdb({0x3B, 0x03, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F}), connect, true, {}},
        {"serial", cdb({0x3C, 0x03, 0x00}), {}, false, {}},
        {"identity", cdb({0x3C, 0x05, 0x01}), {}, false, {}},
        {"Vesk identity", cdb({0x3C, 0x05, 0x01, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x4F}), {}, false, {}},
        {"challenge", cdb({0x3C, 0x06, 0x01}), {}, false, {}},
        {"ISO read", cdb({0x3C, 0x02, 0x00, 0, 0, 0, 0, 0x01}), {}, false, {3, 4, 5, 6, 7, 8, 9, 10}},
        {"user-area read", cdb({0x3C, 0x02, 0x05, 0, 0, 0, 0, 0x01}), {}, false, {3, 4, 5, 6, 7, 8, 9, 10}},
        {"LUN table", cdb({0x3C, 0x04, 0x02}), {}, false, {}},
        {"lock state", cdb({0x3C, 0x04, 0x05, 0, 0, 0, 0x02, 0, 0x01, 0, 0, 0, 0, 0, 0x4F}), {}, false, {}},
        {"serial write", cdb({0x3B, 0x04, 0x00}), trailerSector({0x01, 'S'}), true, {}},
        {"activation", cdb({0x3B, 0x06, 0x00}), Bytes(kSector, 0x11), true, {}},
        {"user-area write", cdb({0x3B, 0x05, 0x05, 0x09, 0, 0, 0, 0x01}), Bytes(kSector, 0x22), true, {3, 4, 5, 6, 7, 8, 9, 10}},
    };
    // Each case gets a fresh disk, and its block must first be accepted as built. Then every block
    // byte from 1 to 15 that is not a parameter is XORed with 0x40 in turn and must be refused.
    // The XOR changes any value, zero included, so each try differs in exactly one byte from the
    // accepted block.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bvemu::disk::VendorDisk disk;
        EXPECT_EQ(DEVIO_OK, exchange(disk, c.block, c.data, c.write));
        for (size_t at = 1; at < 16; ++at) {
            bool param = false;
            // Slot values of 0 fill unused places in params; byte 0 is never tried, so 0 can stand
            // for none.
            for (size_t p : c.params) param = param || (p != 0 && p == at);
            if (param) continue;
            Bytes spoilt = c.block;
            spoilt[at] ^= 0x40;
            EXPECT_EQ(DEVIO_COMMAND_INVALID, exchange(disk, spoilt, c.data, c.write)) << "byte " << at;
        }
    }
}

TEST(VendorDiskBlocks, LockSelectorsAndFramedHeadersOutsideTheirRangeAreRefused) {
    bvemu::disk::VendorDisk disk;
    // Block byte 6 holds the lock selector (0x02 in the accepted lock-state case); 0x00, 0x04 and
    // 0xFF must be refused.
    for (unsigned char selector : {0x00, 0x04, 0xFF}) {
        EXPECT_EQ(DEVIO_COMMAND_INVALID,
                  exchange(disk, cdb({0x3C, 0x04, 0x05, 0, 0, 0, selector, 0, 0x01, 0, 0, 0, 0, 0, 0x4F}), {}, false))
            << int(selector);
    }
    // A framed command whose P1-like bytes (6 and 7 of the frame) are not zero.
    Bytes body = {0x55, 0xAA, 0x00, 0x7F, 0x01, 0x00, 0x00, 0x00};
    // The CRC is computed after byte 4 was set, so the sum is right and only that header byte is
    // wrong.
    const unsigned crc = bvemu::disk::crc16Kermit(body.data(), body.size());
    body.push_back(static_cast<unsigned char>(crc >> 8));
    body.push_back(static_cast<unsigned char>(crc));
    // The frame is 12 bytes here; trailerSector pads it to a sector.
    Bytes framed = {0x00, 0x0A};
    framed.insert(framed.end(), body.begin(), body.end());
    EXPECT_EQ(DEVIO_COMMAND_INVALID,
              exchange(disk, cdb({0x3B, 0x02, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x4F}), trailerSector(framed),
                       true));
    // The refused frame never reached the disk's list of QuorinEx commands.
    EXPECT_TRUE(disk.state().quorinCommands.empty());
}

}  // namespace
