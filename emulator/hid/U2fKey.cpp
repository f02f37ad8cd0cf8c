/*
 * Emulates the fingerprint key as a small state machine driven by class-FE APDUs. One command
 * starts an operation (enrol, verify or capture), and later polling commands advance it, with
 * m_polls counting those polls. headerStatus vets P1, P2 and the APDU case before any state
 * changes. answer then carries out the command on the set of enrolled finger indexes. setFingers,
 * fingers and aborts let a test seed and inspect that state under the mutex.
 */
#include "emulator/hid/U2fKey.h"

#include <algorithm>
#include <cstring>

namespace bvemu {

namespace {

// The number of image bytes in each block that 78 01 returns.
constexpr size_t kBlock = 3400;

// Requires an exact 13-byte match, so a payload that only begins with the text still fails.
bool hasText(const KeyApdu &apdu, const char *text) {
    return apdu.data.size() == 13 && std::memcmp(apdu.data.data(), text, 13) == 0;
}

}  // namespace

void U2fKey::setFingers(std::set<uint8_t> fingers) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_fingers = std::move(fingers);
}

std::set<uint8_t> U2fKey::fingers() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_fingers;
}

unsigned U2fKey::aborts() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_aborts;
}

namespace {

// The status a known command's header and case earn before it is carried out
// (0: none; an unknown command gets none here).
uint16_t headerStatus(const KeyApdu &apdu) {
    // These are the three APDU cases the checks need: neither data nor Le, Le only, and data only.
    // Data together with an Le matches none of them, so every command refuses that form.
    const bool case1 = !apdu.hasLe && apdu.data.empty();
    const bool case2 = apdu.hasLe && apdu.data.empty();
    const bool case3 = !apdu.hasLe && !apdu.data.empty();
    bool paramsOk = apdu.p1 == 0x00 && apdu.p2 == 0x00;
    bool formOk = case1;
    switch (apdu.ins) {
        case 0x71:
        case 0x72:
            formOk = case3;
            break;
        case 0x73:  // P1: the finger index + 1, or 0 for all
            paramsOk = apdu.p2 == 0x00;
            formOk = case3;
            break;
        case 0x75:
            formOk = case2;
            break;
        case 0x76:
            paramsOk = apdu.p1 == 0x80 && apdu.p2 == 0x00;
            formOk = case2;
            break;
        case 0x78:  // P1 1: block P2
            paramsOk = apdu.p1 == 0x01 || (apdu.p1 == 0x00 && apdu.p2 == 0x00);
            break;
        case 0x77:
        case 0x10:
            break;
        default:
            return 0;
    }
    // A bad P1 or P2 is reported before a wrong case, so 75 sent with P1 01 and data answers 6A
    // 86, not 67 00.
    if (!paramsOk) return 0x6A86;
    return formOk ? 0 : sw::kWrongLength;
}

}  // namespace

FakeHidDevice::Reply U2fKey::answer(const FakeHidDevice::Request &request) {
    KeyApdu apdu;
    if (!parseKeyApdu(request.body, &apdu)) return reply(withSw({}, sw::kWrongLength));
    if (apdu.cla != 0xFE) return reply(withSw({}, sw::kUnknown));
    // An unknown instruction gets no status from headerStatus and falls through to the 6D 00
    // default below.
    if (const uint16_t refused = headerStatus(apdu)) return reply(withSw({}, refused));
    switch (apdu.ins) {
        case 0x71:
        case 0x72:
            if (!hasText(apdu, apdu.ins == 0x71 ? "u2f enroll fp" : "u2f verify fp"))
                return reply(withSw({}, sw::kWrongData));
            // Starting enrol or verify resets the poll count and replaces any operation in
            // progress, including a capture.
            m_op = apdu.ins == 0x71 ? Op::Enrol : Op::Verify;
            m_polls = 0;
            return reply(withSw({}, sw::kOk));
        case 0x73:
            if (!hasText(apdu, "u2f delete fp")) return reply(withSw({}, sw::kWrongData));
            // P1 0 clears all fingers and succeeds even when none are enrolled. Any other P1 names
            // index P1 - 1, and a missing index answers kNotFound.
            if (apdu.p1 == 0) {
                m_fingers.clear();
            } else if (m_fingers.erase(static_cast<uint8_t>(apdu.p1 - 1)) == 0) {
                return reply(withSw({}, sw::kNotFound));
            }
            return reply(withSw({}, sw::kOk));
        case 0x75: {
            if (m_op == Op::Enrol) {
                // With presses at 2, the first poll answers F0 and the second completes. With
                // presses at 0 or 1, the first poll completes.
                if (++m_polls < presses) return reply(withSw({0xF0}, sw::kOk));
                uint8_t free = 0;
                while (m_fingers.count(free)) ++free;
                m_fingers.insert(free);
                m_op = Op::None;
                return reply(withSw({0xF1}, sw::kOk));
            }
            if (m_op == Op::Verify) {
                m_op = Op::None;
                // Verification finishes on the first poll and succeeds whenever any finger is
                // enrolled.
                return reply(withSw({static_cast<uint8_t>(m_fingers.empty() ? 0xF2 : 0xF1)}, sw::kOk));
            }
            return reply(withSw({0x05}, sw::kOk));
        }
        case 0x76: {
            Bytes list(m_fingers.begin(), m_fingers.end());
            return reply(withSw(list, sw::kOk));
        }
        case 0x77:
            m_op = Op::Image;
            m_polls = 0;
            return reply(withSw({}, sw::kOk));
        case 0x78: {
            if (m_op != Op::Image) return reply(withSw({}, sw::kConditions));
            // Uses ceiling division: a 7000-byte image makes three blocks of 3400, 3400 and 200
            // bytes, and an empty image makes no blocks.
            const size_t blocks = (image.size() + kBlock - 1) / kBlock;
            if (apdu.p1 == 0) {
                // With imageWaits at 1, the first status poll after 77 answers F0, delayed by
                // waitDelayMs, and the second reports F1 and the block count.
                if (m_polls++ < imageWaits) {
                    FakeHidDevice::Reply r = reply(withSw({0xF0}, sw::kOk));
                    r.delayMs = waitDelayMs;
                    return r;
                }
                return reply(withSw({0xF1, static_cast<uint8_t>(blocks)}, sw::kOk));
            }
            // Blocks can be fetched as soon as a capture starts, even before the status polls
            // report F1.
            if (apdu.p2 >= blocks) return reply(withSw({}, sw::kWrongP1P2));
            const size_t at = apdu.p2 * kBlock;
            const size_t take = std::min(kBlock, image.size() - at);
            return reply(withSw(Bytes(image.begin() + static_cast<std::ptrdiff_t>(at),
                                      image.begin() + static_cast<std::ptrdiff_t>(at + take)),
                                sw::kOk));
        }
        case 0x10:
            // An abort ends whatever operation was running, so a later 78 answers kConditions
            // until 77 is sent again.
            ++m_aborts;
            m_op = Op::None;
            return reply(withSw({}, sw::kOk));
        default:
            return reply(withSw({}, sw::kUnknown));
    }
}

}  // namespace bvemu
