// A vendor-command SCSI disk with state: the fingerprint disks (Type family,
// Alcor, QMTR, tax disk), the secure disks and the Vesk disks, as their
// transports (BaseAPIEx_VeskBV, BaseAPIEx_SafeDisk, BaseAPIEx_Vesk) reach
// them through DeviceIo.
//
// Transfer mode 1 takes the length byte, the 16-byte block and the data phase;
// mode 2 takes the length byte and the block and answers the block's data
// phase. The disk knows each block by its bytes (the Vesk disk's own blocks
// by the 01 / 4F markers at bytes 8 and 14) and takes only the blocks below
// whole: every byte that is no marker and no parameter of the block (kk, ss
// 1 to 3, the offsets and counts) is zero, else DEVIO_COMMAND_INVALID, as is
// a framed command whose bytes 4, 6 and 7 are not zero. It answers as follows:
//
//   3B 02 05 ..01 4F  framed Quorin command (CRC and trailer checked); the
//                     answer waits for 3C 01 05 ..01 4F, after `busyReads`
//                     busy markers: 0x7F the version text and a zero byte,
//                     0x7E the COS serial number, 0x55 formats, 0x7A takes the
//                     module guard, 0x00 (an APDU) answers apduAnswer or, on a
//                     tax disk, the tax application; the PIN store (0x51-0x54,
//                     0x58) and the finger table (0x01-0x07, 0x51, 0x56, 0x57)
//                     as below; while the module is in its loader, any other
//                     command is a module firmware packet; other commands
//                     status 14 (quorinStatus overrides the status of a
//                     command)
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
//   FC ..             RUV blocks of the boot loader (inLoader): C0 handshake
//                     (the model code), C3 erase (a 4096-byte sector, or 02 at
//                     byte 6: the user COS), C4 read flash, C5 write flash, C1
//                     boot (00 00 00 00 leaves the loader; 00 00 01 00, taken
//                     in any mode, restarts the test COS)
//
// PIN store: PINs by type; the QMTR edition (pinTypeByte) reads the type from
// the first data byte of 0x52, 0x53 and 0x54, the others use type 0. 0x52
// answers the initial-state byte and the retries left; 0x53 compares (13 and
// one retry less when wrong, 13 with no retry left); 0x54 takes old PIN, FF,
// new PIN; 0x58 sets a PIN by type; 0x51 with type x 16 + 1 answers 0 when
// that PIN was verified, else 13.
//
// Finger table: indexes in enrolment order and 33-byte name slots at index x
// 33. Enrolment (0x01; the QMTR edition names the index, the others take the
// lowest free one) and verification (0x02: the pressed fingers that are
// enrolled, status 1 when none) answer after `fingerBusyReads` busy markers
// and the statuses of `pressStatuses` (one per read); 0x51 with index x 16
// answers 0 for a finger the last verification matched, else 13.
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
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>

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

struct VendorPin {
    Bytes pin;
    unsigned char initialState = 0;  // 0 until the PIN is changed
    unsigned char retries = 5;
    unsigned char maxRetries = 5;
};

// The tax application behind framed APDUs (CLA 80): what it answers and keeps.
struct VendorTaxState {
    std::map<unsigned char, Bytes> answers;    // answer data per INS in place of the default
    std::map<unsigned char, uint16_t> sw;      // status word per INS in place of 9000
    Bytes protectPubKey = Bytes(64, 0x5A);
    std::array<Bytes, 4> exportKeys = {Bytes(16, 0xE0), Bytes(16, 0xE1), Bytes(32, 0xE2), Bytes(48, 0xE3)};
    std::array<unsigned char, 3> authStates = {0, 0, 0};
    unsigned char workMode = 0;
    // what the host sent
    Bytes key;                                  // the last initKey data
    Bytes challenge;                            // the last challenge handed out
    std::vector<std::pair<unsigned char, Bytes>> externalAuths;  // INS, data
    Bytes lastInternalAuth, lastOnline, lastOffline;
    std::vector<Bytes> apdus;                   // every APDU, whole
};

// One RUV block the loader took: command, address and length where it has them.
struct RuvOperation {
    unsigned char command = 0;
    uint32_t address = 0;
    size_t length = 0;
    Bytes params;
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
    // PIN store
    bool pinTypeByte = false;          // the QMTR edition: the PIN type leads the data
    std::map<unsigned char, VendorPin> pins = {{0, VendorPin{{'1', '2', '3', '4', '5', '6'}}}};
    Bytes pinInfoAnswer;               // the answer of 0x52 in place of the PIN's own
    // finger table
    std::vector<unsigned char> fingers;   // enrolled indexes
    Bytes fingerNames;                    // the name area (33 bytes per index)
    std::vector<unsigned char> pressed;   // the fingers on the sensor at the next verification
    size_t fingerBusyReads = 0;           // busy markers before an enrolment or verification answer
    std::vector<unsigned char> pressStatuses;  // statuses answered (one per read) before the result
    // tax application (the tax disk)
    bool taxApplet = false;
    VendorTaxState tax;
    // the fingerprint module behind the QMTR disk
    Bytes expectedModuleGuard;         // the guard the module takes (any when empty)
    // the boot loader
    Bytes loaderModelCode = {'B', 'V', 'L', '3'};
    std::map<uint32_t, Bytes> flash;   // 4096-byte sectors; a missing one reads FF
    bool flashWriteProtected = false;  // every flash write is refused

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
    std::vector<Bytes> quorinData;     // their data, in order
    Bytes lastApdu;                    // the data of the last framed APDU
    std::set<unsigned char> verifiedPins;
    std::vector<unsigned char> matched;  // the fingers the last verification matched
    size_t aborts = 0;
    size_t calibrations = 0;
    bool moduleInLoader = false;
    std::vector<Bytes> modulePackets;  // every module packet, whole
    std::vector<RuvOperation> ruv;     // every RUV block, in order
    size_t userCosStarts = 0;
    size_t testCosRestarts = 0;

    // Flash bytes from address (FF where never written).
    Bytes readFlash(uint32_t address, size_t length) const;
    void writeFlash(uint32_t address, const Bytes &bytes);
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
    // The answer (status, data) of one framed command; false for a command the disk does not know.
    bool answerPin(unsigned char cmd, const Bytes &data, unsigned char &status, Bytes &answer);
    bool answerFinger(unsigned char cmd, const Bytes &data, unsigned char &status, Bytes &answer);
    Bytes answerTax(const Bytes &apdu);
    uint32_t onRuvWrite(const Bytes &block, const Bytes &payload);
    uint32_t onRuvRead(const Bytes &block, Bytes &reply);
    Bytes lunTable(size_t entrySize) const;
    bool open(Bytes &data) const;
    Bytes seal(Bytes plain) const;

    VendorDiskState m_state;
    Bytes m_reply;          // the pending framed answer (plain)
    std::deque<Bytes> m_pressReplies;  // press statuses answered before m_reply
    bool m_replyInClear = false;  // the command came in clear on a keyed disk
    size_t m_busyLeft = 0;
};

}  // namespace disk
}  // namespace bvemu
