// Points, signatures and key-agreement values from outside. The first byte
// picks the operation and the curve; the rest is the input. Nothing crashes and
// every answer is one of the documented codes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/DeviceIo/CommUtility/ec/alg_ec.h"

namespace {

// Input bytes from a cursor, zero-filled past the end.
class Reader {
public:
    Reader(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    // take always returns exactly n bytes and moves the cursor by n, even past the end, so every
    // later take is all zeros. The m_pos < m_size test keeps m_size - m_pos from wrapping.
    std::vector<unsigned char> take(size_t n) {
        std::vector<unsigned char> out(n, 0);
        const size_t have = m_pos < m_size ? std::min(n, m_size - m_pos) : 0;
        if (have) std::memcpy(out.data(), m_data + m_pos, have);
        m_pos += n;
        return out;
    }
    // rest returns whatever remains, possibly nothing, and parks the cursor at the end.
    std::vector<unsigned char> rest() {
        std::vector<unsigned char> out;
        if (m_pos < m_size) out.assign(m_data + m_pos, m_data + m_size);
        m_pos = m_size;
        return out;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// A failed expectation becomes a crash, which the fuzzer reports with the input that caused it.
void expect(bool ok) {
    if (!ok) __builtin_trap();
}

// These are the codes a call here may give. COMMUTIL_BUFFER_TOO_SMALL is not among them, so each
// call must accept the output sizes it is handed.
bool isCode(uint32_t rv) {
    return rv == COMMUTIL_OK || rv == COMMUTIL_ARGUMENTBAD || rv == COMMUTIL_NOT_SUPPORTED || rv == COMMUTIL_UNKNOWN ||
           rv == COMMUTIL_CRYPTO_INIT_FAIL || rv == COMMUTIL_CRYPTO_FAIL || rv == COMMUTIL_CRYPTO_FINAL_FAIL;
}

// A fixed private key, used wherever an operation needs a key of its own.
const unsigned char kPriv[32] = {0x39, 0x45, 0x20, 0x8F, 0x7B, 0x21, 0x44, 0xB1, 0x3F, 0x36, 0xE3,
                                 0x8A, 0xC6, 0xD3, 0x9F, 0x95, 0x88, 0x93, 0x93, 0x69, 0x28, 0x60,
                                 0xB5, 0x1A, 0x42, 0xFB, 0x81, 0xEF, 0x4D, 0xF7, 0xC5, 0xB8};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An empty input has no selector byte, so there is nothing to run.
    if (size < 1) return 0;
    // The top six bits pick the operation and the low two bits the curve id. For example, 0x0D
    // gives op 3 on curve 1. Because of op % 7, 0x1D gives op 7 and runs case 0 on curve 1.
    const uint8_t op = data[0] >> 2;
    const uint8_t curve = data[0] & 3;
    Reader in(data + 1, size - 1);
    unsigned char out[64];
    // len starts at the buffer size, and the calls below may overwrite it.
    size_t len = sizeof out;
    switch (op % 7) {
        case 0: {
            // A 33-byte compressed point; take zero-fills it when the input is short.
            const auto comp = in.take(33);
            const uint32_t rv = CommUtil_ec_compress2point_ex(curve, comp.data(), comp.size(), out, &len);
            // Success must produce a full 64-byte x||y.
            expect(isCode(rv) && (rv != COMMUTIL_OK || len == 64));
            if (rv == COMMUTIL_OK) {
                unsigned char back[33];
                size_t backLen = sizeof back;
                // Any encoding the decompressor accepts must compress back to exactly the same 33
                // bytes, prefix included.
                expect(CommUtil_ec_point2compress_ex(curve, out, 64, back, &backLen) == COMMUTIL_OK);
                expect(std::memcmp(back, comp.data(), 33) == 0);
            }
            break;
        }
        case 1: {
            const auto p1 = in.take(64);
            const auto p2 = in.take(64);
            const uint32_t inf = CommUtil_ec_point_is_infinity_ex(curve, p1.data(), 64);
            expect(inf == 0 || isCode(inf));
            const uint32_t rv = CommUtil_ec_point_add_ex(curve, p1.data(), 64, p2.data(), 64, out, &len);
            // A sum is 64 bytes, or zero bytes with success when the result is the point at
            // infinity.
            expect(isCode(rv) && (rv != COMMUTIL_OK || len == 64 || len == 0));
            // The add call rewrote len, so it is reset to the compressed size before p1 is
            // compressed on its own.
            len = 33;
            expect(isCode(CommUtil_ec_point2compress_ex(curve, p1.data(), 64, out, &len)));
            break;
        }
        case 2: {
            const auto pub = in.take(64);
            const auto sig = in.take(64);
            const auto digest = in.take(32);
            expect(isCode(CommUtil_ec_verify_signature_ex(curve, pub.data(), 64, digest.data(), 32, sig.data(), 64)));
            break;
        }
        case 3: {
            const auto sig = in.take(64);
            const auto digest = in.take(32);
            // The recovery id is the low bit of the first signature byte, so both ids are reached
            // without using another input byte.
            const uint8_t recid = static_cast<uint8_t>(sig[0] & 1);
            const uint32_t rv =
                CommUtil_ec_recover_public_ex(curve, recid, digest.data(), 32, sig.data(), 64, out, &len);
            expect(isCode(rv) && (rv != COMMUTIL_OK || len == 64));
            break;
        }
        case 4: {
            const auto pub = in.take(64);
            const auto sig = in.take(64);
            const auto msg = in.rest();
            // An empty rest is replaced by a single zero byte, so the message passed is never
            // empty.
            const unsigned char one = 0;
            expect(isCode(CommUtil_sm2_verify_signature(pub.data(), 64, nullptr, 0, msg.empty() ? &one : msg.data(),
                                                        msg.empty() ? 1 : msg.size(), sig.data(), sig.size())));
            // The core check takes the signature's first 32 bytes as its digest argument.
            expect(isCode(CommUtil_sm2_verify_signature_core(pub.data(), 64, sig.data(), 32, sig.data(), 64)));
            break;
        }
        case 5: {
            const auto peerPub = in.take(64);
            const auto peerEph = in.take(64);
            const auto sb = in.take(32);
            const unsigned char id[2] = {'i', 'd'};
            unsigned char key[48], sa[32];
            uint64_t saLen = sizeof sa;
            // kPriv stands in for both the static and the ephemeral private key. Only the return
            // code is checked, not the key or sa.
            expect(isCode(CommUtil_sm2_keyagreement_step3(kPriv, 32, kPriv, 32, peerPub.data(), 64, peerEph.data(), 64,
                                                          id, 2, id, 2, sb.data(), 32, key, sizeof key, sa, &saLen)));
            break;
        }
        case 6: {
            const auto peerPub = in.take(64);
            const auto peerEph = in.take(64);
            const unsigned char id[2] = {'i', 'd'};
            unsigned char key[16], ephPriv[32], ephPub[64], sb[32], s2[32];
            uint64_t ephPrivLen = 32, ephPubLen = 64, sbLen = 32, s2Len = 32;
            // Each output length starts at its buffer's size.
            expect(isCode(CommUtil_sm2_keyagreement_step2(peerPub.data(), 64, peerEph.data(), 64, kPriv, 32, id, 2, id,
                                                          2, ephPriv, &ephPrivLen, ephPub, &ephPubLen, key, sizeof key,
                                                          sb, &sbLen, s2, &s2Len)));
            break;
        }
    }
    return 0;
}
