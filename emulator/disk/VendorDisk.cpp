#include "emulator/disk/VendorDisk.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "emulator/disk/DiskDeviceMath.h"

namespace bvemu {
namespace disk {

namespace {

constexpr size_t kSector = 512;
constexpr size_t kTrailerAt = 508;
constexpr size_t kKeyBytes = 32;
constexpr size_t kLunHead = 8;
constexpr size_t kMaxSectors = 200;

// Quorin statuses the disk answers with.
constexpr unsigned char kStatusOk = 0;
constexpr unsigned char kStatusCommandInvalid = 14;

// The block the host sent, named by its leading bytes and its marker.
struct Block {
    unsigned char op = 0;
    unsigned char function = 0;
    unsigned char area = 0;
    bool channelMarker = false;  // 01 at 13, 4F at 14
    bool vendorMarker = false;   // 01 at 8, 4F at 14
    const unsigned char *bytes = nullptr;

    bool is(unsigned char o, unsigned char f, unsigned char a) const { return op == o && function == f && area == a; }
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
    block.vendorMarker = cdb[8] == 0x01 && cdb[14] == 0x4F;
    block.bytes = cdb.data();
    return true;
}

bool hasTrailer(const Bytes &sector) {
    return sector.size() == kSector && sector[508] == 0xF6 && sector[509] == 0x28 && sector[510] == 0x55 &&
           sector[511] == 0xAA;
}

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
        const auto found = area.find(first + i);
        if (found != area.end())
            out.insert(out.end(), found->second.begin(), found->second.end());
        else
            out.insert(out.end(), kSector, 0);
    }
    return out;
}

bool writeArea(std::map<uint32_t, Bytes> &area, uint32_t first, uint32_t count, const Bytes &data) {
    if (data.size() != static_cast<size_t>(count) * kSector) return false;
    for (uint32_t i = 0; i < count; ++i)
        area[first + i] = Bytes(data.begin() + static_cast<long>(i * kSector),
                                data.begin() + static_cast<long>((i + 1) * kSector));
    return true;
}

}  // namespace

VendorDiskState VendorDisk::state() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_state;
}

void VendorDisk::withState(const std::function<void(VendorDiskState &)> &change) {
    std::lock_guard<std::mutex> hold(m_lock);
    change(m_state);
}

bool VendorDisk::open(Bytes &data) const {
    if (m_state.channelKey.size() != kKeyBytes) return true;
    return aes256Ecb(m_state.channelKey.data(), data, false);
}

Bytes VendorDisk::seal(Bytes plain) const {
    if (m_state.channelKey.size() == kKeyBytes && !aes256Ecb(m_state.channelKey.data(), plain, true)) return Bytes();
    return plain;
}

uint32_t VendorDisk::onQuorin(const Bytes &block) {
    Bytes body;
    bool crcOk = false;
    bool trailerOk = false;
    if (!secureDiskCommandBody(block, body, crcOk, trailerOk) || !crcOk || !trailerOk) return DEVIO_COMMAND_INVALID;
    // 55 AA 00 cmd 00 00 n (2) data
    if (body.size() < 8 || body[0] != 0x55 || body[1] != 0xAA || readBe16(body.data() + 6) != body.size() - 8)
        return DEVIO_COMMAND_INVALID;
    const unsigned char cmd = body[3];
    const Bytes data(body.begin() + 8, body.end());
    m_state.quorinCommands.push_back(cmd);

    unsigned char status = kStatusOk;
    Bytes answer;
    switch (cmd) {
        case 0x7F:
            answer.assign(m_state.version.begin(), m_state.version.end());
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
            break;
        case 0x00:
            m_state.lastApdu = data;
            answer = m_state.apduAnswer;
            break;
        default:
            status = kStatusCommandInvalid;
    }
    const auto forced = m_state.quorinStatus.find(cmd);
    if (forced != m_state.quorinStatus.end()) status = forced->second;
    m_reply = secureDiskReplyBlock(cmd, status, status == kStatusOk ? answer : Bytes());
    m_busyLeft = m_state.busyReads;
    return DEVIO_OK;
}

uint32_t VendorDisk::onWrite(const Bytes &out) {
    Bytes cdb, data;
    Block b;
    if (!splitTransfer(out, cdb, data) || !parseBlock(cdb, b) || b.op != 0x3B) return DEVIO_COMMAND_INVALID;
    VendorDiskState &s = m_state;

    if (b.is(0x3B, 0x02, 0x05) && b.channelMarker) {
        if (data.size() != kSector) return DEVIO_COMMAND_INVALID;
        // A framed command deciphers under the channel key; one whose frame
        // does not hold then is taken in clear (the secure disks' raw APDUs),
        // and its answer goes back in clear.
        Bytes opened = data;
        m_replyInClear = false;
        if (open(opened) && onQuorin(opened) == DEVIO_OK) return DEVIO_OK;
        if (m_state.channelKey.size() != kKeyBytes) return DEVIO_COMMAND_INVALID;
        m_replyInClear = true;
        return onQuorin(data);
    }
    if (b.is(0x3B, 0x03, 0x05) && b.channelMarker) {
        if (!open(data) || data.size() != kSector) return DEVIO_COMMAND_INVALID;
        if (data[0] == 0xAA && data[1] == 0x55) s.connected = true;
        else if (data[0] == 0x55 && data[1] == 0xAA) s.connected = false;
        else return DEVIO_COMMAND_INVALID;
        return DEVIO_OK;
    }
    if (b.is(0x3B, 0x01, 0x00)) {
        if (!open(data) || data.size() != kSector || std::memcmp(data.data(), "BOOTROM", 7) != 0)
            return DEVIO_COMMAND_INVALID;
        s.inLoader = true;
        return DEVIO_OK;
    }
    if (b.is(0x3B, 0x07, 0x01) && b.vendorMarker) {
        if (s.refuseDeviceAuth) return DEVIO_COMMAND_INVALID;
        Bytes key = s.random;
        std::reverse(key.begin(), key.end());
        bool good = key.size() == kKeyBytes && data.size() == kSector && aes256Ecb(key.data(), data, false);
        if (good) {
            Bytes expected(kSector, 0);
            std::memcpy(expected.data(), s.platformId.data(), std::min<size_t>(s.platformId.size(), 32));
            expected[32] = 0x0B;
            std::memcpy(expected.data() + 33, s.vendorId.data(), std::min<size_t>(s.vendorId.size(), 32));
            good = data == expected;
        }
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
            Bytes x(data.begin() + 32, data.begin() + 64);
            good = aes256Ecb(s.authKeys[keyNumber].data(), x, false);
            for (size_t i = 0; good && i < 32; ++i) good = (x[i] ^ data[i]) == s.challenge[i];
        }
        if (good) s.hostAuthKey = static_cast<int>(keyNumber);
        else ++s.hostAuthRefused;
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
        const size_t n = std::min<size_t>(data[0], kTrailerAt - 1);
        s.serial.assign(data.begin() + 1, data.begin() + 1 + static_cast<long>(n));
        return DEVIO_OK;
    }
    if (b.is(0x3B, 0x08, 0x00)) {
        if (!open(data) || !hasTrailer(data)) return DEVIO_COMMAND_INVALID;
        const size_t n = data[7];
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
        const Bytes now = data[1] == 0x02 ? Bytes{0xAA, 0x55} : Bytes{0x55, 0xAA};
        for (int selector = 1; selector <= 3; ++selector) s.lockState[selector] = now;
        return DEVIO_OK;
    }
    return DEVIO_COMMAND_INVALID;
}

Bytes VendorDisk::lunTable(size_t entrySize) const {
    Bytes sector(kSector, 0);
    sector[7] = static_cast<unsigned char>(m_state.luns.size());
    const size_t fit = std::min(m_state.luns.size(), (kSector - kLunHead) / entrySize);
    for (size_t i = 0; i < fit; ++i) {
        const VendorLun &lun = m_state.luns[i];
        const size_t at = kLunHead + i * entrySize;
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
    if (!splitTransfer(out, cdb, data) || !data.empty() || !parseBlock(cdb, b) || b.op != 0x3C)
        return DEVIO_COMMAND_INVALID;
    VendorDiskState &s = m_state;

    if (b.is(0x3C, 0x01, 0x05) && b.channelMarker) {
        if (m_busyLeft > 0) {
            --m_busyLeft;
            Bytes busy(kSector, 0);
            busy[1] = 0xD0;
            busy[3] = 0x01;
            reply = m_replyInClear ? busy : seal(busy);
        } else {
            const Bytes answer = m_reply.empty() ? secureDiskReplyBlock(0, kStatusCommandInvalid, Bytes()) : m_reply;
            reply = m_replyInClear ? answer : seal(answer);
        }
        return DEVIO_OK;
    }
    if (b.is(0x3C, 0x03, 0x00)) {
        reply.assign(kSector, 0);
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
        s.random = fresh(s.nextRandom, 32);
        reply.assign(kSector, 0);
        std::copy(s.random.begin(), s.random.end(), reply.begin() + 2);
        return DEVIO_OK;
    }
    if (b.is(0x3C, 0x06, 0x01)) {
        s.challenge = fresh(s.nextChallenge, 32);
        Bytes filler;
        reply = fresh(filler, kSector);
        std::copy(s.challenge.begin(), s.challenge.end(), reply.begin() + 32);
        return DEVIO_OK;
    }
    if (b.is(0x3C, 0x02, 0x00) || b.is(0x3C, 0x02, 0x05)) {
        if (b.le32(7) > kMaxSectors) return DEVIO_COMMAND_INVALID;
        reply = readArea(b.area == 0x05 ? s.userSectors : s.isoSectors, b.le32(3), b.le32(7));
        return DEVIO_OK;
    }
    if (b.is(0x3C, 0x04, 0x02)) {
        reply = seal(lunTable(b.vendorMarker ? 28 : 24));
        return DEVIO_OK;
    }
    if (b.is(0x3C, 0x04, 0x05) && b.vendorMarker) {
        Bytes sector(kSector, 0);
        const auto found = s.lockState.find(b.bytes[6]);
        const Bytes state = found != s.lockState.end() ? found->second : Bytes{0x55, 0xAA};
        std::copy_n(state.begin(), std::min(state.size(), kSector), sector.begin());
        reply = seal(sector);
        return DEVIO_OK;
    }
    return DEVIO_COMMAND_INVALID;
}

}  // namespace disk
}  // namespace bvemu
