/*
 * Models the e-wallet behind a FakeHidDevice. handle() refuses requests that arrive on neither the
 * current channel nor the key's channel, and records every request as a Seen. When a request on
 * the key channel deciphers and unframes, it is marked enciphered. The plain body then goes to the
 * user handler, and for enciphered requests the answer is sealed and encrypted again. seal and
 * open are the framing used on both sides of the cipher.
 */
#include "emulator/hid/EWalletModel.h"

#include "emulator/hid/Aes256Cbc.h"

namespace bvemu {

void EWalletModel::flipChannel() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only this method changes m_channel, so it only ever alternates between 0xD0 and 0xC0.
    m_channel = m_channel == 0xD0 ? 0xC0 : 0xD0;
}

uint8_t EWalletModel::channel() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_channel;
}

void EWalletModel::rejectAlways(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rejectAlways = on;
}

void EWalletModel::setKey(const Bytes &key, const Bytes &iv, uint8_t keyChannel) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keyed = true;
    m_key = key;
    m_iv = iv;
    m_keyChannel = keyChannel;
}

void EWalletModel::clearKey() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keyed = false;
    // m_keyChannel is left as it was. This does no harm, because handle treats it as a key channel
    // only while m_keyed is set.
    m_key.clear();
    m_iv.clear();
}

void EWalletModel::setTrailer(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_trailer = on;
}

FakeHidDevice::Handler EWalletModel::asHandler() {
    return [this](const FakeHidDevice::Request &request) { return handle(request); };
}

Bytes EWalletModel::seal(const Bytes &data) {
    Bytes block;
    block.push_back(static_cast<uint8_t>(data.size() >> 8));
    block.push_back(static_cast<uint8_t>(data.size()));
    block.insert(block.end(), data.begin(), data.end());
    // Pads to a multiple of 16 using bytes equal to the pad count. For 5 data bytes the block is 7
    // bytes, so 9 bytes of 0x09 are added. For 14 data bytes the block is exactly 16, and nothing
    // is added.
    const size_t fill = (16 - block.size() % 16) % 16;
    block.insert(block.end(), fill, static_cast<uint8_t>(fill));
    return block;
}

bool EWalletModel::open(const Bytes &block, Bytes *data) {
    if (block.size() < 2 || block.size() % 16 != 0) return false;
    const size_t n = (static_cast<size_t>(block[0]) << 8) | block[1];
    if (n > block.size() - 2) return false;
    const size_t fill = block.size() - 2 - n;
    // Padding of 16 or more would mean a whole spare block, which seal never produces.
    if (fill >= 16) return false;
    for (size_t i = 2 + n; i < block.size(); ++i) {
        if (block[i] != fill) return false;
    }
    data->assign(block.begin() + 2, block.begin() + static_cast<std::ptrdiff_t>(2 + n));
    return true;
}

FakeHidDevice::Reply EWalletModel::handle(const FakeHidDevice::Request &request) {
    std::unique_lock<std::mutex> lock(m_mutex);
    FakeHidDevice::Reply reply;
    reply.trailer = m_trailer;
    Seen seen;
    seen.channel = request.channel;
    seen.body = request.body;
    const bool onKeyChannel = m_keyed && request.channel == m_keyChannel;
    if (m_rejectAlways || (!onKeyChannel && request.channel != m_channel)) {
        seen.rejected = true;
        m_seen.push_back(seen);
        reply.channel = kRejectChannel;
        reply.trailer = false;  // a rejection is one report
        return reply;
    }
    Bytes block;
    // Deciphering is tried only on the key channel. If either decryption or open fails, the body
    // is taken as a plain command.
    if (onKeyChannel && aes256CbcDecrypt(m_key, m_iv, request.body, &block) && open(block, &seen.plain)) {
        seen.enciphered = true;
    } else {
        seen.plain = request.body;
    }
    m_seen.push_back(seen);
    // The key, the IV and the handler are copied before unlocking. The handler can then call back
    // into this model without deadlocking on the non-recursive mutex, and a key change made by the
    // handler does not affect this reply's encryption.
    const Bytes key = m_key;
    const Bytes iv = m_iv;
    Handler handler = m_handler;
    lock.unlock();

    Bytes answer = handler ? handler(seen.plain) : Bytes();
    reply.channel = request.channel;
    if (seen.enciphered) {
        Bytes cipher;
        // If encryption fails, the reply body is empty.
        if (!aes256CbcEncrypt(key, iv, seal(answer), &cipher)) cipher.clear();
        answer = cipher;
    }
    reply.body = answer;
    return reply;
}

std::vector<EWalletModel::Seen> EWalletModel::seen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
}

}  // namespace bvemu
