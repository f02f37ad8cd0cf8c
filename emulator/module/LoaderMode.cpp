// The module's USB loader. It takes ISO 7816-style APDUs with two-byte
// lengths (no leading zero byte) as the body of a WBF frame and answers with
// its reply data and a status word in a frame of the same kind:
//
//   00 32 00 00  start a transfer (forgets the blocks of an earlier one)
//   00 32 01 00  one block: Lc 10 02, 4096 bytes and their 16-bit sum, high byte first
//   00 32 02 00  end of the blocks
//   00 33 00 00  finish: the received image becomes the firmware and the module
//                comes back as its application (ModuleMode::Application), at the
//                version label of a stand-in image
//   00 4F 00 00  erase the application firmware
//   00 30 00 00  serial number      00 31 00 00  firmware identification
//
// Each command comes in the one form the host gives it: 32 01 with its Lc and
// block, 4F alone, every other with a two-byte Le and no data. Another form
// answers 6700; a P1 other than the ones above (00 but for 32) or a P2 other
// than 00 answers 6A86. Both are checked before the command is carried out.
//
// Status words: 9000 done, 6700 wrong length, 6985 out of order, 6A80 wrong
// checksum, 6A84 the image does not fit, 6A86 wrong P1, 6D00 unknown INS,
// 6E00 wrong CLA. A module packet is answered with a module packet of status
// 0xFA: the application is not running. The command log records an APDU as
// its INS with P1, P2 and what follows as data, and the status word answered.
#include <algorithm>

#include "emulator/module/FingerModule.h"

namespace bvemu {

namespace {

constexpr uint16_t kSwOk = 0x9000;
constexpr uint16_t kSwWrongLength = 0x6700;
constexpr uint16_t kSwOutOfOrder = 0x6985;
constexpr uint16_t kSwWrongChecksum = 0x6A80;
constexpr uint16_t kSwNoSpace = 0x6A84;
constexpr uint16_t kSwWrongP1 = 0x6A86;
constexpr uint16_t kSwUnknownIns = 0x6D00;
constexpr uint16_t kSwWrongCla = 0x6E00;

constexpr uint8_t kInsTransfer = 0x32;
constexpr uint8_t kInsFinish = 0x33;
constexpr uint8_t kInsErase = 0x4F;
constexpr uint8_t kInsSerialNumber = 0x30;
constexpr uint8_t kInsFirmwareId = 0x31;
constexpr uint8_t kTransferStart = 0x00;
constexpr uint8_t kTransferBlock = 0x01;
constexpr uint8_t kTransferEnd = 0x02;

constexpr size_t kBlockSize = 4096;
constexpr uint8_t kModulePacketHead[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00};

struct Apdu {
    uint8_t cla = 0;
    uint8_t ins = 0;
    uint8_t p1 = 0;
    uint8_t p2 = 0;
    std::vector<uint8_t> data;
    bool hasLe = false;
};

// Header alone; header and Le; header, Lc and data; header, Lc, data and Le.
bool parseApdu(const std::vector<uint8_t> &body, Apdu *apdu) {
    if (body.size() < 4) return false;
    apdu->cla = body[0];
    apdu->ins = body[1];
    apdu->p1 = body[2];
    apdu->p2 = body[3];
    const size_t rest = body.size() - 4;
    if (rest == 0) return true;
    if (rest == 2) {
        apdu->hasLe = true;
        return true;
    }
    if (rest < 2) return false;
    const size_t lc = (static_cast<size_t>(body[4]) << 8) | body[5];
    if (lc == 0 || (rest != 2 + lc && rest != 2 + lc + 2)) return false;
    apdu->hasLe = rest == 2 + lc + 2;
    apdu->data.assign(body.begin() + 6, body.begin() + 6 + static_cast<std::ptrdiff_t>(lc));
    return true;
}

bool knownIns(uint8_t ins) {
    return ins == kInsTransfer || ins == kInsFinish || ins == kInsErase || ins == kInsSerialNumber ||
           ins == kInsFirmwareId;
}

// The status a known command's header and form earn before it runs (0: none).
uint16_t headerStatus(const Apdu &apdu) {
    const bool transfer = apdu.ins == kInsTransfer;
    const bool p1Ok = transfer ? apdu.p1 <= kTransferEnd : apdu.p1 == 0x00;
    if (!p1Ok || apdu.p2 != 0x00) return kSwWrongP1;
    bool formOk = apdu.hasLe && apdu.data.empty();
    if (transfer && apdu.p1 == kTransferBlock) formOk = !apdu.hasLe && !apdu.data.empty();
    if (apdu.ins == kInsErase) formOk = !apdu.hasLe && apdu.data.empty();
    return formOk ? 0 : kSwWrongLength;
}

bool isModulePacket(const std::vector<uint8_t> &body) {
    return body.size() >= sizeof kModulePacketHead &&
           std::equal(std::begin(kModulePacketHead), std::end(kModulePacketHead), body.begin());
}

uint16_t blockSum(const uint8_t *data) {
    unsigned sum = 0;
    for (size_t i = 0; i < kBlockSize; ++i) sum += data[i];
    return static_cast<uint16_t>(sum);
}

}  // namespace

void FingerModule::handleLoaderFrame(const std::vector<uint8_t> &body) {
    CommandRecord record;
    record.at = std::chrono::steady_clock::now();

    if (isModulePacket(body)) {
        bool enciphered = false;
        std::vector<uint8_t> payload;
        if (wire::parsePacket(body, &enciphered, &payload) == wire::PacketError::None && !payload.empty() &&
            !enciphered) {
            record.command = payload[0];
            record.data.assign(payload.begin() + 1, payload.end());
        }
        record.enciphered = enciphered;
        record.problem = "loader";
        record.status = status::kStateInvalid;
        send(wire::buildFrame(wire::buildPacket({status::kStateInvalid}, false)), nullptr, &record);
        appendLog(std::move(record));
        return;
    }

    auto answer = [&](uint16_t sw, std::vector<uint8_t> data, const Fault *fault) {
        record.status = sw;
        data.push_back(static_cast<uint8_t>(sw >> 8));
        data.push_back(static_cast<uint8_t>(sw));
        send(wire::buildFrame(data), fault, &record);
        appendLog(std::move(record));
    };

    Apdu apdu;
    if (!parseApdu(body, &apdu)) {
        record.problem = "apdu";
        return answer(kSwWrongLength, {}, nullptr);
    }
    record.command = apdu.ins;
    record.data.assign(body.begin() + 2, body.end());

    Fault fault;
    const bool faulty = takeFault(record.command, &fault);
    if (faulty) record.fault = fault.text();
    if (faulty && fault.kind == FaultKind::Unplug) {
        m_active->unplugLater();
        appendLog(std::move(record));
        return;
    }
    const Fault *applied = faulty ? &fault : nullptr;

    uint16_t refused = 0;
    if (takeRefusal(apdu.ins, apdu.p1, &refused)) return answer(refused, {}, applied);
    if (apdu.cla != 0x00) return answer(kSwWrongCla, {}, applied);
    if (!knownIns(apdu.ins)) return answer(kSwUnknownIns, {}, applied);
    if (const uint16_t refused = headerStatus(apdu)) return answer(refused, {}, applied);

    FirmwareState &f = m_state.firmware;
    switch (apdu.ins) {
        case kInsTransfer:
            if (apdu.p1 == kTransferStart) {
                f.transferOpen = true;
                f.transferEnded = false;
                f.received.clear();
                f.blockChecksums.clear();
                return answer(kSwOk, {}, applied);
            }
            if (apdu.p1 == kTransferBlock) {
                if (!f.transferOpen) return answer(kSwOutOfOrder, {}, applied);
                if (apdu.data.size() != kBlockSize + 2) return answer(kSwWrongLength, {}, applied);
                const uint16_t sent = static_cast<uint16_t>((apdu.data[kBlockSize] << 8) | apdu.data[kBlockSize + 1]);
                if (blockSum(apdu.data.data()) != sent) return answer(kSwWrongChecksum, {}, applied);
                if (f.received.size() + kBlockSize > m_config.firmware.loaderCapacity)
                    return answer(kSwNoSpace, {}, applied);
                f.received.insert(f.received.end(), apdu.data.begin(), apdu.data.begin() + kBlockSize);
                f.blockChecksums.push_back(sent);
                return answer(kSwOk, {}, applied);
            }
            if (apdu.p1 == kTransferEnd) {
                if (!f.transferOpen) return answer(kSwOutOfOrder, {}, applied);
                f.transferOpen = false;
                f.transferEnded = true;
                return answer(kSwOk, {}, applied);
            }
            break;
        case kInsFinish:
            if (!f.transferEnded) return answer(kSwOutOfOrder, {}, applied);
            f.transferEnded = false;
            f.finishes += 1;
            f.erased = false;
            adoptReceivedLabel();
            reenumerateAs(ModuleMode::Application);
            return answer(kSwOk, {}, applied);
        case kInsErase:
            f.erased = true;
            f.transferOpen = false;
            f.transferEnded = false;
            return answer(kSwOk, {}, applied);
        case kInsSerialNumber:
            return answer(kSwOk, m_state.serialNumber, applied);
        case kInsFirmwareId:
            return answer(kSwOk, {m_state.firmwareId.begin(), m_state.firmwareId.end()}, applied);
        default:
            break;
    }
    return answer(kSwUnknownIns, {}, applied);
}

}  // namespace bvemu
