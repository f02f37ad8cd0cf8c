// The token command template over a scripted link: every command is kept as
// the APDU bytes it would be on any transport, and answered with the next
// scripted reply (data then SW1 SW2; none left: 90 00 alone). For the host's
// own rules (checks, lengths, layouts, reply parsing) without a transport;
// the emulated token is reached through the real bindings (TokenRig.h).
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/api/skf/SKFAPI_CommandTemplate.h"
#include "COSAPI/api/skf/SKFTokenLink.h"
#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "tests/emulator/token/TokenTestSupport.h"

namespace skftest {

using tokentest::Bytes;

class ScriptedLink : public cosapi::skf::TokenLink {
public:
    bool hasTransport() const override { return present; }
    std::unique_ptr<CmdSet_Apdu> newApduSet() const override {
        auto set = std::make_unique<CmdSet_UKeyEx>();
        if (replyBuffer != 0) set->m_inData.allocate(replyBuffer);
        return set;
    }

    uint32_t exchange(void *, void *, cosapi::skf::TokenOperationState &, const CmdSet &request,
                      CmdSet &reply) override {
        Bytes bytes;
        if (auto *apdu = dynamic_cast<const CmdSet_Apdu *>(&request)) {
            size_t n = 0;
            apdu->serialize(nullptr, &n);
            bytes.resize(n);
            apdu->serialize(bytes.data(), &n);
        } else if (auto *raw = dynamic_cast<const CmdSet_BinStream *>(&request)) {
            bytes.assign(raw->m_data, raw->m_data + raw->m_dataLen);
        }
        sent.push_back(bytes);
        const uint32_t rc = answerInto(reply);
        if (claimedLength != 0) reply.m_inLen = claimedLength;
        return rc;
    }

    // Queues a reply: data and a status word.
    void answer(const Bytes &data, uint16_t sw = 0x9000) {
        Bytes r = data;
        r.push_back(static_cast<uint8_t>(sw >> 8));
        r.push_back(static_cast<uint8_t>(sw));
        replies.push_back(r);
    }

    bool present = true;
    uint32_t failure = 0;  // a transport failure every exchange returns
    // Sets of newApduSet come with a receive buffer of this many bytes (0:
    // none, so the transfer size once the template prepares one).
    size_t replyBuffer = 0;
    // A reply length left in the reply set after every exchange, stored or
    // not (0: the length stored): a transport that reports more than it could
    // store.
    size_t claimedLength = 0;
    std::vector<Bytes> sent;
    std::deque<Bytes> replies;

private:
    uint32_t answerInto(CmdSet &reply) {
        if (failure != 0) return failure;
        Bytes answer = {0x90, 0x00};
        if (!replies.empty()) {
            answer = replies.front();
            replies.pop_front();
        }
        if (auto *apduReply = dynamic_cast<CmdSet_Apdu *>(&reply)) {
            if (answer.size() < 2) return COSAPI_RECEIVE_DATA_INVALID;
            apduReply->m_sw = static_cast<uint16_t>(answer[answer.size() - 2] << 8 | answer.back());
            return reply.storeInData(answer.data(), answer.size() - 2);
        }
        return reply.storeInData(answer.data(), answer.size());
    }
};

// A token class of the template over a ScriptedLink.
class ScriptedToken final : public SKFAPI_CommandTemplate {
public:
    explicit ScriptedToken(const cosapi::skf::TokenProfile &profile = cosapi::skf::TokenProfile())
        : ScriptedToken(new ScriptedLink, profile) {}

    ScriptedLink &script() { return *m_script; }

private:
    ScriptedToken(ScriptedLink *link, const cosapi::skf::TokenProfile &profile)
        : SKFAPI_CommandTemplate(std::unique_ptr<cosapi::skf::TokenLink>(link), profile), m_script(link) {}

    ScriptedLink *m_script;
};

}  // namespace skftest
