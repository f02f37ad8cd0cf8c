/*
 * Emulates the lock module and its two loaders behind one HID handler. handle() records every
 * request body. It then answers either the status word that refuseAt set for that zero-based
 * position, or whatever answer() works out for the device kind. The module reads short APDUs and
 * checks CLA, INS and header form in that order. The loaders read extended APDUs with
 * little-endian lengths, except that the common loader passes bare E0 02 packets to its
 * EncryptedLoader. All counters and lists sit under one mutex, and the accessors return copies.
 */
#include "emulator/hid/HidLockDevice.h"

#include <algorithm>

namespace bvemu {

namespace {

// The status goes high byte first, so 0x6A80 appends 6A then 80.
Bytes withStatus(Bytes data, uint16_t sw) {
    data.push_back(static_cast<uint8_t>(sw >> 8));
    data.push_back(static_cast<uint8_t>(sw));
    return data;
}

constexpr uint16_t kOk = 0x9000;
constexpr uint16_t kWrongLength = 0x6700;
constexpr uint16_t kWrongData = 0x6A80;
constexpr uint16_t kUnknown = 0x6D00;
constexpr uint16_t kWrongP1P2 = 0x6A86;
constexpr uint16_t kWrongCla = 0x6E00;

// A short APDU: header, then nothing, Le, or Lc and data (and maybe Le).
bool parseShort(const Bytes &body, HidLockDevice::Apdu *apdu) {
    if (body.size() < 4) return false;
    *apdu = HidLockDevice::Apdu{body[0], body[1], body[2], body[3], {}};
    // Four bytes are the header alone; a fifth byte is read as Le, so the data stays empty.
    if (body.size() <= 5) return true;
    const size_t lc = body[4];
    // Byte 4 is Lc, and the body must end right after the data or one Le byte later. For example,
    // 80 FE 00 00 04 plus four bytes is 9 = 5 + 4.
    if (body.size() != 5 + lc && body.size() != 6 + lc) return false;
    apdu->data.assign(body.begin() + 5, body.begin() + 5 + static_cast<std::ptrdiff_t>(lc));
    return true;
}

// An extended APDU with little-endian lengths: header, then nothing, 00 and
// Le (2 bytes), or 00, Lc (2 bytes) and the data.
bool parseLittle(const Bytes &body, HidLockDevice::Apdu *apdu) {
    if (body.size() < 4) return false;
    *apdu = HidLockDevice::Apdu{body[0], body[1], body[2], body[3], {}};
    // A 4-byte body is the header alone, and a 7-byte body is taken as 00 plus a two-byte Le with
    // no data.
    if (body.size() == 4 || body.size() == 7) return true;
    if (body.size() < 7 || body[4] != 0x00) return false;
    // Lc is low byte first: 10 01 gives 0x0110 = 272, and the body must then be 7 + 272 bytes, or
    // 9 + 272 with a two-byte Le.
    const size_t lc = static_cast<size_t>(body[5]) | (static_cast<size_t>(body[6]) << 8);
    if (body.size() != 7 + lc && body.size() != 9 + lc) return false;
    apdu->data.assign(body.begin() + 7, body.begin() + 7 + static_cast<std::ptrdiff_t>(lc));
    return true;
}

// The status the module's header and form earn before a command runs (0:
// none): P1 P2 00 00; 80 FB and 80 1A with an Le alone, 80 FE with its data
// and no Le.
uint16_t moduleHeaderStatus(const Bytes &body, const HidLockDevice::Apdu &apdu) {
    if (apdu.p1 != 0x00 || apdu.p2 != 0x00) return kWrongP1P2;
    // An Le alone means exactly header plus one byte, so 80 FB 00 00 00 passes while the bare
    // 4-byte header earns 67 00.
    const bool withLe = body.size() == 5;
    // Data with no trailing Le byte: the body ends exactly at the data.
    const bool withData = !apdu.data.empty() && body.size() == 5 + apdu.data.size();
    return (apdu.ins == 0xFE ? withData : withLe) ? 0 : kWrongLength;
}

}  // namespace

const Bytes HidLockDevice::kToLoaderGuard = {0x4C, 0x4B, 0x52, 0xD4};

HidLockDevice::HidLockDevice(Kind kind, std::string version) : m_kind(kind), m_version(std::move(version)) {}

FakeHidDevice::Handler HidLockDevice::handler() {
    return [this](const FakeHidDevice::Request &request) { return handle(request); };
}

void HidLockDevice::refuseAt(size_t position, uint16_t sw) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // A later call for the same position replaces the earlier status word.
    m_refused[position] = sw;
}

std::vector<Bytes> HidLockDevice::requests() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_requests;
}

std::vector<HidLockDevice::Apdu> HidLockDevice::records() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_records;
}

unsigned HidLockDevice::toLoaderSwitches() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_toLoader;
}

unsigned HidLockDevice::erasures() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_erased;
}

FakeHidDevice::Reply HidLockDevice::handle(const FakeHidDevice::Request &request) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // The position is taken before the push, so the first request is 0. A refused request is still
    // recorded, but answer() is skipped and no counter moves.
    const size_t position = m_requests.size();
    m_requests.push_back(request.body);
    FakeHidDevice::Reply reply;
    // This device sends no trailing report after its reply.
    reply.trailer = false;
    auto refused = m_refused.find(position);
    reply.body = refused != m_refused.end() ? withStatus({}, refused->second) : answer(request.body);
    return reply;
}

Bytes HidLockDevice::answer(const Bytes &body) {
    const Bytes version(m_version.begin(), m_version.end());
    Apdu apdu;
    if (m_kind == Kind::Module) {
        // The checks run in order (length, CLA, INS, then header form), so a wrong CLA answers 6E
        // 00 even when the INS is unknown too.
        if (!parseShort(body, &apdu)) return withStatus({}, kWrongLength);
        if (apdu.cla != 0x80) return withStatus({}, kWrongCla);
        if (apdu.ins != 0xFB && apdu.ins != 0xFE && apdu.ins != 0x1A) return withStatus({}, kUnknown);
        if (const uint16_t refused = moduleHeaderStatus(body, apdu)) return withStatus({}, refused);
        switch (apdu.ins) {
            case 0xFB: return withStatus(version, kOk);
            case 0xFE:
                // Only an exact match of the four guard bytes counts a switch; anything else
                // answers 6A 80 and leaves m_toLoader unchanged.
                if (apdu.data != kToLoaderGuard) return withStatus({}, kWrongData);
                ++m_toLoader;
                return withStatus({}, kOk);
            case 0x1A: ++m_erased; return withStatus({}, kOk);
            default: return withStatus({}, kUnknown);
        }
    }
    // A bare packet of the block transfer.
    if (m_kind == Kind::CommonLoader && body.size() >= 2 && body[0] == 0xE0 && body[1] == 0x02) {
        // Built at its final size (GCC 12 at -O2 reports a false bound on an insert).
        Bytes payload(1 + body.size());
        // The bare packet is passed on behind one leading 0xEE byte; the vector is built at full
        // size first, so std::copy needs no growth.
        payload[0] = 0xEE;
        std::copy(body.begin(), body.end(), payload.begin() + 1);
        const Bytes status = m_blocks.handle(payload);
        // An empty status from the block transfer answers 67 00.
        if (status.empty()) return withStatus({}, kWrongLength);
        // A status byte of 0x05, for example, answers 6F 05.
        return withStatus({}, status[0] == 0x00 ? kOk : static_cast<uint16_t>(0x6F00 | status[0]));
    }
    if (!parseLittle(body, &apdu)) return withStatus({}, kWrongLength);
    // Only the loaders get here, since the module returned above.
    if (apdu.cla == 0xE0 && apdu.ins == 0x04) {
        // Its version: P1 P2 00 00, no data.
        if (apdu.p1 != 0x00 || apdu.p2 != 0x00) return withStatus({}, kWrongP1P2);
        // An Le is allowed, but any data is refused.
        if (!apdu.data.empty()) return withStatus({}, kWrongLength);
        return withStatus(version, kOk);
    }
    if (m_kind == Kind::FPLoader) {
        // Every other APDU that parses, whatever its CLA, is kept and acknowledged.
        m_records.push_back(apdu);
        return withStatus({}, kOk);
    }
    return withStatus({}, kUnknown);
}

}  // namespace bvemu
