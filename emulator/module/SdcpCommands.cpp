/*
 * Canned module-side SDCP handlers that read and write a shared SdcpScript: connect records the
 * host bytes and answers the script's handshake answer. Commit records an id that identify later
 * hashes, and enrol begin counts the nonces it hands out. Helpers build a patterned handshake
 * answer, a SHA-256 through OpenSSL's EVP digest, and the seed-driven scrambler.
 */
#include "emulator/module/SdcpCommands.h"

#include <openssl/evp.h>

#include <string>

#include "emulator/module/CommandDispatcher.h"
#include "emulator/module/FingerModule.h"

namespace bvemu {

namespace {

std::vector<uint8_t> tagged(const std::string &tag, const std::vector<uint8_t> &data) {
    std::vector<uint8_t> out(tag.begin(), tag.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

ModuleReply ok(std::vector<uint8_t> data = {}) {
    ModuleReply r;
    r.status = status::kOk;
    r.data = std::move(data);
    return r;
}

}  // namespace

std::vector<uint8_t> sdcpSha256(const std::vector<uint8_t> &data) {
    std::vector<uint8_t> out(32);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr);
    // out is cut to the length EVP_Digest reports, which is 32 for SHA-256.
    out.resize(length);
    return out;
}

// The layout is a length byte, the random, a two-byte big-endian certificate length and the
// certificate, then 322 bytes of fixed fields and the extra bytes. A randomLength of 32 with no
// certificate gives 357 bytes, and fill values wrap past 0xFF.
std::vector<uint8_t> sdcpHandshakeAnswer(uint8_t randomLength, uint16_t certificateLength, size_t extra) {
    std::vector<uint8_t> out;
    auto fill = [&out](size_t n, uint8_t base) {
        for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(base + i));
    };
    out.push_back(randomLength);
    fill(randomLength, 0x10);
    out.push_back(static_cast<uint8_t>(certificateLength >> 8));
    out.push_back(static_cast<uint8_t>(certificateLength));
    fill(certificateLength, 0x30);
    fill(65, 0x50);  // device public key
    fill(65, 0x60);  // firmware public key
    fill(32, 0x70);  // firmware hash
    fill(64, 0x80);  // model signature
    fill(64, 0x90);  // device signature
    fill(32, 0xA0);  // MAC
    fill(extra, 0xC0);
    return out;
}

void sdcpScramble(std::vector<uint8_t> &data, const std::array<uint8_t, 8> &seed) {
    std::vector<uint8_t> key = sdcpSha256(std::vector<uint8_t>(seed.begin(), seed.end()));
    // Blocks start at each multiple of 32 below size − 32: 96 bytes scrambles offsets 0 and 32,
    // while 100 bytes scrambles 0, 32 and 64, leaving the last 4 bytes. Data of 32 bytes or fewer
    // stays unchanged.
    for (size_t offset = 0; data.size() > 32 && offset < data.size() - 32; offset += 32) {
        key = sdcpSha256(key);
        for (size_t i = 0; i < 32; ++i) data[offset + i] ^= key[i];
    }
}

void installSdcpCommands(FingerModule &module, std::shared_ptr<SdcpScript> script) {
    module.addCommand(kSdcpConnect, [script](CommandContext &, const std::vector<uint8_t> &data) {
        script->lastConnectData = data;
        // The script's answer is copied, so scrambling never changes the stored plain answer.
        std::vector<uint8_t> answer = script->handshakeAnswer;
        if (script->scramble) sdcpScramble(answer, script->seed);
        return ok(std::move(answer));
    });
    module.addCommand(kSdcpReconnect, [](CommandContext &, const std::vector<uint8_t> &data) {
        return ok(sdcpSha256(tagged("reconnect", data)));
    });
    module.addCommand(kSdcpEnrollBegin, takingNoData([script](CommandContext &, const std::vector<uint8_t> &) {
        ++script->noncesHandedOut;
        // The nonce hashes only the counter's low byte, so nonces repeat every 256 calls.
        return ok(sdcpSha256(tagged("nonce", {static_cast<uint8_t>(script->noncesHandedOut)})));
    }));
    module.addCommand(kSdcpEnrollCommit, [script](CommandContext &, const std::vector<uint8_t> &data) {
        script->lastCommitId = data;
        return ok();
    });
    module.addCommand(kSdcpIdentify, [script](CommandContext &, const std::vector<uint8_t> &data) {
        // With no commit yet, the id is the SHA-256 of empty input.
        std::vector<uint8_t> answer = sdcpSha256(script->lastCommitId);
        const std::vector<uint8_t> mac = sdcpSha256(tagged("identify", data));
        answer.insert(answer.end(), mac.begin(), mac.end());
        return ok(std::move(answer));
    });
    module.addCommand(kSdcpFingerList, takingNoData([script](CommandContext &, const std::vector<uint8_t> &) {
                          return ok(script->slots);
                      }));
}

}  // namespace bvemu
