// The token side of the token-reply fuzz targets: a token link whose
// exchanges answer from the fuzz input, the command template over it, and
// the checks every reader's result must pass.
//
// Input: a sequence of replies, each a 2-byte big-endian length and that many
// bytes (a length beyond the input takes what is left). A reply whose first
// byte is even is its remaining bytes followed by 90 00; otherwise its
// remaining bytes are data and status word as they stand. With no reply left
// the link fails the exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "COSAPI/api/skf/SKFAPI_CommandTemplate.h"
#include "COSAPI/api/skf/SKFTokenLink.h"
#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "tests/COSAPI/DeviceIo/FuzzRecords.h"
#include "tests/COSAPI/transport/ModuleReplyFuzz.h"

namespace tokenfuzz {

using Replies = fuzzdevice::Records;

inline Replies &replies() {
    static Replies r;
    return r;
}

inline void install(const uint8_t *data, size_t size) { replies() = Replies{data, size, 0}; }

// A reply record as the token sends it: an even first byte stands for the
// rest followed by 90 00, an odd one for the rest as it stands.
inline std::vector<unsigned char> tokenReply(const uint8_t *reply, size_t length) {
    if (length == 0) return {};
    std::vector<unsigned char> answer(reply + 1, reply + length);
    if (reply[0] % 2 == 0) {
        answer.push_back(0x90);
        answer.push_back(0x00);
    }
    return answer;
}

// The next reply as the token sends it; false when none is left.
inline bool nextAnswer(std::vector<unsigned char> &answer) {
    const uint8_t *reply = nullptr;
    size_t length = 0;
    if (!replies().next(reply, length)) return false;
    answer = tokenReply(reply, length);
    return true;
}

class FuzzLink : public cosapi::skf::TokenLink {
public:
    bool hasTransport() const override { return true; }
    std::unique_ptr<CmdSet_Apdu> newApduSet() const override { return std::make_unique<CmdSet_UKeyEx>(); }
    uint32_t exchange(void *, void *, cosapi::skf::TokenOperationState &, const CmdSet &, CmdSet &reply) override {
        std::vector<unsigned char> answer;
        if (!nextAnswer(answer)) return COSAPI_COMMUNICATE_FAIL;
        if (auto *apdu = dynamic_cast<CmdSet_Apdu *>(&reply)) {
            if (answer.size() < 2) return COSAPI_RECEIVE_DATA_INVALID;
            apdu->m_sw = static_cast<uint16_t>(answer[answer.size() - 2] << 8 | answer.back());
            return reply.storeInData(answer.data(), answer.size() - 2);
        }
        return reply.storeInData(answer.data(), answer.size());
    }
};

// The token command template over that link.
class FuzzToken final : public SKFAPI_CommandTemplate {
public:
    FuzzToken() : SKFAPI_CommandTemplate(std::make_unique<FuzzLink>(), cosapi::skf::TokenProfile()) {}
};

using modulefuzz::check;

// An output buffer with a guard after the length the call is given; with
// sizeOnly the call gets no buffer and only learns the length.
struct Out {
    explicit Out(size_t capacity, bool sizeOnly = false)
        : bytes(capacity + 16, 0xA5), length(capacity), capacity(capacity), sizeOnly(sizeOnly) {}
    unsigned char *data() { return sizeOnly ? nullptr : bytes.data(); }
    void verify(uint32_t code) {
        check(code);
        for (size_t i = capacity; i < bytes.size(); ++i) {
            if (bytes[i] != 0xA5) __builtin_trap();
        }
        if (code == COSAPI_OK && !sizeOnly && length > capacity) __builtin_trap();
    }
    std::vector<unsigned char> bytes;
    size_t length;
    size_t capacity;
    bool sizeOnly;
};

}  // namespace tokenfuzz
