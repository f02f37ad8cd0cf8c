/*
 * Emulates a vendor secure disk that the host drives with 16-byte command blocks on writes and
 * reads, a 0xFC-tagged boot-loader protocol, and Quorin commands framed in 512-byte sectors.
 * onWrite and onRead split each transfer and route tagged blocks to onRuvWrite or onRuvRead. Every
 * other block must match one of the kShapes entries before it acts on VendorDiskState. A framed
 * write runs onQuorin, which dispatches to answerPin, answerFinger, answerTax or the loader packet
 * list and stores one reply. Later framed-answer reads return busy sectors, queued press replies,
 * then that reply. Sector payloads are opened and sealed with AES-256-ECB once channelKey holds 32
 * bytes.
 */
#include "emulator/disk/VendorDisk.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "emulator/disk/DiskDeviceMath.h"

namespace bvemu {
namespace disk {

namespace {

constexpr size_t kSector = 512;
// Offset of the 4-byte trailer F6 28 55 AA in a 512-byte sector.
constexpr size_t kTrailerAt = 508;
constexpr size_t kKeyBytes = 32;
// The LUN table's header size; byte 7 of it holds the entry count.
constexpr size_t kLunHead = 8;
// Upper limit on the sector count of one area read.
constexpr size_t kMaxSectors = 200;

// Quorin statuses the disk answers with.
constexpr unsigned char kStatusOk = 0;
constexpr unsigned char kStatusFingerError = 1;
constexpr unsigned char kStatusInDataInvalid = 11;
constexpr unsigned char kStatusNotVerified = 13;
constexpr unsigned char kStatusCommandInvalid = 14;

// Size of one finger-name slot for commands 0x56 and 0x57.
constexpr size_t kNameSlot = 33;
// Flash is kept as 4096-byte sectors keyed by their aligned start address.
constexpr size_t kFlashSector = 4096;
constexpr size_t kMaxFlashWrite = 0x8000;
constexpr unsigned char kRuvTag = 0xFC;
// The first six parameter bytes a 0xC0 handshake read must carry.
constexpr unsigned char kHandshakeParams[6] = {0x04, 0x00, 'R', 'U', 'V', 0x00};

// Appends the status word big-endian, so 0x9000 becomes the bytes 90 00.
Bytes withSw(Bytes data, uint16_t sw) {
    data.push_back(static_cast<unsigned char>(sw >> 8));
    data.push_back(static_cast<unsigned char>(sw));
    return data;
}

// The block the host sent, named by its leading bytes and its marker.
struct Block {
    unsigned char op = 0;
    unsigned char function = 0;
    unsigned char area = 0;
    bool channelMarker = false;  // 01 at 13, 4F at 14
    bool vendorMarker = false;   // 01 at 8, 4F at 14
    const unsigned char *bytes = nullptr;

    bool is(unsigned char o, unsigned char f, unsigned char a) const { return op == o && function == f && area == a; }
    // Reads a little-endian 32-bit value; it is used only on 16-byte blocks at offsets 3 and 7.
    uint32_t le32(size_t at) const {
        return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
               (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
    }
};

bool parseBlock(const Bytes &cdb, Block &block) {
    if (cdb.size() != 16) return false;
    block.op = cdb[0];
    block.function = cdb[1];
    block.area = cdb[2];
    block.channelMarker = cdb[13] == 0x01 && cdb[14] == 0x4F;
    // Both markers need 4F at byte 14 and differ only in where the 01 sits, so a block with 01 at
    // both 8 and 13 carries both markers.
    block.vendorMarker = cdb[8] == 0x01 && cdb[14] == 0x4F;
    block.bytes = cdb.data();
    return true;
}

// The blocks the disk knows, whole: bytes 0-2, the marker they carry, and the
// parameter bytes that may take any value (a bit per byte); every other byte
// is zero.
enum class Marker { None, Channel, Vendor };
struct BlockShape {
    unsigned char op, function, area;
    Marker marker;
    uint16_t params;
};
// In params, a set bit i means byte i may hold any value; every clear bit from 3 to 15 must hold
// zero or the marker byte.
constexpr uint16_t kNoParams = 0;
constexpr uint16_t kKeyNumber = 1u << 3;
constexpr uint16_t kSelector = 1u << 6;
// Bits 3 to 10 free the sector offset (LE32 at byte 3) and the sector count (LE32 at byte 7).
constexpr uint16_t kOffsetAndCount = 0x7F8;  // bytes 3-10
// Several commands appear twice, with and without the vendor marker; the handlers then tell the
// variants apart through Block's marker flags.
constexpr BlockShape kShapes[] = {
    {0x3B, 0x02, 0x05, Marker::Channel, kNoParams},      // framed command
    {0x3C, 0x01, 0x05, Marker::Channel, kNoParams},      // framed answer
    {0x3B, 0x03, 0x05, Marker::Channel, kNoParams},      // third-party switch
    {0x3B, 0x01, 0x00, Marker::None, kNoParams},         // to the boot loader
    {0x3C, 0x03, 0x00, Marker::None, kNoParams},         // serial sector
    {0x3B, 0x04, 0x00, Marker::None, kNoParams},
    {0x3C, 0x05, 0x01, Marker::None, kNoParams},         // identity
    {0x3C, 0x05, 0x01, Marker::Vendor, kNoParams},
    {0x3C, 0x06, 0x01, Marker::None, kNoParams},         // challenge
    {0x3C, 0x06, 0x01, Marker::Vendor, kNoParams},
    {0x3B, 0x07, 0x01, Marker::None, kKeyNumber},        // authentication
    {0x3B, 0x07, 0x01, Marker::Vendor, kNoParams},
    {0x3B, 0x06, 0x00, Marker::None, kNoParams},         // activation
    {0x3B, 0x05, 0x00, Marker::None, kOffsetAndCount},   // ISO area
    {0x3C, 0x02, 0x00, Marker::None, kOffsetAndCount},
    {0x3B, 0x05, 0x05, Marker::None, kOffsetAndCount},   // user area
    {0x3C, 0x02, 0x05, Marker::None, kOffsetAndCount},
    {0x3C, 0x04, 0x02, Marker::None, kNoParams},         // LUN table
    {0x3C, 0x04, 0x02, Marker::Vendor, kNoParams},
    {0x3B, 0x08, 0x00, Marker::None, kNoParams},
    {0x3C, 0x04, 0x05, Marker::Vendor, kSelector},       // lock state
    {0x3B, 0x09, 0x03, Marker::Vendor, kNoParams},       // lock sector
};

bool fitsShape(const Bytes &cdb, const BlockShape &shape) {
    if (cdb[0] != shape.op || cdb[1] != shape.function || cdb[2] != shape.area) return false;
    for (size_t i = 3; i < 16; ++i) {
        // Free parameter bytes are not compared.
        if (shape.params & (1u << i)) continue;
        unsigned char expected = 0;
        if (shape.marker == Marker::Channel && i == 13) expected = 0x01;
        if (shape.marker == Marker::Vendor && i == 8) expected = 0x01;
        if (shape.marker != Marker::None && i == 14) expected = 0x4F;
        if (cdb[i] != expected) return false;
    }
    // The lock-state selectors are 1, 2 and 3.
    if (shape.params == kSelector) return cdb[6] >= 1 && cdb[6] <= 3;
    return true;
}

// A 16-byte block of one of the known shapes.
bool knownBlock(const Bytes &cdb) {
    if (cdb.size() != 16) return false;
    for (const BlockShape &shape : kShapes) {
        // The first matching shape is enough; parseBlock then derives the markers again for
        // dispatch.
        if (fitsShape(cdb, shape)) return true;
    }
    return false;
}

bool hasTrailer(const Bytes &sector) {
    return sector.size() == kSector && sector[508] == 0xF6 && sector[509] == 0x28 && sector[510] == 0x55 &&
           sector[511] == 0xAA;
}

// A preset of exactly the requested length is used once; otherwise the preset is discarded and
// random bytes are drawn. Example: a 16-byte preset asked for 32 yields 32 random bytes. Either
// way the preset ends up empty.
Bytes fresh(Bytes &preset, size_t length) {
    Bytes out = preset;
    preset.clear();
    if (out.size() != length) {
        out.assign(length, 0);
        RAND_bytes(out.data(), static_cast<int>(length));
    }
    return out;
}

void putLe(Bytes &out, size_t at, uint64_t value, size_t width) {
    // Writes value low byte first over width bytes.
    for (size_t i = 0; i < width; ++i) out[at + i] = static_cast<unsigned char>(value >> (8 * i));
}
void putBe32(Bytes &out, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(value >> (8 * (3 - i)));
}
uint64_t readLe(const unsigned char *p, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

// Sectors of an area from first, count of them (unwritten ones read as zeros).
Bytes readArea(const std::map<uint32_t, Bytes> &area, uint32_t first, uint32_t count) {
    Bytes out;
    for (uint32_t i = 0; i < count; ++i) {
        // Sectors are keyed by number, so a gap in the map reads as a zero sector.
        const auto found = area.find(first + i);
        if (found != area.end())
            out.insert(out.end(), found->second.begin(), found->second.end());
        else
            out.insert(out.end(), kSector, 0);
    }
    return out;
}

bool writeArea(std::map<uint32_t, Bytes> &area, uint32_t first, uint32_t count, const Bytes &data) {
    // The data must be exactly count sectors: a count of 2 needs 1024 bytes, and a count of 0 with
    // no data succeeds and writes nothing.
    if (data.size() != static_cast<size_t>(count) * kSector) return false;
    for (uint32_t i = 0; i < count; ++i)
        area[first + i] = Bytes(data.begin() + static_cast<long>(i * kSector),
                                data.begin() + static_cast<long>((i + 1) * kSector));
    return true;
}

}  // namespace

Bytes VendorDiskState::readFlash(uint32_t address, size_t length) const {
    // Bytes never written read as 0xFF, like erased flash.
    Bytes out(length, 0xFF);
    for (size_t i = 0; i < length; ++i) {
        const uint64_t at = static_cast<uint64_t>(address) + i;
        // The key is the address rounded down to a sector. Example: 0x1234 is byte 0x234 of sector
        // 0x1000. Going byte by byte lets a read cross sector boundaries.
        const auto sector = flash.find(static_cast<uint32_t>(at - at % kFlashSector));
        if (sector != flash.end()) out[i] = sector->second[at % kFlashSector];
    }
    return out;
}

void VendorDiskState::writeFlash(uint32_t address, const Bytes &bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint64_t at = static_cast<uint64_t>(address) + i;
        Bytes &sector = flash[static_cast<uint32_t>(at - at % kFlashSector)];
        // A new sector is filled with 0xFF first, so its untouched bytes still read as erased.
        if (sector.size() != kFlashSector) sector.assign(kFlashSector, 0xFF);
        sector[at % kFlashSector] = bytes[i];
    }
}

VendorDiskState VendorDisk::state() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_state;
}

void VendorDisk::withState(const std::function<void(VendorDiskState &)> &change) {
    std::lock_guard<std::mutex> hold(m_lock);
    // The callback runs while m_lock is held, so it must not call state() or withState(), because
    // std::mutex is not recursive.
    change(m_state);
}

bool VendorDisk::open(Bytes &data) const {
    // Without a 32-byte channel key, data passes through unchanged and opening succeeds.
    if (m_state.channelKey.size() != kKeyBytes) return true;
    return aes256Ecb(m_state.channelKey.data(), data, false);
}

Bytes VendorDisk::seal(Bytes plain) const {
    // A cipher failure yields an empty reply instead of plaintext.
    if (m_state.channelKey.size() == kKeyBytes && !aes256Ecb(m_state.channelKey.data(), plain, true)) return Bytes();
    return plain;
}

uint32_t VendorDisk::onQuorin(const Bytes &block) {
    Bytes body;
    bool crcOk = false;
    bool trailerOk = false;
    // The inner body counts only when both its CRC and its trailer check out.
    if (!secureDiskCommandBody(block, body, crcOk, trailerOk) || !crcOk || !trailerOk) return DEVIO_COMMAND_INVALID;
    // 55 AA 00 cmd 00 00 n (2) data
    if (body.size() < 8 || body[0] != 0x55 || body[1] != 0xAA || body[2] != 0x00 || body[4] != 0x00 ||
        body[5] != 0x00 || readBe16(body.data() + 6) != body.size() - 8)
        return DEVIO_COMMAND_INVALID;
    const unsigned char cmd = body[3];
    const Bytes data(body.begin() + 8, body.end());
    // The command is recorded before dispatch, so refused commands also appear in quorinCommands.
    m_state.quorinCommands.push_back(cmd);
    m_state.quorinData.push_back(data);
    // Press replies still queued from an earlier command are dropped when a new one arrives.
    m_pressReplies.clear();
    size_t busy = m_state.busyReads;

    unsigned char status = kStatusOk;
    Bytes answer;
    switch (cmd) {
        case 0x7F:
            answer.assign(m_state.version.begin(), m_state.version.end());
            // The version text is answered zero-terminated.
            answer.push_back(0);
            break;
        case 0x7E:
            answer = m_state.cosSerial;
            break;
        case 0x55:
            ++m_state.formats;
            break;
        case 0x7A:
            m_state.moduleGuard = data;
            // An empty expected guard accepts any guard.
            if (m_state.expectedModuleGuard.empty() || data == m_state.expectedModuleGuard)
                m_state.moduleInLoader = true;
            else
                status = kStatusInDataInvalid;
            break;
        case 0x00:
            m_state.lastApdu = data;
            answer = m_state.taxApplet ? answerTax(data) : m_state.apduAnswer;
            break;
        default:
            // PIN handlers are tried first, then finger handlers, then the loader packet list.
            // 0x51 goes to answerPin when its low nibble is 1 and to answerFinger when it is 0.
            if (answerPin(cmd, data, status, answer)) break;
            if (answerFinger(cmd, data, status, answer)) {
                // Enrolment and verification wait fingerBusyReads busy sectors, then send one
                // reply per configured press status, before the final reply.
                if (cmd == 0x01 || cmd == 0x02) {
                    busy = m_state.fingerBusyReads;
                    for (unsigned char press : m_state.pressStatuses)
                        m_pressReplies.push_back(secureDiskReplyBlock(cmd, press, Bytes()));
                }
                break;
            }
            // While the module is in its loader, an unknown command is stored whole and answered
            // with status 0.
            if (m_state.moduleInLoader) {
                m_state.modulePackets.push_back(body);
                break;
            }
            status = kStatusCommandInvalid;
    }
    const auto forced = m_state.quorinStatus.find(cmd);
    // A forced status replaces whatever the handler chose. If it is not 0, the answer data is
    // dropped.
    if (forced != m_state.quorinStatus.end()) status = forced->second;
    m_reply = secureDiskReplyBlock(cmd, status, status == kStatusOk ? answer : Bytes());
    // Sets how many framed-answer reads return a busy sector before the reply.
    m_busyLeft = busy;
    return DEVIO_OK;
}

bool VendorDisk::answerPin(unsigned char cmd, const Bytes &data, unsigned char &status, Bytes &answer) {
    VendorDiskState &s = m_state;
    const bool typed = s.pinTypeByte;
    // With pinTypeByte set, the first data byte selects the PIN and the rest is its value;
    // otherwise PIN type 0 takes all the data.
    auto typeOf = [&](unsigned char &type, Bytes &rest) {
        if (!typed) {
            type = 0;
            rest = data;
            return true;
        }
        if (data.empty()) return false;
        type = data[0];
        rest.assign(data.begin() + 1, data.end());
        return true;
    };
    unsigned char type = 0;
    Bytes rest;
    switch (cmd) {
        case 0x51:
            // The high nibble names the PIN: 0x21 asks whether PIN 2 is verified.
            if (data.size() != 1 || (data[0] & 0x0F) != 1) return false;
            status = s.verifiedPins.count(static_cast<unsigned char>(data[0] >> 4)) ? kStatusOk : kStatusNotVerified;
            return true;
        case 0x52: {
            if (!typeOf(type, rest) || !rest.empty() || !s.pins.count(type)) {
                status = kStatusInDataInvalid;
                return true;
            }
            const VendorPin &pin = s.pins[type];
            // By default this answers the PIN's initialState and remaining retries, unless
            // pinInfoAnswer is preset.
            answer = s.pinInfoAnswer.empty() ? Bytes{pin.initialState, pin.retries} : s.pinInfoAnswer;
            return true;
        }
        case 0x53: {
            if (!typeOf(type, rest) || !s.pins.count(type)) {
                status = kStatusInDataInvalid;
                return true;
            }
            VendorPin &pin = s.pins[type];
            // When retries are at 0, even the correct PIN is refused.
            if (pin.retries > 0 && rest == pin.pin) {
                pin.retries = pin.maxRetries;
                s.verifiedPins.insert(type);
            } else {
                // A wrong PIN costs a retry (never below 0) and withdraws that PIN's verification.
                if (pin.retries > 0) --pin.retries;
                s.verifiedPins.erase(type);
                status = kStatusNotVerified;
            }
            return true;
        }
        case 0x54: {
            const auto separator = std::find(data.begin(), data.end(), 0xFF);
            if (!typeOf(type, rest) || !s.pins.count(type) || separator == data.end()) {
                status = kStatusInDataInvalid;
                return true;
            }
            // Old and new values are split at the first 0xFF: without a type byte, 31 32 FF 33 34
            // changes 31 32 to 33 34.
            const auto split = std::find(rest.begin(), rest.end(), 0xFF);
            const Bytes oldPin(rest.begin(), split);
            const Bytes newPin(split + 1, rest.end());
            VendorPin &pin = s.pins[type];
            if (pin.retries == 0 || oldPin != pin.pin) {
                if (pin.retries > 0) --pin.retries;
                status = kStatusNotVerified;
                return true;
            }
            pin.pin = newPin;
            // A successful change marks the PIN as set (initialState 1) and restores its retries.
            pin.initialState = 1;
            pin.retries = pin.maxRetries;
            return true;
        }
        case 0x58: {
            if (data.empty()) {
                status = kStatusInDataInvalid;
                return true;
            }
            // operator[] creates the PIN type if it is absent, and the value is set without
            // checking the old one.
            VendorPin &pin = s.pins[data[0]];
            pin.pin.assign(data.begin() + 1, data.end());
            pin.retries = pin.maxRetries;
            return true;
        }
        default:
            return false;
    }
}

bool VendorDisk::answerFinger(unsigned char cmd, const Bytes &data, unsigned char &status, Bytes &answer) {
    VendorDiskState &s = m_state;
    auto enrolled = [&](unsigned char index) {
        return std::find(s.fingers.begin(), s.fingers.end(), index) != s.fingers.end();
    };
    switch (cmd) {
        case 0x01: {
            if (data.size() > 1) {
                status = kStatusInDataInvalid;
                return true;
            }
            int index = data.empty() ? -1 : data[0];
            // With no index given, this picks the lowest of 0 to 255 not enrolled; if all 256 are
            // taken, index stays -1 and the command is refused.
            for (int free = 0; index < 0 && free < 256; ++free)
                if (!enrolled(static_cast<unsigned char>(free))) index = free;
            if (index < 0 || enrolled(static_cast<unsigned char>(index))) {
                status = kStatusInDataInvalid;
                return true;
            }
            s.fingers.push_back(static_cast<unsigned char>(index));
            return true;
        }
        case 0x02:
            s.matched.clear();
            // Matches follow the order of the scripted pressed list and are kept for later 0x51
            // queries.
            for (unsigned char finger : s.pressed)
                if (enrolled(finger)) s.matched.push_back(finger);
            // With no match the status is an error, so onQuorin drops the (empty) answer.
            if (s.matched.empty()) status = kStatusFingerError;
            answer.assign(s.matched.begin(), s.matched.end());
            return true;
        case 0x03:
            if (data.empty()) {
                s.fingers.clear();
            } else if (data.size() == 1 && enrolled(data[0])) {
                // Only the first occurrence of the index is removed.
                s.fingers.erase(std::find(s.fingers.begin(), s.fingers.end(), data[0]));
            } else {
                status = kStatusInDataInvalid;
            }
            return true;
        case 0x04:
            ++s.aborts;
            return true;
        case 0x05:
            answer.assign(s.fingers.begin(), s.fingers.end());
            return true;
        case 0x07:
            ++s.calibrations;
            return true;
        case 0x51: {
            // The high nibble names a finger; the status tells whether it matched in the last
            // verification.
            if (data.size() != 1 || (data[0] & 0x0F) != 0) return false;
            const unsigned char finger = static_cast<unsigned char>(data[0] >> 4);
            const bool matched = std::find(s.matched.begin(), s.matched.end(), finger) != s.matched.end();
            status = matched ? kStatusOk : kStatusNotVerified;
            return true;
        }
        case 0x56:
        case 0x57: {
            // 0x56 reads a slot with a 4-byte request; 0x57 writes one with the same 4 bytes
            // followed by the 33-byte slot.
            const size_t expected = cmd == 0x56 ? 4 : 4 + kNameSlot;
            if (data.size() != expected || data[2] != 0x00 || data[3] != kNameSlot) {
                status = kStatusInDataInvalid;
                return true;
            }
            // The first two bytes give a big-endian offset; bytes 2 and 3 must spell the slot
            // size, 0 and 33.
            const size_t offset = readBe16(data.data());
            // The store grows zero-filled, so reading an unwritten slot answers zeros. Example:
            // offset 66 makes it at least 99 bytes.
            if (s.fingerNames.size() < offset + kNameSlot) s.fingerNames.resize(offset + kNameSlot, 0);
            if (cmd == 0x57)
                std::copy(data.begin() + 4, data.end(), s.fingerNames.begin() + static_cast<long>(offset));
            else
                answer.assign(s.fingerNames.begin() + static_cast<long>(offset),
                              s.fingerNames.begin() + static_cast<long>(offset + kNameSlot));
            return true;
        }
        default:
            return false;
    }
}

Bytes VendorDisk::answerTax(const Bytes &apdu) {
    VendorTaxState &t = m_state.tax;
    t.apdus.push_back(apdu);
    // Every APDU is logged first; one shorter than five bytes or with a class other than 80
    // answers 6E00.
    if (apdu.size() < 5 || apdu[0] != 0x80) return withSw(Bytes(), 0x6E00);
    const unsigned char ins = apdu[1];
    const unsigned char p1 = apdu[2];
    // Commands with data: CLA INS P1 P2 Lc data.
    const bool withData = ins == 0xA0 || ins == 0xA6 || ins == 0xA8 || ins == 0xAC || ins == 0xAE || ins == 0xAF ||
                          ins == 0xB8;
    Bytes data;
    if (withData) {
        if (apdu.size() != 5u + apdu[4]) return withSw(Bytes(), 0x6700);
        data.assign(apdu.begin() + 5, apdu.end());
    } else if (apdu.size() != 5) {
        return withSw(Bytes(), 0x6700);
    }
    // An Le of 0 stands for 256, as in ISO 7816.
    const size_t le = apdu[4] == 0 ? 256 : apdu[4];

    Bytes answer;
    uint16_t sw = 0x9000;
    switch (ins) {
        case 0x84: {
            Bytes none;
            // An empty preset always makes fresh draw le random bytes.
            t.challenge = fresh(none, le);
            answer = t.challenge;
            break;
        }
        case 0xA0:
            if (data.size() == 64) t.key = data;
            else sw = 0x6700;
            break;
        case 0xA2:
            answer = t.protectPubKey;
            break;
        case 0xA4:
            if (p1 < t.exportKeys.size()) answer = t.exportKeys[p1];
            else sw = 0x6A86;
            break;
        case 0xA6:
            t.lastInternalAuth = data;
            answer.assign(data.rbegin(), data.rend());
            break;
        case 0xA8:
            t.lastOnline = data;
            answer = data;
            answer.insert(answer.begin(), 0x01);
            break;
        case 0xAC:
            t.lastOffline = data;
            answer = data;
            answer.insert(answer.begin(), 0x02);
            break;
        case 0xAE:
        case 0xAF:
            t.externalAuths.emplace_back(ins, data);
            // AE marks slot 0 and AF marks slot 2; slot 1 is reset only by B6.
            t.authStates[ins == 0xAE ? 0 : 2] = 1;
            break;
        case 0xB0:
            answer.assign(t.authStates.begin(), t.authStates.end());
            break;
        case 0xB6:
            t.authStates = {0, 0, 0};
            break;
        case 0xB8:
            if (data.size() == 1) t.workMode = data[0];
            else sw = 0x6700;
            break;
        case 0xBA:
            answer = {t.workMode};
            break;
        default:
            sw = 0x6D00;
    }
    const auto presetAnswer = t.answers.find(ins);
    // Preset answers and status words replace the computed ones, and data goes back only with
    // 9000.
    if (presetAnswer != t.answers.end()) answer = presetAnswer->second;
    const auto forced = t.sw.find(ins);
    if (forced != t.sw.end()) sw = forced->second;
    return withSw(sw == 0x9000 ? answer : Bytes(), sw);
}

// ---- the boot loader ----

uint32_t VendorDisk::onRuvWrite(const Bytes &block, const Bytes &payload) {
    VendorDiskState &s = m_state;
    RuvOperation op;
    op.command = block[1];
    op.params.assign(block.begin() + 2, block.end());
    // The parameters are padded to 14 bytes, so the fixed-offset reads below stay in range.
    op.params.resize(14, 0);
    const Bytes &p = op.params;
    // A C1 with parameter byte 2 equal to 1 is accepted even outside the loader.
    if (op.command == 0xC1 && p[2] == 0x01) {
        ++s.testCosRestarts;
        s.ruv.push_back(op);
        return DEVIO_OK;
    }
    if (!s.inLoader) return DEVIO_COMMAND_INVALID;
    switch (op.command) {
        case 0xC1:
            // Leaving the loader requires all-zero parameters.
            if (std::any_of(p.begin(), p.end(), [](unsigned char b) { return b != 0; })) return DEVIO_COMMAND_INVALID;
            s.inLoader = false;
            ++s.userCosStarts;
            break;
        case 0xC3:
            if (p[6] == 0x02) {
                // The user COS: every code sector.
                for (uint32_t at = 0; at <= 0x20000; at += kFlashSector) s.flash.erase(at);
                op.length = 0x21000;
                break;
            }
            // Otherwise one sector is erased at the LE32 address in parameter bytes 2 to 5, which
            // must be 4096-aligned.
            op.address = static_cast<uint32_t>(readLe(p.data() + 2, 4));
            if (op.address % kFlashSector != 0) return DEVIO_COMMAND_INVALID;
            s.flash.erase(op.address);
            op.length = kFlashSector;
            break;
        case 0xC5:
            // C5 takes an LE16 length and an LE32 address, and the payload must match the length;
            // write protection or a length of 0 or over 0x8000 refuses it.
            op.length = static_cast<size_t>(readLe(p.data(), 2));
            op.address = static_cast<uint32_t>(readLe(p.data() + 2, 4));
            if (s.flashWriteProtected || op.length == 0 || op.length > kMaxFlashWrite ||
                payload.size() != op.length)
                return DEVIO_COMMAND_INVALID;
            s.writeFlash(op.address, payload);
            break;
        default:
            return DEVIO_COMMAND_INVALID;
    }
    s.ruv.push_back(op);
    return DEVIO_OK;
}

uint32_t VendorDisk::onRuvRead(const Bytes &block, Bytes &reply) {
    VendorDiskState &s = m_state;
    if (!s.inLoader) return DEVIO_COMMAND_INVALID;
    RuvOperation op;
    op.command = block[1];
    op.params.assign(block.begin() + 2, block.end());
    op.params.resize(14, 0);
    const Bytes &p = op.params;
    switch (op.command) {
        case 0xC0:
            if (!std::equal(std::begin(kHandshakeParams), std::end(kHandshakeParams), p.begin()))
                return DEVIO_COMMAND_INVALID;
            reply = s.loaderModelCode;
            break;
        case 0xC4:
            op.length = static_cast<size_t>(readLe(p.data(), 2));
            op.address = static_cast<uint32_t>(readLe(p.data() + 2, 4));
            // Reads take whatever length is given, and unwritten bytes come back as 0xFF.
            reply = s.readFlash(op.address, op.length);
            break;
        default:
            return DEVIO_COMMAND_INVALID;
    }
    s.ruv.push_back(op);
    return DEVIO_OK;
}

uint32_t VendorDisk::onWrite(const Bytes &out) {
    Bytes cdb, data;
    Block b;
    if (!splitTransfer(out, cdb, data)) return DEVIO_COMMAND_INVALID;
    // Tagged loader blocks are routed before the shape check, since none of them fit kShapes.
    if (cdb.size() >= 2 && cdb[0] == kRuvTag) return onRuvWrite(cdb, data);
    // Writes accept only 0x3B blocks.
    if (!knownBlock(cdb) || !parseBlock(cdb, b) || b.op != 0x3B) return DEVIO_COMMAND_INVALID;
    VendorDiskState &s = m_state;

    if (b.is(0x3B, 0x02, 0x05) && b.channelMarker) {
        if (data.size() != kSector) return DEVIO_COMMAND_INVALID;
        // A framed command deciphers under the channel key; one whose frame
        // does not hold then is taken in clear (the secure disks' raw APDUs),
        // and its answer goes back in clear.
        Bytes opened = data;
        // Reset first, so clear mode from an earlier command does not carry over.
        m_replyInClear = false;
        // Without a channel key, opening always passes, so a refused command is final then (next
        // line).
        if (open(opened) && onQuorin(opened) == DEVIO_OK) return DEVIO_OK;
        if (m_state.channelKey.size() != kKeyBytes) return DEVIO_COMMAND_INVALID;
        m_replyInClear = true;
        // The fallback runs the raw sector through onQuorin, and its reply will also be sent
        // unsealed.
        return onQuorin(data);
    }
    if (b.is(0x3B, 0x03, 0x05) && b.channelMarker) {
        if (!open(data) || data.size() != kSector) return DEVIO_COMMAND_INVALID;
        // AA 55 connects the third-party channel and 55 AA disconnects it.
        if (data[0] == 0xAA && data[1] == 0x55) s.connected = true;
        else if (data[0] == 0x55 && data[1] == 0xAA) s.connected = false;
        else return DEVIO_COMMAND_INVALID;
        return DEVIO_OK;
    }
    if (b.is(0x3B, 0x01, 0x00)) {
        // The sector must begin with the text BOOTROM to enter the loader.
        if (!open(data) || data.size() != kSector || std::memcmp(data.data(), "BOOTROM", 7) != 0)
            return DEVIO_COMMAND_INVALID;
        s.inLoader = true;
        return DEVIO_OK;
    }
    if (b.is(0x3B, 0x07, 0x01) && b.vendorMarker) {
        if (s.refuseDeviceAuth) return DEVIO_COMMAND_INVALID;
        // The key is the last 32-byte random from the vendor random read, reversed; the host must
        // encrypt the sector under it.
        Bytes key = s.random;
        std::reverse(key.begin(), key.end());
        bool good = key.size() == kKeyBytes && data.size() == kSector && aes256Ecb(key.data(), data, false);
        if (good) {
            // The expected plaintext has platformId in bytes 0 to 31, 0x0B at byte 32, vendorId
            // from byte 33, and zeros after that.
            Bytes expected(kSector, 0);
            std::memcpy(expected.data(), s.platformId.data(), std::min<size_t>(s.platformId.size(), 32));
            expected[32] = 0x0B;
            std::memcpy(expected.data() + 33, s.vendorId.data(), std::min<size_t>(s.vendorId.size(), 32));
            good = data == expected;
        }
        // The write always answers OK; the outcome shows only in deviceAuthenticated and the
        // refusal count.
        s.deviceAuthenticated = good;
        if (!good) ++s.deviceAuthRefused;
        return DEVIO_OK;
    }
    if (b.is(0x3B, 0x07, 0x01)) {
        if (!open(data) || data.size() != kSector) return DEVIO_COMMAND_INVALID;
        const unsigned keyNumber = b.bytes[3];
        bool good = keyNumber < s.authKeys.size() && s.authKeys[keyNumber].size() == kKeyBytes &&
                    s.challenge.size() == 32;
        if (good) {
            // Bytes 32 to 63, decrypted under the numbered key and XORed with bytes 0 to 31, must
            // equal the challenge.
            Bytes x(data.begin() + 32, data.begin() + 64);
            good = aes256Ecb(s.authKeys[keyNumber].data(), x, false);
            for (size_t i = 0; good && i < 32; ++i) good = (x[i] ^ data[i]) == s.challenge[i];
        }
        if (good) s.hostAuthKey = static_cast<int>(keyNumber);
        else ++s.hostAuthRefused;
        // The challenge is single-use whatever the outcome.
        s.challenge.clear();
        return DEVIO_OK;
    }
    if (b.is(0x3B, 0x06, 0x00)) {
        if (!open(data) || data.size() != kSector) return DEVIO_COMMAND_INVALID;
        s.activation = data;
        return DEVIO_OK;
    }
    if (b.is(0x3B, 0x05, 0x00))
        return writeArea(s.isoSectors, b.le32(3), b.le32(7), data) ? DEVIO_OK : DEVIO_COMMAND_INVALID;
    if (b.is(0x3B, 0x05, 0x05))
        return writeArea(s.userSectors, b.le32(3), b.le32(7), data) ? DEVIO_OK : DEVIO_COMMAND_INVALID;
    if (b.is(0x3B, 0x04, 0x00)) {
        if (!hasTrailer(data)) return DEVIO_COMMAND_INVALID;
        // The first byte gives the serial length, capped at 507 so the serial stays clear of the
        // trailer.
        const size_t n = std::min<size_t>(data[0], kTrailerAt - 1);
        s.serial.assign(data.begin() + 1, data.begin() + 1 + static_cast<long>(n));
        return DEVIO_OK;
    }
    if (b.is(0x3B, 0x08, 0x00)) {
        if (!open(data) || !hasTrailer(data)) return DEVIO_COMMAND_INVALID;
        const size_t n = data[7];
        // Entries are 24 bytes each and must end by byte 508: 20 entries fit (8 + 480 = 488), but
        // 21 would reach 512.
        if (kLunHead + n * 24 > kTrailerAt) return DEVIO_COMMAND_INVALID;
        s.luns.clear();
        for (size_t i = 0; i < n; ++i) {
            const unsigned char *e = data.data() + kLunHead + i * 24;
            VendorLun lun;
            lun.number = static_cast<uint32_t>(readLe(e, 4));
            lun.type = static_cast<uint32_t>(readLe(e + 4, 4));
            lun.start = readLe(e + 8, 8);
            lun.size = readLe(e + 16, 8);
            s.luns.push_back(lun);
        }
        return DEVIO_OK;
    }
    if (b.is(0x3B, 0x09, 0x03) && b.vendorMarker) {
        if (!open(data) || data.size() != kSector || data[0] != 0xFE) return DEVIO_COMMAND_INVALID;
        s.lockSectors.push_back(data);
        // Byte 1 equal to 2 makes every selector read AA 55; any other value makes them read 55
        // AA.
        const Bytes now = data[1] == 0x02 ? Bytes{0xAA, 0x55} : Bytes{0x55, 0xAA};
        for (int selector = 1; selector <= 3; ++selector) s.lockState[selector] = now;
        return DEVIO_OK;
    }
    return DEVIO_COMMAND_INVALID;
}

Bytes VendorDisk::lunTable(size_t entrySize) const {
    Bytes sector(kSector, 0);
    // Byte 7 holds the full LUN count even when fewer entries fit.
    sector[7] = static_cast<unsigned char>(m_state.luns.size());
    // With 504 bytes after the header, 21 entries of 24 bytes fit, or 18 of 28.
    const size_t fit = std::min(m_state.luns.size(), (kSector - kLunHead) / entrySize);
    for (size_t i = 0; i < fit; ++i) {
        const VendorLun &lun = m_state.luns[i];
        const size_t at = kLunHead + i * entrySize;
        // The 24-byte layout mirrors what the 0x08 write parses; the 28-byte layout is big-endian
        // start, size and type followed by 16 extra bytes.
        if (entrySize == 24) {
            putLe(sector, at, lun.number, 4);
            putLe(sector, at + 4, lun.type, 4);
            putLe(sector, at + 8, lun.start, 8);
            putLe(sector, at + 16, lun.size, 8);
        } else {
            putBe32(sector, at, static_cast<uint32_t>(lun.start));
            putBe32(sector, at + 4, static_cast<uint32_t>(lun.size));
            putBe32(sector, at + 8, lun.type);
            std::copy_n(lun.extra.begin(), std::min<size_t>(lun.extra.size(), 16), sector.begin() + at + 12);
        }
    }
    return sector;
}

uint32_t VendorDisk::onRead(const Bytes &out, size_t, Bytes &reply) {
    Bytes cdb, data;
    Block b;
    // A read transfer must carry no data of its own.
    if (!splitTransfer(out, cdb, data) || !data.empty()) return DEVIO_COMMAND_INVALID;
    if (cdb.size() >= 2 && cdb[0] == kRuvTag) return onRuvRead(cdb, reply);
    if (!knownBlock(cdb) || !parseBlock(cdb, b) || b.op != 0x3C) return DEVIO_COMMAND_INVALID;
    VendorDiskState &s = m_state;

    if (b.is(0x3C, 0x01, 0x05) && b.channelMarker) {
        // A busy sector has 0xD0 at byte 1 and 0x01 at byte 3; one is sent per read until the
        // count set by onQuorin runs out.
        if (m_busyLeft > 0) {
            --m_busyLeft;
            Bytes busy(kSector, 0);
            busy[1] = 0xD0;
            busy[3] = 0x01;
            reply = m_replyInClear ? busy : seal(busy);
        } else if (!m_pressReplies.empty()) {
            const Bytes press = m_pressReplies.front();
            m_pressReplies.pop_front();
            reply = m_replyInClear ? press : seal(press);
        } else {
            // Before any framed command, the read answers status 14 under command 0.
            const Bytes answer = m_reply.empty() ? secureDiskReplyBlock(0, kStatusCommandInvalid, Bytes()) : m_reply;
            reply = m_replyInClear ? answer : seal(answer);
        }
        return DEVIO_OK;
    }
    if (b.is(0x3C, 0x03, 0x00)) {
        reply.assign(kSector, 0);
        // The length byte keeps only the low 8 bits of the serial size.
        reply[0] = static_cast<unsigned char>(s.serial.size());
        std::copy_n(s.serial.begin(), std::min<size_t>(s.serial.size(), kSector - 1), reply.begin() + 1);
        return DEVIO_OK;
    }
    if (b.is(0x3C, 0x05, 0x01) && b.vendorMarker) {
        Bytes sector(kSector, 0);
        std::copy_n(s.veskInfo.begin(), std::min(s.veskInfo.size(), kSector), sector.begin());
        reply = seal(sector);
        return DEVIO_OK;
    }
    if (b.is(0x3C, 0x05, 0x01)) {
        reply.assign(kSector, 0);
        std::copy_n(s.firmwareId.begin(), std::min<size_t>(s.firmwareId.size(), 4), reply.begin());
        for (size_t i = 0; i < std::min<size_t>(s.identityText.size(), 24); ++i)
            reply[4 + 2 * i] = static_cast<unsigned char>(s.identityText[i]);
        return DEVIO_OK;
    }
    if (b.is(0x3C, 0x06, 0x01) && b.vendorMarker) {
        // The 32 random bytes, later reversed into the device-authentication key, sit at offset 2.
        s.random = fresh(s.nextRandom, 32);
        reply.assign(kSector, 0);
        std::copy(s.random.begin(), s.random.end(), reply.begin() + 2);
        return DEVIO_OK;
    }
    if (b.is(0x3C, 0x06, 0x01)) {
        s.challenge = fresh(s.nextChallenge, 32);
        Bytes filler;
        // The challenge sector is random filler with the 32-byte challenge at bytes 32 to 63.
        reply = fresh(filler, kSector);
        std::copy(s.challenge.begin(), s.challenge.end(), reply.begin() + 32);
        return DEVIO_OK;
    }
    if (b.is(0x3C, 0x02, 0x00) || b.is(0x3C, 0x02, 0x05)) {
        // A read of more than 200 sectors is refused.
        if (b.le32(7) > kMaxSectors) return DEVIO_COMMAND_INVALID;
        reply = readArea(b.area == 0x05 ? s.userSectors : s.isoSectors, b.le32(3), b.le32(7));
        return DEVIO_OK;
    }
    if (b.is(0x3C, 0x04, 0x02)) {
        // The vendor-marked variant answers 28-byte entries, the plain one 24-byte entries.
        reply = seal(lunTable(b.vendorMarker ? 28 : 24));
        return DEVIO_OK;
    }
    if (b.is(0x3C, 0x04, 0x05) && b.vendorMarker) {
        Bytes sector(kSector, 0);
        const auto found = s.lockState.find(b.bytes[6]);
        // A selector that was never set reads as 55 AA.
        const Bytes state = found != s.lockState.end() ? found->second : Bytes{0x55, 0xAA};
        std::copy_n(state.begin(), std::min(state.size(), kSector), sector.begin());
        reply = seal(sector);
        return DEVIO_OK;
    }
    return DEVIO_COMMAND_INVALID;
}

}  // namespace disk
}  // namespace bvemu
