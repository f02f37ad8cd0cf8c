/*
 * Emulates the disk's module-packet protocol. It keeps the PIN, the current challenge with a flag
 * saying whether it is still unused, and a lock count. A B1 request draws a new challenge. The
 * next AC or AE block is unmasked against that challenge and uses it up, so each block needs its
 * own B1 first. The accessors read the same state under the recursive mutex, so a test can see
 * what the device was sent.
 */
#include "emulator/hid/TavikDisk.h"

#include <openssl/rand.h>

#include <algorithm>

namespace bvemu {

const std::array<uint8_t, 14> TavikDisk::kFillerTable = {1, 4, 6, 9, 11, 14, 17, 19, 22, 24, 26, 28, 29, 31};
const std::array<uint8_t, 16> TavikDisk::kChangeTable = {0, 3, 5, 6, 9, 10, 12, 15, 17, 18, 21, 23, 24, 27, 29, 30};

namespace {

// Searches the table's n entries one by one and is true when position p is among them.
bool inTable(const uint8_t *table, size_t n, size_t p) { return std::find(table, table + n, p) != table + n; }

}  // namespace

TavikDisk::TavikDisk(Bytes pin) : m_pin(std::move(pin)) {}

Bytes TavikDisk::pin() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_pin;
}

bool TavikDisk::locked() const { return locks() != 0; }

unsigned TavikDisk::locks() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_locks;
}

Bytes TavikDisk::lastChallenge() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_challenge;
}

FakeHidDevice::Reply TavikDisk::answer(const FakeHidDevice::Request &request) {
    const Bytes &b = request.body;
    static const Bytes kHead = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00};
    if (b.size() < 11 || !std::equal(kHead.begin(), kHead.end(), b.begin())) return reply(withSw({}, sw::kWrongLength));
    // The two length bytes count the command byte and its data, but not the 8 header-and-length
    // bytes or the 2 trailing bytes. For example, a command with 32 data bytes declares 33, and
    // the whole packet is 8 + 33 + 2 = 43 bytes.
    const size_t declared = (static_cast<size_t>(b[6]) << 8) | b[7];
    if (declared == 0 || b.size() != 8 + declared + 2) return reply(withSw({}, sw::kWrongLength));
    const uint8_t command = b[8];
    // The data runs from just after the command byte up to the two trailing bytes, which are never
    // examined.
    const Bytes data(b.begin() + 9, b.begin() + 8 + static_cast<std::ptrdiff_t>(declared));
    // The challenge request and the lock take no data.
    if ((command == 0xB1 || command == 0xAD) && !data.empty()) return reply(withSw({}, sw::kWrongLength));
    switch (command) {
        case 0xB1: {
            m_challenge.assign(16, 0);
            RAND_bytes(m_challenge.data(), static_cast<int>(m_challenge.size()));
            m_fresh = true;
            // The reply repeats the first nine bytes, up to and including the command byte, ahead
            // of the challenge.
            Bytes out(b.begin(), b.begin() + 9);
            out.insert(out.end(), m_challenge.begin(), m_challenge.end());
            return reply(withSw(out, sw::kOk));
        }
        case 0xAC:
        case 0xAE: {
            if (data.size() != 32) return reply(withSw({}, sw::kWrongLength));
            if (!m_fresh) return reply(withSw({}, sw::kConditions));
            // The flag is cleared before the PIN is compared, so even a failing block uses up the
            // challenge.
            m_fresh = false;
            Bytes first, second;  // verification: PIN bytes; change: old PIN, new PIN
            for (size_t p = 0; p < 32; ++p) {
                if (command == 0xAC) {
                    // Filler positions carry nothing. Of the 18 remaining bytes, the first 16 are
                    // unmasked with the challenge and the last two are kept raw, to be checked for
                    // zero below.
                    if (inTable(kFillerTable.data(), kFillerTable.size(), p)) continue;
                    const size_t k = first.size();
                    first.push_back(k < 16 ? static_cast<uint8_t>(data[p] ^ m_challenge[k]) : data[p]);
                } else if (inTable(kChangeTable.data(), kChangeTable.size(), p)) {
                    second.push_back(static_cast<uint8_t>(data[p] ^ m_challenge[second.size()]));
                } else {
                    first.push_back(static_cast<uint8_t>(data[p] ^ m_challenge[first.size()]));
                }
            }
            if (command == 0xAC) {
                // first holds exactly 18 bytes here, because 32 positions minus the 14 filler
                // positions remain.
                if (first[16] != 0 || first[17] != 0) return reply(withSw({}, sw::kWrongData));
                first.resize(16);
            }
            if (first != m_pin) return reply(withSw({}, sw::kPinWrong));
            if (command == 0xAE) m_pin = second;
            return reply(withSw({}, sw::kOk));
        }
        case 0xAD:
            ++m_locks;
            return reply(withSw({}, sw::kOk));
        default:
            return reply(withSw({}, sw::kUnknown));
    }
}

}  // namespace bvemu
