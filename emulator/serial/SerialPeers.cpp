/*
 * Implements the four serial device peers. Each onHostWrite checks the write under the peer's
 * mutex, records it, and releases the lock while the test's handler runs, so the handler can query
 * the peer without deadlock. It then relocks and applies the LineFaults through staysSilent and
 * sendReply. Module packets are checked by sync, exact length and CRC-16/Kermit and can carry
 * SM4-CBC bodies. Lock packages are validated by re-encoding them, DPL replies are written as hex
 * text lines, and 6801 replies get a head that announces their length.
 */
#include "emulator/serial/SerialPeers.h"

#include <algorithm>
#include <cstdio>

#include "emulator/module/Crc16Kermit.h"
#include "emulator/module/Sm4Cbc.h"

namespace bvemu {

namespace {

// Only the low 16 bits are written, high byte first: 0x0105 gives 01 05, and 0x12345 gives 23 45.
void putBe16(Bytes &out, size_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

size_t be16(const uint8_t *p) { return (static_cast<size_t>(p[0]) << 8) | p[1]; }

// True when this request is to go unanswered (and counts it down).
bool staysSilent(LineFaults &f) {
    if (f.silentReplies == 0) return false;
    if (f.silentReplies != LineFaults::kAlways) --f.silentReplies;
    return true;
}

// Sends one reply with the line faults applied: delay, noise, cut tail, split.
void sendReply(const LineFaults &f, Bytes reply, SerialLine &line) {
    if (f.dropTail >= reply.size()) reply.clear();
    else reply.resize(reply.size() - f.dropTail);
    Bytes all = f.noise;
    all.insert(all.end(), reply.begin(), reply.end());
    if (f.splitAt > 0 && f.splitAt < all.size()) {
        line.deliver(Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(f.splitAt)), f.replyDelayMs);
        line.deliver(Bytes(all.begin() + static_cast<std::ptrdiff_t>(f.splitAt), all.end()),
                     f.replyDelayMs + f.splitGapMs);
    } else {
        line.deliver(all, f.replyDelayMs);
    }
}

}  // namespace

// ---- module packets ------------------------------------------------------------------

void ModulePacketPeer::setKey(const Bytes &key, const Bytes &iv) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keyed = true;
    m_key = key;
    m_iv = iv;
}

void ModulePacketPeer::clearKey() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keyed = false;
    m_key.clear();
    m_iv.clear();
}

std::vector<ModulePacketPeer::Request> ModulePacketPeer::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

size_t ModulePacketPeer::badPackets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_badPackets;
}

Bytes ModulePacketPeer::packet(const Bytes &body, bool enciphered) {
    // The flag byte's low bit marks an enciphered body; the CRC covers only the body, not the
    // header or length.
    Bytes out = {0xEF, 0x01, 0xFF, 0xFF, 0x00, static_cast<uint8_t>(enciphered ? 1 : 0)};
    putBe16(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
    putBe16(out, crc16Kermit(body.data(), body.size()));
    return out;
}

void ModulePacketPeer::onHostWrite(const Bytes &bytes, SerialLine &line) {
    std::unique_lock<std::mutex> lock(m_mutex);
    Request request;
    size_t at = 0;
    // The prefix counts only when FF FF is followed by EF, and it must match what
    // expectLowPowerPrefix asked for; otherwise the write is a bad packet.
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFF && bytes.size() >= 6 && bytes[2] == 0xEF) {
        request.lowPowerPrefix = true;
        at = 2;
    }
    const uint8_t sync[5] = {0xEF, 0x01, 0xFF, 0xFF, 0x00};
    // The length must match exactly: 6 header bytes, a 2-byte length, L body bytes and a 2-byte
    // CRC make 10 + L. A body of 3 needs 13 bytes, or 15 with the prefix.
    const bool framed = bytes.size() >= at + 10 && std::equal(sync, sync + 5, bytes.begin() + at) &&
                        bytes.size() == at + 10 + be16(&bytes[at + 6]);
    if (!framed || request.lowPowerPrefix != m_expectPrefix) {
        ++m_badPackets;
        return;
    }
    const size_t n = be16(&bytes[at + 6]);
    const Bytes body(bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + 8 + n));
    request.enciphered = (bytes[at + 5] & 1) != 0;

    Bytes replyPayload;
    // A CRC mismatch answers 0xFF without recording the request or calling the handler; that
    // answer still goes through silence and the other faults.
    if (crc16Kermit(body.data(), body.size()) != be16(&bytes[at + 8 + n])) {
        replyPayload = {0xFF};  // the module's CRC-error status
    } else {
        if (request.enciphered) {
            // An enciphered body while unkeyed, or one that fails to decipher, counts as bad and
            // gets no reply.
            if (!m_keyed || !sm4CbcDecrypt(m_key, m_iv, body, &request.payload)) {
                ++m_badPackets;
                return;
            }
        } else {
            request.payload = body;
        }
        m_requests.push_back(request);
        lock.unlock();
        replyPayload = m_handler(request.payload);
        lock.lock();
    }
    // Silence is counted down only for requests that have a reply to send.
    if (replyPayload.empty() || staysSilent(m_faults)) return;

    // The default AsChannel enciphers while keyed. Enciphered forces a cipher even when unkeyed,
    // using 16 bytes of 0x5A as key and IV, and a failed encipher sends nothing.
    bool encipher = m_keyed;
    if (m_replyCipher == ReplyCipher::AsRequest) encipher = request.enciphered;
    if (m_replyCipher == ReplyCipher::Plain) encipher = false;
    if (m_replyCipher == ReplyCipher::Enciphered) encipher = true;
    Bytes replyBody = replyPayload;
    if (encipher) {
        const Bytes someKey(16, 0x5A);
        if (!sm4CbcEncrypt(m_keyed ? m_key : someKey, m_keyed ? m_iv : someKey, replyPayload, &replyBody)) return;
    }
    Bytes reply = packet(replyBody, encipher);
    // Flipping bit 0 of the last byte changes the CRC's low byte by one.
    if (m_faults.corruptCheck) reply.back() ^= 0x01;
    sendReply(m_faults, reply, line);
}

// ---- lock packages ---------------------------------------------------------------------

std::vector<LockPackage> LockPackagePeer::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

size_t LockPackagePeer::badPackages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_badPackages;
}

// The length field counts the content plus the 2 check bytes. For identifier 00 the check is the
// CRC of the content; otherwise it is the 16-bit sum of every byte from the identifier on. For
// example, id 01 with content 10 gives 01 00 03 10, which sums to 0x14.
Bytes LockPackagePeer::encode(const LockPackage &package) {
    Bytes out;
    out.reserve(11 + package.content.size());
    out.push_back(0xEF);
    out.push_back(0x01);
    for (uint8_t b : package.address) out.push_back(b);
    out.push_back(package.identifier);
    putBe16(out, package.content.size() + 2);
    out.insert(out.end(), package.content.begin(), package.content.end());
    uint16_t check = 0;
    if (package.identifier == 0x00) {
        check = crc16Kermit(package.content.data(), package.content.size());
    } else {
        for (size_t i = 6; i < out.size(); ++i) check = static_cast<uint16_t>(check + out[i]);
    }
    putBe16(out, check);
    return out;
}

bool LockPackagePeer::decode(const Bytes &bytes, LockPackage *package) {
    // 11 bytes is the minimum: 9 before the content plus the 2-byte check, hence a length field of
    // at least 2 and a total of exactly 9 + L.
    if (bytes.size() < 11 || bytes[0] != 0xEF || bytes[1] != 0x01 || be16(&bytes[7]) < 2 ||
        bytes.size() != 9 + be16(&bytes[7]))
        return false;
    LockPackage read;
    std::copy(bytes.begin() + 2, bytes.begin() + 6, read.address);
    read.identifier = bytes[6];
    read.content.assign(bytes.begin() + 9, bytes.end() - 2);
    // Re-encoding the parsed fields and comparing them byte for byte rejects a wrong check without
    // a separate check routine.
    if (encode(read) != bytes) return false;  // check bytes off
    *package = std::move(read);
    return true;
}

void LockPackagePeer::onHostWrite(const Bytes &bytes, SerialLine &line) {
    std::unique_lock<std::mutex> lock(m_mutex);
    LockPackage request;
    if (!decode(bytes, &request)) {
        ++m_badPackages;
        return;
    }
    m_requests.push_back(request);
    lock.unlock();
    const std::vector<LockPackage> replies = m_handler(request);
    lock.lock();
    // Each reply package is encoded and corrupted separately, then all of them leave as one
    // delivery under one set of faults.
    if (replies.empty() || staysSilent(m_faults)) return;
    Bytes all;
    for (const LockPackage &reply : replies) {
        Bytes encoded = encode(reply);
        if (m_faults.corruptCheck) encoded.back() ^= 0x01;
        all.insert(all.end(), encoded.begin(), encoded.end());
    }
    sendReply(m_faults, all, line);
}

// ---- DPL lines -------------------------------------------------------------------------

std::vector<std::string> DplPeer::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

size_t DplPeer::badLines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_badLines;
}

void DplPeer::onHostWrite(const Bytes &bytes, SerialLine &line) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // "U\n" passes and hands the handler an empty payload; a missing U or LF counts as a bad line
    // with no reply.
    if (bytes.size() < 2 || bytes.front() != 'U' || bytes.back() != '\n') {
        ++m_badLines;
        return;
    }
    const std::string payload(bytes.begin() + 1, bytes.end() - 1);
    m_requests.push_back(payload);
    lock.unlock();
    const Bytes reply = m_handler(payload);
    lock.lock();
    // The handler still runs when a raw reply is set. m_useRaw is never reset here, so every later
    // reply is the raw bytes, even when the handler's reply is empty.
    if (staysSilent(m_faults)) return;
    if (m_useRaw) {
        sendReply(m_faults, m_raw, line);
        return;
    }
    if (reply.empty()) return;
    Bytes text = {'U'};
    // Upper-case hex, two digits per byte: 90 00 becomes "U9000\n". The 3-byte buffer holds the
    // two digits and the terminator.
    for (uint8_t b : reply) {
        char digits[3];
        std::snprintf(digits, sizeof(digits), "%02X", b);
        text.push_back(static_cast<uint8_t>(digits[0]));
        text.push_back(static_cast<uint8_t>(digits[1]));
    }
    text.push_back('\n');
    sendReply(m_faults, text, line);
}

// ---- 6801 frames ----------------------------------------------------------------------

std::vector<Bytes> Frame6801Peer::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void Frame6801Peer::onHostWrite(const Bytes &bytes, SerialLine &line) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Every write is recorded and handed on as is; this peer does no framing checks of its own.
    m_requests.push_back(bytes);
    lock.unlock();
    const Bytes payload = m_handler(bytes);
    lock.lock();
    if (staysSilent(m_faults)) return;
    // The announced count is clamped at 0 and kept to 16 bits. A 5-byte payload with extra -8
    // announces 0, and with extra 2 it announces 7 while only 5 follow. Even an empty payload
    // still gets the 4-byte head.
    const long announced = static_cast<long>(payload.size()) + m_announceExtra;
    const size_t n = announced < 0 ? 0 : static_cast<size_t>(announced) & 0xFFFF;
    Bytes reply = {kHead0, kHead1};
    putBe16(reply, n);
    reply.insert(reply.end(), payload.begin(), payload.end());
    sendReply(m_faults, reply, line);
}

}  // namespace bvemu
