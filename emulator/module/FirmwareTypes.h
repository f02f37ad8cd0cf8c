// What an emulated module knows and keeps about its firmware: the guard
// values its application checks, its USB loader's transfer and the sensor
// vendor's boot loader with its flash.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace bvemu {

// The values the module's firmware is built with. The guards are the module
// family's own copy of what the host sends (the host keeps them as settings
// with the same defaults); a test that changes the host's values sees the
// module refuse.
struct FirmwareConfig {
    FirmwareConfig();

    // The data of the to-loader command 0xFD, per loader protocol version 1 to 3.
    std::array<std::array<uint8_t, 4>, 3> toLoaderGuards;
    // The data of the firmware erase command 0xFE.
    std::array<uint8_t, 128> clearGuard;

    // The ids the module shows while its boot loader runs.
    uint16_t bootLoaderVendorId = 0x1C7A;
    uint16_t bootLoaderProductId = 0x1000;

    // A switch of mode: the module answers; once leaveDelay has passed and the
    // host has collected the answer (or answerWait later at the latest, for a
    // host that does not read it) it leaves the bus, and comes back at a new
    // address returnDelay after that.
    std::chrono::milliseconds leaveDelay{20};
    std::chrono::milliseconds answerWait{500};
    std::chrono::milliseconds returnDelay{100};

    // Bytes the USB loader takes in one transfer.
    size_t loaderCapacity = 1u << 20;
    // The boot loader's flash.
    uint32_t flashBase = 0x80000000u;
    size_t flashSize = 0x100000;
};

// The next matching firmware command is refused with `status`: a loader
// command (command = INS, p1 = P1 or -1 for any) with that status word, a boot
// loader command (command = first byte) with the two reply bytes status >> 8,
// status & 0xFF. The first `skip` matching commands pass.
struct Refusal {
    uint8_t command = 0;
    int p1 = -1;
    uint16_t status = 0x6F00;
    unsigned skip = 0;
};

// One write the boot loader took.
struct FlashWrite {
    uint32_t address = 0;
    size_t length = 0;
};

struct FirmwareState {
    // The guard version of the last switch to the loader (1 to 3); 0 for none.
    int toLoaderVersion = 0;
    // The application firmware was erased (0xFE, or the loader's erase).
    bool erased = false;
    // Times the module left the bus and came back in a new mode, and the
    // switches asked for that have not ended yet.
    unsigned reenumerations = 0;
    unsigned switchesPending = 0;

    // The USB loader's transfer: the blocks it accepted, as received (padding
    // included), and the checksum of each, in order.
    bool transferOpen = false;
    bool transferEnded = false;
    std::vector<uint8_t> received;
    std::vector<uint16_t> blockChecksums;
    unsigned finishes = 0;

    // The boot loader: opened, flash erased, the writes in order (their bytes
    // land in `received`, which then holds the flash from its base up to the
    // end of the highest write, 0xFF where nothing was written), resets.
    bool bootOpened = false;
    bool flashErased = false;
    std::vector<FlashWrite> writes;
    unsigned resets = 0;
    std::vector<uint8_t> bootInput;  // bytes of a command not yet complete

    std::deque<Refusal> refusals;
};

}  // namespace bvemu
