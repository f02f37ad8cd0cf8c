/*
 * Sits between the mass-storage fakes and an emulated SKF token. exchange parses each APDU and,
 * when its CLA is 80 with P1 and P2 zero, tries diskCommand, which serves the store commands and
 * guard checks under the lock. Anything diskCommand does not claim, or that fails to parse, goes
 * to the token unchanged. responder wraps exchange for FakeCommMassEx and FakeDiskBV206.
 */
#include "emulator/disk/MassStorageToken.h"

#include <algorithm>

namespace bvemu {
namespace disk {

namespace {

constexpr uint8_t kCla = 0x80;
constexpr size_t kBlockHead = 8;

token::Response guarded(const Bytes &data, const Bytes &guard, size_t &count) {
    // The data must equal the configured guard byte for byte; only a match is counted.
    if (data != guard) return token::Response::fail(token::sw::kBadData);
    ++count;
    return token::Response::ok();
}

}  // namespace

MassStorageToken::MassStorageToken(token::SkfToken &token, MassStorageTokenConfig config)
    : m_token(token), m_config(std::move(config)), m_store(m_config.size, 0) {}

Responder MassStorageToken::responder() {
    // The lambda keeps this, so the object must outlive every fake holding the responder.
    return [this](const Bytes &apdu) { return exchange(apdu); };
}

Bytes MassStorageToken::exchange(const Bytes &apdu) {
    token::CommandApdu command;
    if (token::CommandApdu::parse(apdu, &command) && command.cla == kCla && command.p1 == 0 && command.p2 == 0) {
        Bytes reply;
        if (diskCommand(command, reply)) return reply;
    }
    return m_token.exchange(apdu);
}

bool MassStorageToken::inStore(uint32_t address, uint32_t length) const {
    // Summed in 64 bits so a large address cannot wrap: address FFFFFFF0 with length 20 (hex)
    // exceeds any store instead of wrapping to 10.
    return static_cast<uint64_t>(address) + length <= m_store.size();
}

bool MassStorageToken::diskCommand(const token::CommandApdu &apdu, Bytes &reply) {
    std::lock_guard<std::mutex> hold(m_lock);
    const Bytes &data = apdu.data;
    token::Response r;
    // A case or length that matches no row, such as F1 with another Le, returns false and goes to
    // the token.
    if (apdu.ins == 0xF1 && apdu.form == 2 && apdu.le == 4) {
        token::putBe32(r.data, static_cast<uint32_t>(m_store.size()));
    } else if (apdu.ins == 0xF2 && apdu.form == 3 && data.size() == kBlockHead) {
        const uint32_t address = token::be32(&data[0]);
        const uint32_t length = token::be32(&data[4]);
        if (!inStore(address, length)) {
            r = token::Response::fail(token::sw::kOffsetOverflow);
        } else {
            r.data.assign(m_store.begin() + address, m_store.begin() + address + length);
        }
    } else if (apdu.ins == 0xF3 && apdu.form == 3 && data.size() > kBlockHead) {
        const uint32_t address = token::be32(&data[0]);
        const uint32_t length = token::be32(&data[4]);
        // Example: 8 head bytes plus 4 data bytes need length 4; a length of 5 answers wrong
        // length before the range is checked.
        if (length != data.size() - kBlockHead) {
            r = token::Response::fail(token::sw::kWrongLength);
        } else if (!inStore(address, length)) {
            r = token::Response::fail(token::sw::kOffsetOverflow);
        } else {
            std::copy(data.begin() + kBlockHead, data.end(), m_store.begin() + address);
        }
    } else if (apdu.ins == 0xF4 && apdu.form == 3 && data.size() == 16) {
        r = guarded(data, m_config.formatGuard, m_formats);
        // The store is zeroed only when the guard matches; ED and FE only count a match.
        if (r.isOk()) std::fill(m_store.begin(), m_store.end(), 0);
    } else if (apdu.ins == 0xED && apdu.form == 3 && data.size() == 32) {
        r = guarded(data, m_config.clearGuard, m_clears);
    } else if (apdu.ins == 0xFE && apdu.form == 3 && data.size() == 4) {
        r = guarded(data, m_config.loaderGuard, m_loaderSwitches);
    } else {
        return false;
    }
    reply = r.bytes();
    return true;
}

Bytes MassStorageToken::store() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_store;
}

void MassStorageToken::fill(size_t address, const Bytes &bytes) {
    std::lock_guard<std::mutex> hold(m_lock);
    // A range past the store is ignored and nothing is written.
    if (address + bytes.size() <= m_store.size()) std::copy(bytes.begin(), bytes.end(), m_store.begin() + address);
}

size_t MassStorageToken::formats() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_formats;
}

size_t MassStorageToken::clears() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_clears;
}

size_t MassStorageToken::loaderSwitches() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_loaderSwitches;
}

}  // namespace disk
}  // namespace bvemu
