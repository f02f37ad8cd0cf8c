// The object, the tables of type codes and algorithm lengths, raw commands
// and the SM9 operations, which no token offers.
#include "COSAPI/api/skf/SKFAPI_CommandTemplate.h"

#include <utility>

#include "COSAPI/api/skf/SKFCommandSupport.h"
#include "COSAPI/transport/RecvParser.h"

using namespace cosapi::skf;

// The parser is created here rather than passed in, so every binding gets a RecvParser_SKF of its
// own. The link's ownership moves into m_link. The profile is copied into the const m_profile, so
// a later change to the caller's TokenProfile never reaches this object.
SKFAPI_CommandTemplate::SKFAPI_CommandTemplate(std::unique_ptr<TokenLink> link, const TokenProfile &profile)
    : m_recvParser(new RecvParser_SKF), m_link(std::move(link)), m_profile(profile) {}

// Defaulted here rather than in the header: RecvParser.h is included above, so the std::unique_ptr
// members can destroy their objects with complete types.
SKFAPI_CommandTemplate::~SKFAPI_CommandTemplate() = default;

// The transport is checked before the parser. So an object that lacks both answers
// COSAPI_BASEAPI_INVALID, and COSAPI_RECVPARSER_INVALID only appears once the link and its
// transport are present. A link that exists but reports no transport counts the same as a null
// link.
uint32_t SKFAPI_CommandTemplate::ready() const {
    if (!m_link || !m_link->hasTransport()) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    return COSAPI_OK;
}

// ready() is not called here and *m_link is dereferenced directly, so a caller must have passed
// ready() first. Only a return code comes back, so this path suits commands whose reply carries no
// data.
uint32_t SKFAPI_CommandTemplate::runCommand(void *handle, void *context, const Apdu &apdu) {
    return sendOnly(*m_link, handle, context, apdu);
}

// ---- type codes and algorithm identifiers -----------------------------------------

namespace {

// The class an identifier falls into. Hash carries a digest length. Block16 and Key32 split the
// symmetric identifiers by key length (16 or 32 bytes), and both have a 16-byte block. None means
// no list matched.
enum class Family { None, Hash, Block16, Key32 };

// The pair that identify returns; length is set only for Family::Hash and is 0 for every other
// family.
struct Identified {
    Family family;
    uint64_t length;  // digest length of a hash id
};

// A linear scan of the brace list. An empty list gives false, and a repeated entry changes
// nothing.
bool oneOf(uint32_t id, std::initializer_list<uint32_t> ids) {
    for (uint32_t i : ids) {
        if (i == id) return true;
    }
    return false;
}

// The symmetric identifiers with 16-byte keys other than the wide SM4 forms.
bool isNarrowSymmetric(uint32_t id) {
    // Fifteen identifiers, five per group as the trailing comments mark. An identifier missing
    // here and from isWideSm4 gets no 16-byte key length.
    return oneOf(id, {0x101, 0x102, 0x104, 0x108, 0x110,   // SM1
                      0x201, 0x202, 0x204, 0x208, 0x210,   // SSF33
                      0x401, 0x402, 0x404, 0x408, 0x410});  // SM4
}

// Eight identifiers. These are the only ones getAlgBlockLen can refuse on the profile's account.
bool isWideSm4(uint32_t id) {
    return oneOf(id, {0x420, 0x440, 0x480, 0x01000400, 0x02000400, 0x04000400, 0x08000400, 0x10000400});
}

// Thirteen identifiers. Each has a 32-byte key but, through getAlgBlockLen, a 16-byte block.
bool isKey32(uint32_t id) {
    return oneOf(id, {0x2001, 0x2002, 0x2004, 0x2008, 0x2010, 0x2020, 0x2040, 0x2080, 0x01002000, 0x02002000,
                      0x04002000, 0x08002000, 0x10002000});
}

// Hashes are tested first, then the 16-byte-key lists, then the 32-byte list; any other identifier
// gives None. Example: 0x2002 is no hash and is in neither 16-byte list, so it reaches isKey32 and
// comes back as {Key32, 0}.
Identified identify(uint32_t id) {
    if (id == SGD_SM3 || id == SGD_SHA256) return {Family::Hash, 32};
    if (id == SGD_SHA1) return {Family::Hash, 20};
    if (isNarrowSymmetric(id) || isWideSm4(id)) return {Family::Block16, 0};
    if (isKey32(id)) return {Family::Key32, 0};
    return {Family::None, 0};
}

}  // namespace

// Exactly two constants pass, and any other value is refused without contacting the token.
uint32_t SKFAPI_CommandTemplate::checkSignType(unsigned char type) {
    return type == SKF_SIGN_WITH_ID || type == SKF_SIGN_DIGEST ? COSAPI_OK : COSAPI_ARGUMENTBAD;
}

uint32_t SKFAPI_CommandTemplate::checkPinType(unsigned char type) {
    // The type is unsigned, so only 0 and 1 pass; 2 through 255 give COSAPI_ARGUMENTBAD.
    return type <= 1 ? COSAPI_OK : COSAPI_ARGUMENTBAD;
}

// Shares checkPinType's range by delegation, so narrowing the PIN types here would narrow the
// padding types too.
uint32_t SKFAPI_CommandTemplate::checkPaddingType(unsigned char type) { return checkPinType(type); }

// Symmetric identifiers are refused here even though identify knows them. length is written only
// on success, so a refused call leaves the caller's value as it was. Example: SGD_SHA1 gives Hash
// with 20, so length becomes 20.
uint32_t SKFAPI_CommandTemplate::checkHashAlg(uint32_t algId, uint64_t &length) {
    const Identified found = identify(algId);
    if (found.family != Family::Hash) return COSAPI_ARGUMENTBAD;
    length = found.length;
    return COSAPI_OK;
}

// A null pointer is refused before any lookup. On every refusal *length keeps its old value.
uint32_t SKFAPI_CommandTemplate::getAlgBlockLen(uint32_t algId, uint64_t *length) {
    if (!length) return COSAPI_ARGUMENTBAD;
    const Identified found = identify(algId);
    // Examples: SGD_SM3 gives 32, because a hash's block length here is its digest length. 0x2001
    // gives 16. 0x420 gives 16 under the default profile and COSAPI_ARGUMENTBAD once
    // wideSm4BlockIds is cleared.
    switch (found.family) {
        case Family::Hash:
            *length = found.length;
            return COSAPI_OK;
        case Family::Block16:
        case Family::Key32:
            // The lists are disjoint and the wide SM4 identifiers sit in Block16, so this test can
            // only fail for a Block16 identifier.
            if (isWideSm4(algId) && !m_profile.wideSm4BlockIds) return COSAPI_ARGUMENTBAD;
            *length = 16;
            return COSAPI_OK;
        // An unknown identifier falls through to the shared refusal after the switch.
        case Family::None:
            break;
    }
    return COSAPI_ARGUMENTBAD;
}

// Unlike getAlgBlockLen, this never consults the profile. A wide SM4 identifier always gets a
// 16-byte key, and hash identifiers are refused. Example: 0x401 gives 16, 0x2001 gives 32.
uint32_t SKFAPI_CommandTemplate::getAlgKeyLen(uint32_t algId, uint64_t *length) {
    if (!length) return COSAPI_ARGUMENTBAD;
    const Identified found = identify(algId);
    if (found.family == Family::Block16) {
        *length = 16;
        return COSAPI_OK;
    }
    if (found.family == Family::Key32) {
        *length = 32;
        return COSAPI_OK;
    }
    return COSAPI_ARGUMENTBAD;
}

// ---- raw commands -------------------------------------------------------------------

uint32_t SKFAPI_CommandTemplate::sendCommand(void *handle, void *context, const unsigned char *command,
                                             size_t length, unsigned char *out, size_t *outLength) {
    // The object checks come before the argument checks. So with no transport, even a null command
    // answers COSAPI_BASEAPI_INVALID. A zero length is not refused here and goes on to sendRaw.
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!command || !outLength) return COSAPI_ARGUMENTBAD;
    // The exchange lives only for this call and is bound to the link, handle and context. The
    // reply is read from it only after sendRaw succeeds, so nothing reaches out when the send
    // fails.
    TokenExchange exchange(*m_link, handle, context);
    rc = exchange.sendRaw(command, length);
    if (rc != COSAPI_OK) return rc;
    // copyOut receives the reply bytes and the caller's buffer; it is what decides what is written
    // to out and *outLength.
    return copyOut(exchange.replyData(), exchange.replyLength(), out, outLength);
}

// ---- SM9: no token offers it ----------------------------------------------------------

uint32_t SKFAPI_CommandTemplate::importSM9MasterPublicKey(void *, void *, unsigned short, uint32_t, uint32_t,
                                                          unsigned char, const _COSAPI_SKF_SM9KEYBLOB2 *,
                                                          const _COSAPI_SKF_SM9KEYBLOB1 *) {
    // Every SM9 operation returns at once, with no ready() check and no argument check. Even an
    // object with a null transport answers COSAPI_NOT_SUPPORTED, and no output argument is
    // written.
    return COSAPI_NOT_SUPPORTED;
}

uint32_t SKFAPI_CommandTemplate::exportSM9MasterPublicKey(void *, void *, unsigned short, unsigned char,
                                                          _COSAPI_SKF_SM9KEYBLOB2 *, _COSAPI_SKF_SM9KEYBLOB1 *) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t SKFAPI_CommandTemplate::importSM9UserKey(void *, void *, unsigned short, unsigned char, unsigned char,
                                                  const _COSAPI_SKF_SM9SIGNENCAPSULATEDKEYBLOB *,
                                                  const _COSAPI_SKF_SM9SIGNENVELOPEDKEYBLOB *,
                                                  const _COSAPI_SKF_SM9ENCENCAPSULATEDKEYBLOB *,
                                                  const _COSAPI_SKF_SM9ENCENVELOPEDKEYBLOB *) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t SKFAPI_CommandTemplate::sm9SignData(void *, void *, unsigned short, unsigned short, const unsigned char *,
                                             size_t, _COSAPI_SKF_SM9SIGNATUREBLOB *) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t SKFAPI_CommandTemplate::sm9Verify(void *, void *, unsigned short, unsigned char,
                                           const _COSAPI_SKF_SM9KEYBLOB2 *, const unsigned char *, size_t,
                                           const _COSAPI_SKF_SM9SIGNATUREBLOB *) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t SKFAPI_CommandTemplate::sm9KeyEncapsulate(void *, void *, unsigned short, uint32_t, unsigned char,
                                                   const _COSAPI_SKF_SM9KEYBLOB1 *, const unsigned char *, size_t,
                                                   _COSAPI_SKF_SM9KEYPACKAGEBLOB *, unsigned short *) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t SKFAPI_CommandTemplate::sm9KeyDecapsulate(void *, void *, unsigned short, unsigned short, uint32_t,
                                                   const _COSAPI_SKF_SM9KEYPACKAGEBLOB *, unsigned short *) {
    return COSAPI_NOT_SUPPORTED;
}

// Neither *cipher nor the blob it points to is touched; the pointer is left as the caller passed
// it.
uint32_t SKFAPI_CommandTemplate::freeSM9CipherBlob(_COSAPI_SKF_SM9CIPHERBLOB **) { return COSAPI_NOT_SUPPORTED; }

uint32_t SKFAPI_CommandTemplate::sm9Encrypt(void *, void *, unsigned short, uint32_t, unsigned char,
                                            const _COSAPI_SKF_SM9KEYBLOB1 *, const unsigned char *, size_t,
                                            const unsigned char *, size_t, const unsigned char *, size_t,
                                            _COSAPI_SKF_SM9CIPHERBLOB **) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t SKFAPI_CommandTemplate::sm9Decrypt(void *, void *, unsigned short, unsigned short, const unsigned char *,
                                            size_t, const _COSAPI_SKF_SM9CIPHERBLOB *) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t SKFAPI_CommandTemplate::sm9GenerateAgreementData(void *, void *, unsigned short, unsigned short, uint32_t,
                                                          const unsigned char *, size_t, _COSAPI_SKF_SM9KEYBLOB1 *,
                                                          uint32_t *) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t SKFAPI_CommandTemplate::sm9GenerateAgreementDataAndKey(void *, void *, unsigned short, unsigned short,
                                                                uint32_t, const _COSAPI_SKF_SM9KEYBLOB1 *,
                                                                const unsigned char *, size_t,
                                                                _COSAPI_SKF_SM9KEYBLOB1 *, unsigned short *) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t SKFAPI_CommandTemplate::sm9GenerateKey(void *, void *, unsigned short, unsigned short, uint32_t,
                                                const _COSAPI_SKF_SM9KEYBLOB1 *, unsigned short *) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t SKFAPI_CommandTemplate::genSM9EncMasterKeyPair(void *, void *, unsigned short, _COSAPI_SKF_SM9KEYBLOB1 *) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t SKFAPI_CommandTemplate::extSM9Sign(void *, void *, const _COSAPI_SKF_SM9KEYBLOB2 *, const unsigned char *,
                                            unsigned char *, size_t) {
    return COSAPI_NOT_SUPPORTED;
}

uint32_t SKFAPI_CommandTemplate::extSM9Decrypt(void *, void *, const unsigned char *, unsigned char *, size_t) {
    return COSAPI_NOT_SUPPORTED;
}
