// A vendor-command SCSI disk with state: the fingerprint disks (Type family,
// Alcor, QMTR, tax disk), the secure disks and the Vesk disks, as their
// transports (BaseAPIEx_VeskBV, BaseAPIEx_SafeDisk, BaseAPIEx_Vesk) reach
// them through DeviceIo.
//
// Transfer mode 1 takes the length byte, the 16-byte block and the data phase;
// mode 2 takes the length byte and the block and answers the block's data
// phase. The disk knows each block by its bytes (the Vesk disk's own blocks
// by the 01 / 4F markers at bytes 8 and 14) and answers as follows:
//
//   3B 02 05 ..01 4F  framed Quorin command (CRC and trailer checked); the
//                     answer waits for 3C 01 05 ..01 4F, after `busyReads`
//                     busy markers: 0x7F the version text and a zero byte,
//                     0x7E the COS serial number, 0x55 formats, 0x7A takes the
//                     module guard, 0x00 (an APDU) answers apduAnswer; other
//                     commands status 14 (quorinStatus overrides the status
//                     of a command)
//   3B 03 05 ..01 4F  third-party switch: AA 55 connects, 55 AA disconnects
//   3B 01 00          "BOOTROM": the disk goes to its boot loader
//   3C 03 00 / 3B 04 00       serial sector (length byte, number; the write
//                             must end with the trailer)
//   3C 05 01          firmware id and the identification text in UTF-16LE
//   3C 05 01 ..01 4F  the Vesk disk information (veskInfo)
//   3C 06 01          a fresh challenge at offsets 32-63 of the sector
//   3B 07 01 kk       host authentication: R || E is accepted when E
//                     deciphers under authentication key kk to challenge XOR R
//   3C 06 01 ..01 4F  a fresh 32-byte random at offsets 2-33
//   3B 07 01 ..01 4F  Vesk device authentication: the block deciphers under the
//                     reversed random to the platform text, 0x0B, the vendor text
//   3B 06 00          activation data
//   3B 05 00 / 3C 02 00       ISO area, by sector offset and count
//   3B 05 05 / 3C 02 05       user area, by absolute sector address and count
//   3C 04 02 (..01 4F)        the LUN table in 24-byte entries (28 on the Vesk
//                             disk); as many entries as fit one sector, the
//                             count byte as the table has it
//   3B 08 00          a new LUN table (24-byte entries, trailer required)
//   3C 04 05 ss ..01 4F       lock state of selector ss (default 55 AA)
//   3B 09 03 ..01 4F          lock sector: FE 02 locks every selector (AA 55),
//                             FE 01 and FE 00 unlock every selector (55 AA)
//
// Channel key: when `channelKey` holds 32 bytes the blocks that the host keys
// (switch, loader, host authentication, activation, Quorin commands, LUN
// tables, lock state and lock sectors, the Vesk disk information) travel
// AES-256-ECB enciphered under it; the challenge, random, serial, ISO and user
// blocks always travel in clear. A framed command whose frame does not hold
// under the key is taken in clear and answered in clear (the raw APDUs of the
// secure disks). An unknown block answers DEVIO_COMMAND_INVALID.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>

#include "emulator/disk/FakeDisk.h"

namespace bvemu {
namespace disk {

struct VendorLun {
    uint32_t number = 0;
    uint32_t type = 0;
    uint64_t start = 0;
    uint64_t size = 0;
    Bytes extra;  // the Vesk entry's 16 further bytes (zeros when shorter)
};

struct VendorDiskState {
    // ---- what the disk is ----
    Bytes channelKey;                  // 32 bytes, or empty: keyed blocks in clear
    std::array<Bytes, 2> authKeys;     // host-authentication keys 0 and 1 (32 bytes each)
    std::string platformId;            // Vesk device-authentication texts
    std::string vendorId;
    Bytes serial = {'S', 'N', '-', '0', '0', '0', '1'};
    Bytes firmwareId = {0x01, 0x02, 0x03, 0x04};
    std::string identityText = "BRINTAVEL DISK";  // at most 24 characters
    std::string version = "COS-v1.23";
    Bytes cosSerial = {'C', 'O', 'S', '-', '1'};
    Bytes veskInfo;                    // the first bytes of the Vesk disk information sector
    std::vector<VendorLun> luns;
    std::map<int, Bytes> lockState;    // selector -> the answer's first bytes; missing: 55 AA
    std::map<unsigned char, unsigned char> quorinStatus;  // status forced per Quorin command
    size_t busyReads = 0;              // busy markers before each framed answer
    Bytes nextChallenge;               // the next 32-byte challenge (fresh when empty)
    Bytes nextRandom;                  // the next 32-byte Vesk random (fresh when empty)
    Bytes apduAnswer;                  // answer data of a framed APDU (command 00)
    bool refuseDeviceAuth = false;     // the Vesk authentication write fails at the device

    // ---- what the host did ----
    bool connected = false;
    bool inLoader = false;
    int hostAuthKey = -1;              // key number of the last accepted host authentication
    size_t hostAuthRefused = 0;
    bool deviceAuthenticated = false;
    size_t deviceAuthRefused = 0;
    Bytes activation;                  // the last activation sector
    size_t formats = 0;
    Bytes moduleGuard;                 // the data of the last module-to-loader command
    std::vector<Bytes> lockSectors;    // every lock sector written, deciphered
    std::map<uint32_t, Bytes> isoSectors;
    std::map<uint32_t, Bytes> userSectors;
    Bytes challenge;                   // the last challenge handed out
    Bytes random;                      // the last random handed out
    std::vector<unsigned char> quorinCommands;  // the framed commands, in order
    Bytes lastApdu;                    // the data of the last framed APDU
};

class VendorDisk : public FakeDisk {
public:
    VendorDisk() = default;
    explicit VendorDisk(VendorDiskState initial) : m_state(std::move(initial)) {}

    // A copy of the state, or a change under the disk's lock.
    VendorDiskState state() const;
    void withState(const std::function<void(VendorDiskState &)> &change);

protected:
    uint32_t onWrite(const Bytes &out) override;
    uint32_t onRead(const Bytes &out, size_t asked, Bytes &reply) override;

private:
    uint32_t onQuorin(const Bytes &block);
    Bytes lunTable(size_t entrySize) const;
    bool open(Bytes &data) const;
    Bytes seal(Bytes plain) const;

    VendorDiskState m_state;
    Bytes m_reply;          // the pending framed answer (plain)
    bool m_replyInClear = false;  // the command came in clear on a keyed disk
    size_t m_busyLeft = 0;
};

}  // namespace disk
}  // namespace bvemu
