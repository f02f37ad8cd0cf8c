/*
 * Builds and sends the token's commands. CommandData grows a wiped buffer field by field and
 * latches an unsendable flag instead of failing each call. TokenExchange checks that flag,
 * composes an Apdu into the link's APDU set, exchanges it with the operation's state, and keeps
 * the reply only while the exchange succeeded. sendOnly and sendForData wrap one exchange, and
 * copyOut and sizeKnown apply the caller-buffer rule.
 */
#include "COSAPI/api/skf/SKFCommandSupport.h"

#include <algorithm>
#include <cstring>

#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/RecvParser.h"

namespace cosapi {
namespace skf {

TokenLink::~TokenLink() = default;

// ---- CommandData ------------------------------------------------------------------

bool CommandData::grow(size_t n) {
    if (m_unsendable) return false;
    // The subtraction keeps the sum from overflowing: with m_size 65530, n 6 exceeds the 5 bytes
    // left and latches unsendable, after which every append is a no-op.
    if (n > kMaxCommandData - m_size) {
        m_unsendable = true;
        return false;
    }
    const size_t needed = m_size + n;
    // Capacity at least doubles from 64 bytes: a first 5-byte append reserves 64, and needing 70
    // then reserves 128.
    if (needed > m_bytes.size()) m_bytes.resize(std::max({needed, 2 * m_bytes.size(), size_t(64)}));
    return true;
}

CommandData &CommandData::field(uint64_t value, size_t width) {
    // A value that valueFits rejects for the width latches unsendable instead of being truncated.
    if (!commutil::valueFits(value, width)) {
        m_unsendable = true;
        return *this;
    }
    if (!grow(width)) return *this;
    commutil::ByteWriter writer(m_bytes.data(), m_bytes.size());
    if (width == 1) writer.u8At(m_size, value);
    if (width == 2) writer.be16At(m_size, value);
    if (width == 4) writer.be32At(m_size, value);
    m_size += width;
    return *this;
}

CommandData &CommandData::bytes(const unsigned char *data, size_t n) {
    if (n == 0) return *this;
    if (!data) {
        m_unsendable = true;
        return *this;
    }
    if (!grow(n)) return *this;
    std::memcpy(m_bytes.data() + m_size, data, n);
    m_size += n;
    return *this;
}

CommandData &CommandData::zeros(size_t n) {
    if (n == 0 || !grow(n)) return *this;
    std::memset(m_bytes.data() + m_size, 0, n);
    m_size += n;
    return *this;
}

// ---- TokenExchange ----------------------------------------------------------------

std::unique_ptr<CmdSet_Apdu> TokenExchange::compose(const Apdu &apdu) const {
    std::unique_ptr<CmdSet_Apdu> set = m_link.newApduSet();
    // Only the low 16 bits reach the wire: an le of 0x10000 is composed as 0.
    const size_t le = apdu.le & 0xFFFF;
    // The case follows from what the Apdu has: data and Le is case 4, data alone 3, Le alone 2,
    // neither 1.
    if (apdu.data && apdu.hasLe) {
        set->compose(apdu.cla, apdu.ins, apdu.p1, apdu.p2, apdu.data->data(), apdu.data->size(), le);
    } else if (apdu.data) {
        set->compose(apdu.cla, apdu.ins, apdu.p1, apdu.p2, apdu.data->data(), apdu.data->size());
    } else if (apdu.hasLe) {
        set->compose(apdu.cla, apdu.ins, apdu.p1, apdu.p2, le);
    } else {
        set->compose(apdu.cla, apdu.ins, apdu.p1, apdu.p2);
    }
    return set;
}

uint32_t TokenExchange::send(const Apdu &apdu, bool keepReply) {
    // Wiping the previous reply first means replyData never shows bytes from an earlier command,
    // even when this send fails early.
    dropReply();
    if (apdu.data && !apdu.data->sendable()) return COSAPI_DATA_LEN_ERROR;
    std::unique_ptr<CmdSet_Apdu> request = compose(apdu);
    std::unique_ptr<CmdSet_Apdu> reply = m_link.newApduSet();
    // Without keepReply the reply set gets no receive buffer, so replyData stays null.
    if (keepReply) {
        const uint32_t rc = reply->resetInData();
        if (rc != COSAPI_OK) return rc;
    }
    CmdSet_Apdu &answer = *reply;
    // The reply is stored before the exchange so every failure path below can wipe it; answer
    // still refers to the same object after the move.
    m_reply = std::move(reply);
    const uint32_t rc = m_link.exchange(m_handle, m_context, m_state, *request, answer);
    if (rc != COSAPI_OK) {
        dropReply();
        return rc;
    }
    // A transport success can still fail here on the status word, and then the reply is wiped too.
    const uint32_t status = RecvParser_SKF::commandRet(answer.m_sw, apdu.fingerStates);
    if (status != COSAPI_OK) dropReply();
    return status;
}

uint32_t TokenExchange::sendRaw(const unsigned char *bytes, size_t length) {
    dropReply();
    CmdSet_BinStream request;
    // The request is local; only the reply outlives the exchange, and its status word is never
    // checked.
    uint32_t rc = request.compose(bytes, length);
    if (rc != COSAPI_OK) return rc;
    auto reply = std::make_unique<CmdSet_BinStream>();
    rc = reply->resetInData();
    if (rc != COSAPI_OK) return rc;
    CmdSet &answer = *reply;
    m_reply = std::move(reply);
    rc = m_link.exchange(m_handle, m_context, m_state, request, answer);
    if (rc != COSAPI_OK) dropReply();
    return rc;
}

uint32_t TokenExchange::serialize(const Apdu &apdu, commutil::SecureBytes &out) {
    if (apdu.data && !apdu.data->sendable()) return COSAPI_DATA_LEN_ERROR;
    std::unique_ptr<CmdSet_Apdu> set = compose(apdu);
    size_t length = 0;
    // The first call, with a null buffer, only reports the length; the second fills the sized
    // output.
    uint32_t rc = set->serialize(nullptr, &length);
    if (rc != COSAPI_OK) return rc;
    out.resize(length);
    return set->serialize(out.data(), &length);
}

const unsigned char *TokenExchange::replyData() const {
    return m_reply && m_reply->m_inData ? m_reply->m_inData.get() : nullptr;
}

// Never more than the receive buffer holds, whatever length the transport left.
size_t TokenExchange::replyLength() const { return m_reply ? m_reply->inCapacity() : 0; }

void TokenExchange::dropReply() {
    // The reply set's buffer wipes every byte it holds when it goes.
    m_reply.reset();
}

// ---- single commands -----------------------------------------------------------------

uint32_t sendOnly(TokenLink &link, void *handle, void *context, const Apdu &apdu) {
    TokenExchange exchange(link, handle, context);
    return exchange.send(apdu);
}

uint32_t sendForData(TokenLink &link, void *handle, void *context, const Apdu &apdu, size_t knownSize,
                     unsigned char *out, size_t *outLength) {
    uint32_t rc = COSAPI_OK;
    // A knownSize of 0 means the reply decides the size; otherwise knownSize 32 with a null out
    // sets *outLength to 32 and sends nothing.
    if (knownSize != 0 && sizeKnown(knownSize, out, outLength, &rc)) return rc;
    TokenExchange exchange(link, handle, context);
    rc = exchange.send(apdu, true);
    if (rc != COSAPI_OK) return rc;
    return copyOut(exchange.replyData(), exchange.replyLength(), out, outLength);
}

bool hashCode(uint32_t hashAlgId, unsigned char *code) {
    switch (hashAlgId) {
        // These are the P2 codes, not the SGD identifiers: SGD_SHA256 (4) becomes 3.
        case SGD_SM3: *code = 1; return true;
        case SGD_SHA1: *code = 2; return true;
        case SGD_SHA256: *code = 3; return true;
        default: return false;
    }
}

// ---- caller buffers ---------------------------------------------------------------

uint32_t copyOut(const unsigned char *source, size_t n, unsigned char *out, size_t *outLength) {
    if (!outLength) return COSAPI_ARGUMENTBAD;
    if (!out) {
        *outLength = n;
        return COSAPI_OK;
    }
    if (*outLength < n) return COSAPI_BUFFER_TOO_SMALL;
    // memmove tolerates a source overlapping out; an n of 0 skips the copy, so a null source is
    // accepted.
    if (n != 0) std::memmove(out, source, n);
    *outLength = n;
    return COSAPI_OK;
}

bool sizeKnown(size_t needed, const unsigned char *out, size_t *outLength, uint32_t *result) {
    if (!outLength) {
        *result = COSAPI_ARGUMENTBAD;
        return true;
    }
    if (!out) {
        *outLength = needed;
        *result = COSAPI_OK;
        return true;
    }
    if (*outLength < needed) {
        *result = COSAPI_BUFFER_TOO_SMALL;
        return true;
    }
    return false;
}

}  // namespace skf
}  // namespace cosapi
