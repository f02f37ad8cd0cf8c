/*
 * Implements the bank module for the crypto TF card by turning each operation into one or more
 * card commands sent through the kept transport. Every public operation first calls ready(), then
 * checks its arguments, then builds the command data and goes through command(), which forwards to
 * cosapi::ccore::exchange. Long inputs take the transfer path: an opening command, then sendPieces
 * splits the data into kChunkLength pieces. readCert runs the same loop itself to pull pieces
 * back. Answers reach the caller through handBack, and buffers holding key material or results are
 * SecureBytes built inside a cosapiGuard lambda.
 */
#include "COSAPI/api/bank/QELMAPI_CCoreTF.h"

#include "COSAPI/COSAPIGuard.h"
#include "COSAPI/DeviceIo/CommUtility/CommBytes.h"
#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/api/bank/CCoreApdu.h"
#include "COSAPI/transport/BaseAPIEx_CCore.h"
#include "COSAPI/transport/CmdSet_APDU.h"

using commutil::appendBe16;
using commutil::appendBe32;
using cosapi::ccore::appendAnswer;
using cosapi::ccore::handBack;
using cosapi::ccore::kMaxLength16;

namespace {

// Instruction bytes, one per operation; encrypt and decrypt differ only here and share
// workKeyCipher.
constexpr unsigned char kInsKeyID = 0x42;
constexpr unsigned char kInsKeyLoaded = 0x46;
constexpr unsigned char kInsGenKeyPair = 0x48;
constexpr unsigned char kInsExportPubKey = 0x4A;
constexpr unsigned char kInsImportMainKey = 0x4C;
constexpr unsigned char kInsImportWorkKey = 0x4E;
constexpr unsigned char kInsEncrypt = 0x50;
constexpr unsigned char kInsDecrypt = 0x52;
constexpr unsigned char kInsDestroy = 0x54;
constexpr unsigned char kInsWhoAmI = 0x56;
constexpr unsigned char kInsWriteCert = 0x82;
constexpr unsigned char kInsReadCert = 0x84;
constexpr unsigned char kInsDeleteCert = 0x86;
constexpr unsigned char kInsFreeSpace = 0x88;
constexpr unsigned char kInsFlashID = 0x92;

// P1 of a transfer's commands.
constexpr unsigned char kOpen = 0x00;
// kMore marks every piece but the last, which carries kLast; sendPieces and readCert choose
// between them by whether the remaining count fits in one chunk.
constexpr unsigned char kMore = 0x01;
constexpr unsigned char kLast = 0x02;

// P1 of the delete command: one certificate, which then carries a BE32 index, or every certificate
// with no data.
constexpr unsigned char kDeleteOne = 0x01;
constexpr unsigned char kDeleteAll = 0x00;
// P1 of destroySEKey, all sent in this order.
constexpr unsigned char kDestroySteps[] = {0x00, 0x01, 0x02, 0x03};

// Key-pair kinds and their sizes in bits.
constexpr unsigned int kKindRSA = 0;
// Values of genKeyPair's kind argument, and the P1 that each one selects.
constexpr unsigned int kKindSM2 = 1;
constexpr unsigned char kGenRSA = 0x01;
constexpr unsigned char kGenSM2 = 0x02;
// Maps an allowed RSA size to the P2 that asks for it; genKeyPair rejects any bits value that is
// not listed.
struct RSASize {
    unsigned int bits;
    unsigned char p2;
};
constexpr RSASize kRSASizes[] = {{1024, 0x00}, {1152, 0x01}, {2048, 0x02}};
constexpr unsigned int kSM2Bits = 256;

// Exported keys: the type byte, then the key.
constexpr unsigned char kKeyTypeRSA = 0x01;
constexpr unsigned char kKeyTypeSM2 = 0x02;
// Whole answer lengths including the type byte: 129, 145 and 257 for the three RSA sizes, and 65
// for SM2.
constexpr size_t kRSAKeyAnswers[] = {1 + 128, 1 + 144, 1 + 256};
constexpr size_t kSM2KeyAnswer = 1 + 64;

// Exact answer lengths: keyLoaded's two state bytes, the free space as 24 bits, and readCert's
// BE16 total.
constexpr size_t kKeyLoadedLength = 2;
constexpr size_t kFreeSpaceLength = 3;
constexpr size_t kTotalLength = 2;
// The identity bytes that come back as digits.
constexpr size_t kDigitsFrom = 9;
constexpr size_t kDigitsTo = 12;
constexpr unsigned char kDigitZero = 0x30;

// The slot goes out as P1 or as the single data byte, so the range 1 to 3 always fits in a byte.
bool validSlot(unsigned int slot) { return slot >= 1 && slot <= 3; }
// which goes out as P2 of the two import commands.
bool validWhich(unsigned int which) { return which == 1 || which == 2; }

// Needs at least one byte; exportPubKey tests for an empty answer first, and the || there stops
// the call on an empty answer.
bool validPubKeyAnswer(const unsigned char *answer, size_t length) {
    if (answer[0] == kKeyTypeSM2) return length == kSM2KeyAnswer;
    // Types other than 1 and 2 pass with any length.
    if (answer[0] != kKeyTypeRSA) return true;
    // For example, a 2048-bit RSA key answers 257 bytes and passes; 200 bytes matches no entry and
    // fails.
    for (size_t allowed : kRSAKeyAnswers)
        if (length == allowed) return true;
    return false;
}

}  // namespace

// The transport pointer is stored as given and not owned; the parser is created here and owned
// through the unique_ptr, so it is freed with the object.
QELMAPI_CCoreTF::QELMAPI_CCoreTF(BaseAPIEx_CCore *transport) : m_baseAPI(transport), m_recvParser(new RecvParser_SKF) {}

QELMAPI_CCoreTF::~QELMAPI_CCoreTF() = default;

// Called first by every public operation, before the argument checks, so a missing transport or
// parser is reported even when the arguments are also bad.
uint32_t QELMAPI_CCoreTF::ready() const { return cosapi::ccore::checkObjects(m_baseAPI, m_recvParser.get()); }

// Dereferences m_baseAPI, so it may only run after ready() has succeeded.
uint32_t QELMAPI_CCoreTF::command(void *handle, void *context, unsigned char ins, unsigned char p1, unsigned char p2,
                                  const unsigned char *data, size_t length, CmdSet_UKeyEx &reply) {
    return cosapi::ccore::exchange(*m_baseAPI, handle, context, ins, p1, p2, data, length, reply);
}

// Serves commands with no data and P2 0, such as key id and flash id, whose whole answer data goes
// to the caller unchanged.
uint32_t QELMAPI_CCoreTF::readAnswer(void *handle, void *context, unsigned char ins, unsigned char p1,
                                     unsigned char *out, unsigned int *outLength) {
    CmdSet_UKeyEx reply;
    const uint32_t rc = command(handle, context, ins, p1, 0x00, nullptr, 0, reply);
    if (rc != COSAPI_OK) return rc;
    return handBack(reply.m_inData.get(), reply.m_inLen, out, outLength);
}

// With kChunkLength 4000 and a length of 9000, the pieces are 4000 (P1 1), 4000 (P1 1) and 1000
// (P1 2). Exactly 4000 bytes go as one P1 2 piece, and a length of 0 sends nothing and succeeds.
// The first failing piece stops the loop and its code is returned.
uint32_t QELMAPI_CCoreTF::sendPieces(void *handle, void *context, unsigned char ins, const unsigned char *data,
                                     size_t length, commutil::SecureBytes *joined) {
    size_t remaining = length;
    while (remaining != 0) {
        const bool last = remaining <= kChunkLength;
        const size_t piece = last ? remaining : kChunkLength;
        CmdSet_UKeyEx reply;
        const uint32_t rc =
            command(handle, context, ins, last ? kLast : kMore, 0x00, data + (length - remaining), piece, reply);
        if (rc != COSAPI_OK) return rc;
        if (joined) appendAnswer(reply, *joined);
        remaining -= piece;
    }
    return COSAPI_OK;
}

// ---- keys ------------------------------------------------------------------------------

uint32_t QELMAPI_CCoreTF::getKeyID(void *handle, void *context, unsigned int slot, unsigned char *id,
                                   unsigned int *length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!validSlot(slot) || !length) return COSAPI_ARGUMENTBAD;
    return readAnswer(handle, context, kInsKeyID, static_cast<unsigned char>(slot), id, length);
}

uint32_t QELMAPI_CCoreTF::keyLoaded(void *handle, void *context, unsigned int slot, unsigned char *state) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!validSlot(slot) || !state) return COSAPI_ARGUMENTBAD;
    CmdSet_UKeyEx reply;
    rc = command(handle, context, kInsKeyLoaded, static_cast<unsigned char>(slot), 0x00, nullptr, 0, reply);
    if (rc != COSAPI_OK) return rc;
    // Any other answer length, shorter or longer, is rejected before state is written, so state is
    // untouched on failure.
    if (reply.m_inLen != kKeyLoadedLength) return COSAPI_IN_DATA_INVALID;
    state[0] = reply.m_inData[0];
    state[1] = reply.m_inData[1];
    return COSAPI_OK;
}

uint32_t QELMAPI_CCoreTF::genKeyPair(void *handle, void *context, unsigned int slot, unsigned int kind,
                                     unsigned int bits) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!validSlot(slot)) return COSAPI_ARGUMENTBAD;
    // p1 picks the algorithm and p2 the RSA size; SM2 keeps p2 at 0.
    unsigned char p1 = 0;
    unsigned char p2 = 0;
    if (kind == kKindSM2) {
        if (bits != kSM2Bits) return COSAPI_ARGUMENTBAD;
        p1 = kGenSM2;
    } else if (kind == kKindRSA) {
        const RSASize *size = nullptr;
        // The sizes are distinct, so at most one entry matches: 1152 bits gives P2 0x01, while
        // 1536 leaves size null.
        for (const RSASize &s : kRSASizes)
            if (s.bits == bits) size = &s;
        if (!size) return COSAPI_ARGUMENTBAD;
        p1 = kGenRSA;
        p2 = size->p2;
    } else {
        return COSAPI_ARGUMENTBAD;
    }
    // Here the slot travels as the one data byte, not as P1 as in the other key commands.
    const unsigned char data = static_cast<unsigned char>(slot);
    CmdSet_UKeyEx reply;
    return command(handle, context, kInsGenKeyPair, p1, p2, &data, 1, reply);
}

uint32_t QELMAPI_CCoreTF::exportPubKey(void *handle, void *context, unsigned int slot, unsigned char *key,
                                       unsigned int *length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!validSlot(slot) || !length) return COSAPI_ARGUMENTBAD;
    CmdSet_UKeyEx reply;
    rc = command(handle, context, kInsExportPubKey, static_cast<unsigned char>(slot), 0x00, nullptr, 0, reply);
    if (rc != COSAPI_OK) return rc;
    const unsigned char *answer = reply.m_inData.get();
    // The length test comes first so that validPubKeyAnswer never reads byte 0 of an empty answer.
    if (reply.m_inLen == 0 || !validPubKeyAnswer(answer, reply.m_inLen)) return COSAPI_IN_DATA_INVALID;
    // Drops the type byte, so a 65-byte SM2 answer hands back 64 bytes.
    return handBack(answer + 1, reply.m_inLen - 1, key, length);
}

uint32_t QELMAPI_CCoreTF::importMainKey(void *handle, void *context, const unsigned char *firstBlock,
                                        const unsigned char *keyBlock, unsigned int keyBlockLength,
                                        unsigned int keyLength, unsigned int which) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // firstBlock must hold at least kBlockHeadLength bytes and keyBlock keyBlockLength bytes; only
    // the pointers are tested. keyLength is compared with kKeyLength and used nowhere else.
    if (!firstBlock || !keyBlock || keyBlockLength == 0 || keyLength != kKeyLength || !validWhich(which))
        return COSAPI_ARGUMENTBAD;
    // The data is 13 head bytes, one length byte and the key block, so a 16-byte block gives 30
    // bytes.
    const size_t total = kBlockHeadLength + 1 + static_cast<size_t>(keyBlockLength);
    if (total > kMaxLength16) return COSAPI_DATA_LEN_ERROR;
    return cosapi::cosapiGuard([&] {
        commutil::SecureBytes data(total);
        size_t at = 0;
        for (size_t i = 0; i < kBlockHeadLength; ++i) data[at++] = firstBlock[i];
        data[at++] = static_cast<unsigned char>(kKeyLength);
        for (size_t i = 0; i < keyBlockLength; ++i) data[at++] = keyBlock[i];
        CmdSet_UKeyEx reply;
        return command(handle, context, kInsImportMainKey, 0x00, static_cast<unsigned char>(which), data.data(),
                       data.size(), reply);
    });
}

uint32_t QELMAPI_CCoreTF::importWorkKey(void *handle, void *context, const unsigned char *firstBlock,
                                        const unsigned char *secondBlock, unsigned int firstLength,
                                        unsigned int secondLength, unsigned int which, unsigned char extra1,
                                        unsigned char extra2) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // firstBlock is read for kBlockHeadLength bytes and secondBlock for kKeyLength bytes whatever
    // the lengths say; the lengths are only compared with kKeyLength.
    if (!firstBlock || !secondBlock || firstLength != kKeyLength || secondLength != kKeyLength ||
        !validWhich(which))
        return COSAPI_ARGUMENTBAD;
    return cosapi::cosapiGuard([&] {
        // 13 + 16 + 2 = 31 bytes, a fixed size, so no test against kMaxLength16 is needed.
        commutil::SecureBytes data(kBlockHeadLength + kKeyLength + 2);
        size_t at = 0;
        for (size_t i = 0; i < kBlockHeadLength; ++i) data[at++] = firstBlock[i];
        for (size_t i = 0; i < kKeyLength; ++i) data[at++] = secondBlock[i];
        data[at++] = extra1;
        data[at++] = extra2;
        CmdSet_UKeyEx reply;
        return command(handle, context, kInsImportWorkKey, 0x00, static_cast<unsigned char>(which), data.data(),
                       data.size(), reply);
    });
}

uint32_t QELMAPI_CCoreTF::destroySEKey(void *handle, void *context) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Keeps the first non-OK code: answers of OK, E1, OK, E2 return E1, and all four commands go
    // out in every case.
    uint32_t first = COSAPI_OK;
    for (unsigned char p1 : kDestroySteps) {
        CmdSet_UKeyEx reply;
        rc = command(handle, context, kInsDestroy, p1, 0x00, nullptr, 0, reply);
        if (first == COSAPI_OK) first = rc;
    }
    return first;
}

// ---- work-key ciphers ------------------------------------------------------------------

uint32_t QELMAPI_CCoreTF::workKeyCipher(void *handle, void *context, unsigned char ins, const unsigned char *input,
                                        unsigned int length, const unsigned char *idBlock, unsigned char *output,
                                        unsigned int *outputLength) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // input must hold length bytes and idBlock at least kBlockHeadLength bytes; an empty input is
    // refused rather than sent as an empty transfer.
    if (!idBlock || !input || length == 0 || !outputLength) return COSAPI_ARGUMENTBAD;
    // Keeps the length within kMaxLength16 before it is narrowed to 16 bits below.
    if (length > kMaxLength16) return COSAPI_DATA_LEN_ERROR;
    return cosapi::cosapiGuard([&] {
        // The opening data is 13 identifier bytes followed by the length as BE16; a length of 300
        // ends the 15 bytes with 0x01 0x2C.
        std::vector<unsigned char> opening(idBlock, idBlock + kBlockHeadLength);
        appendBe16(opening, static_cast<uint16_t>(length));
        // The card's results (plain text, when deciphering) go with a wiped buffer.
        CmdSet_UKeyEx reply;
        // The opening answer's data is not kept; only the answers to the pieces form the result.
        uint32_t step = command(handle, context, ins, kOpen, 0x00, opening.data(), opening.size(), reply);
        if (step != COSAPI_OK) return step;
        commutil::SecureBytes result;
        step = sendPieces(handle, context, ins, input, length, &result);
        if (step != COSAPI_OK) return step;
        // Returns the joined answers of all pieces in order; 300 bytes of input go as one P1 2
        // piece, and that piece's answer is returned.
        return handBack(result.data(), result.size(), output, outputLength);
    });
}

uint32_t QELMAPI_CCoreTF::encryptWithWorkKey(void *handle, void *context, const unsigned char *input,
                                             unsigned int length, const unsigned char *idBlock,
                                             unsigned char *output, unsigned int *outputLength) {
    return workKeyCipher(handle, context, kInsEncrypt, input, length, idBlock, output, outputLength);
}

uint32_t QELMAPI_CCoreTF::decryptWithWorkKey(void *handle, void *context, const unsigned char *input,
                                             unsigned int length, const unsigned char *idBlock,
                                             unsigned char *output, unsigned int *outputLength) {
    return workKeyCipher(handle, context, kInsDecrypt, input, length, idBlock, output, outputLength);
}

// ---- identity and space ----------------------------------------------------------------

uint32_t QELMAPI_CCoreTF::whoAmI(void *handle, void *context, unsigned char *buffer, unsigned int *length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!length) return COSAPI_ARGUMENTBAD;
    CmdSet_UKeyEx reply;
    rc = command(handle, context, kInsWhoAmI, 0x00, 0x00, nullptr, 0, reply);
    if (rc != COSAPI_OK) return rc;
    unsigned char *answer = reply.m_inData.get();
    // Edits the received buffer in place and stops at the answer's end. An 11-byte answer has only
    // offsets 9 and 10 changed, and an answer of 9 bytes or fewer has none changed. A value of 7
    // at offset 9 becomes 0x37.
    for (size_t i = kDigitsFrom; i <= kDigitsTo && i < reply.m_inLen; ++i)
        answer[i] = static_cast<unsigned char>(answer[i] + kDigitZero);
    return handBack(answer, reply.m_inLen, buffer, length);
}

uint32_t QELMAPI_CCoreTF::getFlashID(void *handle, void *context, unsigned char *buffer, unsigned int *length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!length) return COSAPI_ARGUMENTBAD;
    return readAnswer(handle, context, kInsFlashID, 0x00, buffer, length);
}

uint32_t QELMAPI_CCoreTF::getFreeSpaceSize(void *handle, void *context, unsigned int *size) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!size) return COSAPI_RECVPARSER_INVALID;
    CmdSet_UKeyEx reply;
    rc = command(handle, context, kInsFreeSpace, 0x00, 0x00, nullptr, 0, reply);
    if (rc != COSAPI_OK) return rc;
    if (reply.m_inLen != kFreeSpaceLength) return COSAPI_IN_DATA_INVALID;
    // Three bytes, high first: 01 02 03 gives 0x010203, which is 66051.
    const unsigned char *b = reply.m_inData.get();
    *size = (static_cast<unsigned int>(b[0]) << 16) | (static_cast<unsigned int>(b[1]) << 8) | b[2];
    return COSAPI_OK;
}

// ---- certificates ------------------------------------------------------------------------

uint32_t QELMAPI_CCoreTF::writeCert(void *handle, void *context, unsigned int index,
                                    const unsigned char *certificate, unsigned int length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // certificate must hold length bytes; a zero length is refused, so the transfer always has at
    // least one piece.
    if (!certificate || length == 0) return COSAPI_ARGUMENTBAD;
    if (length > kMaxLength16) return COSAPI_DATA_LEN_ERROR;
    return cosapi::cosapiGuard([&] {
        std::vector<unsigned char> opening;
        // The opening data is 6 bytes, the length as BE16 then the index as BE32. A length of 5000
        // and index 3 give 13 88 00 00 00 03, and pieces of 4000 and 1000 bytes follow.
        appendBe16(opening, static_cast<uint16_t>(length));
        appendBe32(opening, index);
        CmdSet_UKeyEx reply;
        // P2 carries only the index's low byte, so index 0x1234 sends 0x34 there while the full
        // index travels in the data.
        const uint32_t step = command(handle, context, kInsWriteCert, kOpen, static_cast<unsigned char>(index),
                                      opening.data(), opening.size(), reply);
        if (step != COSAPI_OK) return step;
        // The answers to the pieces are discarded; nullptr tells sendPieces not to join them.
        return sendPieces(handle, context, kInsWriteCert, certificate, length, nullptr);
    });
}

uint32_t QELMAPI_CCoreTF::readCert(void *handle, void *context, unsigned int index, unsigned char *buffer,
                                   unsigned int *length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!length) return COSAPI_ARGUMENTBAD;
    return cosapi::cosapiGuard([&] {
        std::vector<unsigned char> request;
        appendBe32(request, index);
        CmdSet_UKeyEx reply;
        uint32_t step = command(handle, context, kInsReadCert, kOpen, 0x00, request.data(), request.size(), reply);
        if (step != COSAPI_OK) return step;
        // The opening must answer with exactly the 2-byte total; be16At then cannot fall short,
        // but its result is still checked.
        if (reply.m_inLen != kTotalLength) return COSAPI_IN_DATA_INVALID;
        uint16_t total = 0;
        if (!commutil::ByteReader(reply.m_inData.get(), reply.m_inLen).be16At(0, total)) return COSAPI_IN_DATA_INVALID;
        // remaining counts requested bytes. A total of 8000 asks for 4000 (P1 1) then 4000 (P1 2),
        // whatever each answer holds. A total of 0 asks for nothing and hands back an empty
        // result.
        size_t remaining = total;
        commutil::SecureBytes certificate;
        while (remaining != 0) {
            const bool last = remaining <= kChunkLength;
            const size_t piece = last ? remaining : kChunkLength;
            // request is reused: it is cleared, then filled with only the BE16 count for this
            // piece.
            request.clear();
            appendBe16(request, static_cast<uint16_t>(piece));
            step = command(handle, context, kInsReadCert, last ? kLast : kMore, 0x00, request.data(),
                           request.size(), reply);
            if (step != COSAPI_OK) return step;
            // Each piece's answer is appended in order to the SecureBytes result.
            appendAnswer(reply, certificate);
            remaining -= piece;
        }
        return handBack(certificate.data(), certificate.size(), buffer, length);
    });
}

// Both public delete operations go through here, so ready() covers each of them.
uint32_t QELMAPI_CCoreTF::innerDeleteCert(void *handle, void *context, unsigned int index, unsigned char all) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    CmdSet_UKeyEx reply;
    // Deleting all sends P1 0 with no data and ignores index.
    if (all != 0) return command(handle, context, kInsDeleteCert, kDeleteAll, 0x00, nullptr, 0, reply);
    return cosapi::cosapiGuard([&] {
        std::vector<unsigned char> data;
        appendBe32(data, index);
        // Deleting one sends P1 1 with the index as 4 bytes; index 5 goes as 00 00 00 05.
        return command(handle, context, kInsDeleteCert, kDeleteOne, 0x00, data.data(), data.size(), reply);
    });
}

uint32_t QELMAPI_CCoreTF::deleteCert(void *handle, void *context, unsigned int index) {
    return innerDeleteCert(handle, context, index, 0);
}

// The index 0 passed here is ignored because all is set.
uint32_t QELMAPI_CCoreTF::deleteAllCerts(void *handle, void *context) { return innerDeleteCert(handle, context, 0, 1); }
