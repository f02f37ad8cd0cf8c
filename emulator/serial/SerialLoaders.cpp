/*
 * Emulates the loaders that run inside serial modules; each turns one request payload or frame
 * into one reply byte vector and logs what it received for tests. The encrypted loader, the
 * payload loader and the Q418 packet side share one parse of the loader command: EE E0, a header,
 * a little-endian length, then data. The encrypted loader deciphers blocks with a 3DES key derived
 * from fixed constants and checks a SHA-256 over the plaintext. The 6801 loader models a sparse
 * flash memory addressed by base and offset.
 */
#include "emulator/serial/SerialLoaders.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <memory>

namespace bvemu {

namespace {

constexpr uint8_t kLoaderCommand = 0xEE;
constexpr uint8_t kOk = 0x00;
constexpr uint8_t kError = 0xE2;
constexpr uint8_t kBadCommand = 0xFC;
constexpr size_t kLengthAt = 6;  // in the payload, after the command byte
constexpr size_t kDataAt = 8;

// 3DES-EDE3 in ECB mode with or without PKCS#7 padding; false on failure.
bool des3Ecb(const uint8_t *key, const LoaderBytes &in, bool padding, bool encrypt, LoaderBytes *out) {
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX *)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_des_ede3_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) != 1)
        return false;
    EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
    // Leaves room for the 8-byte block that padding may add, then trims to the real count after
    // Final.
    out->assign(in.size() + 8, 0);
    int n = 0;
    int tail = 0;
    if (EVP_CipherUpdate(ctx.get(), out->data(), &n, in.data(), static_cast<int>(in.size())) != 1) return false;
    if (EVP_CipherFinal_ex(ctx.get(), out->data() + n, &tail) != 1) return false;
    out->resize(static_cast<size_t>(n + tail));
    return true;
}

LoaderBytes sha256(const uint8_t *data, size_t length) {
    LoaderBytes digest(SHA256_DIGEST_LENGTH);
    SHA256(data, length, digest.data());
    return digest;
}

// The loader command in a payload: its header and data, checked against the
// length it carries; false for anything else.
bool loaderCommand(const LoaderBytes &payload, const uint8_t **header, LoaderBytes *data) {
    if (payload.size() < kDataAt || payload[0] != kLoaderCommand || payload[1] != 0xE0) return false;
    // Example: payload EE E0 02 00 00 00 10 00 carries 16 data bytes, so it must be 24 bytes long
    // in total.
    const size_t length = payload[kLengthAt] | static_cast<size_t>(payload[kLengthAt + 1]) << 8;
    if (payload.size() != kDataAt + length) return false;
    *header = payload.data() + 1;
    data->assign(payload.begin() + kDataAt, payload.end());
    return true;
}

// True when a loader command's header and data are the ones it takes: the
// fifth header byte 00; E0 04 (version) and E0 01 (packets held) with P1 P2
// 00 00 and no data; the blocks E0 02 00 / 01 / 02 with P2 00; the digest
// E0 02 03 01. Other commands are not judged here.
bool headerFits(const uint8_t *header, const LoaderBytes &data) {
    if (header[4] != 0x00) return false;
    const uint8_t ins = header[1], p1 = header[2], p2 = header[3];
    if (ins == 0x04 || ins == 0x01) return p1 == 0x00 && p2 == 0x00 && data.empty();
    // For instruction 02, P1 0 to 2 needs P2 00 and P1 3 needs P2 01; any other P1 fails.
    if (ins == 0x02) return p1 <= 0x02 ? p2 == 0x00 : (p1 == 0x03 && p2 == 0x01);
    return true;
}

uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

}  // namespace

// ---- EncryptedLoader ----------------------------------------------------------------------

const std::array<uint8_t, 24> EncryptedLoader::kDefaultKey = {
    0x3A, 0x71, 0xC4, 0x58, 0x2E, 0x9B, 0x06, 0xD3, 0x84, 0x1F, 0x6D, 0xB2,
    0x57, 0xE0, 0x39, 0xA6, 0x3A, 0x71, 0xC4, 0x58, 0x2E, 0x9B, 0x06, 0xD3,
};
const std::array<uint8_t, 16> EncryptedLoader::kDefaultKeyBlock = {
    0x5C, 0x12, 0xE7, 0x8A, 0x33, 0xD9, 0x40, 0x6F, 0xB1, 0x2D, 0x94, 0x07, 0xCE, 0x68, 0x1B, 0xF5,
};

EncryptedLoader::EncryptedLoader(std::string version) : m_version(std::move(version)) {}

void EncryptedLoader::refuseBlock(size_t skip, uint8_t status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refuse = true;
    m_refuseIn = skip;
    m_refuseStatus = status;
}

EncryptedLoader::State EncryptedLoader::state() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

LoaderBytes EncryptedLoader::block(uint8_t kind, const LoaderBytes &cipher) {
    if (m_refuse) {
        // With refuseBlock(2, s), two blocks pass and the third answers s alone, without being
        // deciphered or logged; then the refusal clears.
        if (m_refuseIn == 0) {
            m_refuse = false;
            return {m_refuseStatus};
        }
        --m_refuseIn;
    }
    LoaderBytes transferKey;
    const LoaderBytes keyBlock(kDefaultKeyBlock.begin(), kDefaultKeyBlock.end());
    // The transfer key is kDefaultKeyBlock deciphered under kDefaultKey without padding. The
    // 16-byte result then gets its first 8 bytes appended, which makes a 24-byte key whose third
    // part repeats the first.
    if (!des3Ecb(kDefaultKey.data(), keyBlock, false, false, &transferKey) || transferKey.size() != 16)
        return {kError};
    transferKey.insert(transferKey.end(), transferKey.begin(), transferKey.begin() + 8);
    LoaderBytes plain;
    const bool deciphered = des3Ecb(transferKey.data(), cipher, true, false, &plain);
    OPENSSL_cleanse(transferKey.data(), transferKey.size());
    if (!deciphered) return {kError};
    // Kind 0 starts a new transfer and clears the earlier log and the digest result. A block that
    // fails to decipher changes nothing.
    if (kind == 0) m_state = State();
    m_state.blockKinds.push_back(kind);
    m_state.cipherSizes.push_back(cipher.size());
    m_state.received.insert(m_state.received.end(), plain.begin(), plain.end());
    return {kOk};
}

LoaderBytes EncryptedLoader::digest(const LoaderBytes &data) {
    // The data must be the 32-byte digest followed by 01, compared against the digest of every
    // plaintext byte since the last kind-0 block.
    if (data.size() != 33 || data[32] != 0x01) return {kError};
    const LoaderBytes own = sha256(m_state.received.data(), m_state.received.size());
    m_state.digestMatched = std::equal(own.begin(), own.end(), data.begin()) ? 1 : 0;
    return {m_state.digestMatched ? kOk : kError};
}

LoaderBytes EncryptedLoader::handle(const LoaderBytes &payload) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint8_t *header = nullptr;
    LoaderBytes data;
    if (!loaderCommand(payload, &header, &data) || !headerFits(header, data)) return {kBadCommand};
    // The version reply is the ok byte, the version text, then 90 00.
    if (header[1] == 0x04) {
        LoaderBytes reply = {kOk};
        reply.insert(reply.end(), m_version.begin(), m_version.end());
        reply.push_back(0x90);
        reply.push_back(0x00);
        return reply;
    }
    if (header[1] == 0x02 && header[2] <= 0x02) return block(header[2], data);
    if (header[1] == 0x02 && header[2] == 0x03 && header[3] == 0x01) return digest(data);
    return {kBadCommand};
}

// ---- PayloadLoader --------------------------------------------------------------------------

LoaderBytes PayloadLoader::handle(const LoaderBytes &payload) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint8_t *header = nullptr;
    LoaderBytes data;
    if (!loaderCommand(payload, &header, &data)) return {kBadCommand};
    // Instruction EE answers the ok byte followed by m_information. Every other loader command is
    // logged without its leading EE and answered ok, with no headerFits check.
    if (header[1] == 0xEE) return {kOk, m_information};
    m_received.emplace_back(payload.begin() + 1, payload.end());
    return {kOk};
}

std::vector<LoaderBytes> PayloadLoader::received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

// ---- Q418Loader ----------------------------------------------------------------------------

Q418Loader::Q418Loader(std::array<uint8_t, 4> firmwareId)
    : m_firmwareId(firmwareId),
      m_linePeer([this](const std::string &line) { return handleLine(line); }),
      m_modulePeer([this](const LoaderBytes &payload) { return handleModule(payload); }),
      m_router(m_linePeer, m_modulePeer) {}

void Q418Loader::Router::onHostWrite(const std::vector<uint8_t> &bytes, SerialLine &line) {
    // Writes that start with 'U' go to the text-line handler and all others to the packet handler,
    // so one serial line carries both.
    if (!bytes.empty() && bytes[0] == 'U')
        m_text.onHostWrite(bytes, line);
    else
        m_packets.onHostWrite(bytes, line);
}

LoaderBytes Q418Loader::handleModule(const LoaderBytes &payload) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (payload.empty()) return {kBadCommand};
    const uint8_t *header = nullptr;
    LoaderBytes data;
    // Only the version and held-count commands get their own replies. Every other payload, whether
    // a loader command or not, is stored and raises the held count.
    if (loaderCommand(payload, &header, &data) && (header[1] == 0x04 || header[1] == 0x01)) {
        if (!headerFits(header, data)) return {kBadCommand};
        if (header[1] == 0x04) return {kOk, m_firmwareId[0], m_firmwareId[1], m_firmwareId[2], m_firmwareId[3]};
        if (header[1] == 0x01)
            return {kOk, static_cast<uint8_t>(m_held >> 8), static_cast<uint8_t>(m_held), 0x00, 0x00};
    }
    m_packets.push_back(payload);
    ++m_held;
    return {kOk};
}

LoaderBytes Q418Loader::handleLine(const std::string &line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const LoaderBytes status = {static_cast<uint8_t>(m_lineStatus >> 8), static_cast<uint8_t>(m_lineStatus)};
    // The status goes out as two bytes, high first. While it is anything but 0x9000, the line is
    // answered but neither logged nor acted on.
    if (m_lineStatus != 0x9000) return status;
    if (line == "0060115200")
        m_rate = 115200;
    else
        m_lines.push_back(line);
    return status;
}

void Q418Loader::setLineStatus(uint16_t sw) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lineStatus = sw;
}

void Q418Loader::setHeld(uint16_t held) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = held;
}

std::vector<LoaderBytes> Q418Loader::packets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_packets;
}

std::vector<std::string> Q418Loader::lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

unsigned Q418Loader::lineRate() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rate;
}

// ---- Loader6801 ------------------------------------------------------------------------------

namespace {

constexpr uint8_t kTag = 0x52;
constexpr size_t kFrameHead = 6;
constexpr uint32_t kRoutineAddress = 0x20002000u;
constexpr size_t kRoutineLength = 212;
constexpr uint32_t kMarkerAddress = 0x20003000u;
constexpr uint32_t kMarker = 0x55AA55AAu;
constexpr size_t kPageSize = 2048;
// A reply whose data is never what the host expects.
const LoaderBytes kRefused = {0xEE};

}  // namespace

// Unwritten and erased addresses read 0xFF, so the sparse map holds only written bytes.
uint8_t Loader6801::byteAt(uint32_t address) const {
    auto it = m_memory.find(address);
    return it == m_memory.end() ? 0xFF : it->second;
}

LoaderBytes Loader6801::memory(uint32_t address, size_t length) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    LoaderBytes out(length);
    for (size_t i = 0; i < length; ++i) out[i] = byteAt(static_cast<uint32_t>(address + i));
    return out;
}

Loader6801::State Loader6801::state() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

void Loader6801::setEchoWrong(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_echoWrong = on;
}

void Loader6801::setMarkerMissing(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_markerMissing = on;
}

void Loader6801::setDigestWrong(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_digestWrong = on;
}

LoaderBytes Loader6801::handle(const LoaderBytes &frame) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A frame is tag 52, the command, a big-endian 16-bit offset, a big-endian 16-bit length, then
    // data.
    if (frame.size() < kFrameHead || frame[0] != kTag) return kRefused;
    const uint8_t command = frame[1];
    const uint16_t offset = static_cast<uint16_t>(frame[2] << 8 | frame[3]);
    const size_t lengthField = static_cast<size_t>(frame[4]) << 8 | frame[5];
    const LoaderBytes data(frame.begin() + kFrameHead, frame.end());
    const uint32_t address = static_cast<uint32_t>(m_base) << 16 | offset;
    const bool dataCommand = command == 0x10 || command == 0x31 || command == 0x42 || command == 0x45 ||
                             command == 0x82;
    // Data commands need exactly as many data bytes as the length field gives, and all others must
    // carry none. Command 0x30 still uses the field as its read count.
    if (dataCommand ? data.size() != lengthField : !data.empty()) return kRefused;

    switch (command) {
        case 0x10:
            if (data.size() != 3) return kRefused;
            std::copy(data.begin(), data.end(), m_state.speed.begin());
            return {};
        case 0x14:
            return LoaderBytes(m_version.begin(), m_version.end());
        case 0x20: {
            m_base = offset;
            m_state.bases.push_back(offset);
            const uint16_t echo = static_cast<uint16_t>(m_echoWrong ? offset + 1 : offset);
            // The offset is echoed low byte first after two zero bytes: 0x2000 gives 00 00 00 20,
            // or 00 00 01 20 while the wrong echo is set.
            return {0x00, 0x00, static_cast<uint8_t>(echo), static_cast<uint8_t>(echo >> 8)};
        }
        case 0x30: {
            LoaderBytes out(lengthField);
            for (size_t i = 0; i < out.size(); ++i) out[i] = byteAt(static_cast<uint32_t>(address + i));
            return out;
        }
        case 0x31:
        case 0x45:
            for (size_t i = 0; i < data.size(); ++i) m_memory[static_cast<uint32_t>(address + i)] = data[i];
            if (command == 0x45) m_state.programmed.emplace_back(address, data.size());
            return {};
        case 0x42:
            if (data.size() != 4) return kRefused;
            m_state.erasedFrom = address;
            // The page count is big-endian, and each page clears 2048 bytes from the frame's
            // address, so those bytes read 0xFF again.
            m_state.erasedPages = be32(data.data());
            for (uint32_t i = 0; i < m_state.erasedPages * kPageSize; ++i) m_memory.erase(address + i);
            return {};
        case 0x81:
            ++m_state.routinesRun;
            // The marker is written low byte first (AA 55 AA 55) only when the routine runs from
            // kRoutineAddress with its first and 212th bytes loaded, and only while the marker is
            // not set missing.
            if (!m_markerMissing && address == kRoutineAddress && m_memory.count(kRoutineAddress) &&
                m_memory.count(kRoutineAddress + kRoutineLength - 1)) {
                for (uint32_t i = 0; i < 4; ++i) m_memory[kMarkerAddress + i] = static_cast<uint8_t>(kMarker >> (8 * i));
            }
            return {};
        case 0x82: {
            if (data.size() != 9) return kRefused;
            // Start and length are big-endian in the first eight data bytes; the ninth byte is not
            // looked at.
            const uint32_t start = be32(data.data());
            const uint32_t length = be32(data.data() + 4);
            LoaderBytes flash(length);
            for (uint32_t i = 0; i < length; ++i) flash[i] = byteAt(start + i);
            m_digest = sha256(flash.data(), flash.size());
            // Flipping one bit makes the digest that 0x83 later returns differ from one the host
            // computes over the same bytes.
            if (m_digestWrong) m_digest[0] ^= 0x01;
            return {};
        }
        case 0x83:
            return m_digest;
        case 0x84:
            ++m_state.resets;
            return {};
        default:
            return kRefused;
    }
}

}  // namespace bvemu
