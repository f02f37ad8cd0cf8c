// The bank edition's API of the crypto TF card's secure element (COS types 39
// and 43), over the card transport BaseAPIEx_CCore; every exchange is one
// command of CCoreApdu.h (data fields in order, BE16/BE32 high byte first):
//
//   getKeyID(slot)        80 42 slot 00   -                      the key identifier
//   keyLoaded(slot)       80 46 slot 00   -                      exactly 2 bytes
//   genKeyPair            80 48 P1 P2     slot                   -
//                           kind 0: P1 1, P2 0/1/2 for 1024/1152/2048 bits; kind 1: P1 2, P2 0 (256 bits)
//   exportPubKey(slot)    80 4A slot 00   -                      type byte, the key
//   importMainKey         80 4C 00 P2     13 bytes of the first block, 10, the key block
//   importWorkKey         80 4E 00 P2     13 bytes of the first block, 16 of the second, the two bytes
//   encryptWithWorkKey    80 50 P1 00     transfer (below) with 13 bytes of the identifier block
//   decryptWithWorkKey    80 52 P1 00     the same
//   destroySEKey          80 54 P1 00     -, for P1 = 0, 1, 2, 3
//   whoAmI                80 56 00 00     -                      the identity record
//   writeCert(index)      80 82 P1 P2     transfer: P1 0 with P2 = low byte of the index, length BE16, index BE32
//   readCert(index)       80 84 P1 00     P1 0: index BE32 -> total BE16; P1 1/2: count BE16 -> a piece
//   deleteCert(index)     80 86 01 00     index BE32
//   deleteAllCerts        80 86 00 00     -
//   getFreeSpaceSize      80 88 00 00     -                      exactly 3 bytes, BE
//   getFlashID            80 92 00 00     -                      the flash id
//
// Transfers: an opening command (P1 0) announces the length, then the bytes
// follow in pieces of at most kChunkLength, P1 1 while more follow and P1 2 on
// the last; the answers' data are joined in order. Lengths travel in 16-bit
// fields: inputs and certificates of more than 65535 bytes give
// COSAPI_DATA_LEN_ERROR before anything is sent. A failing exchange ends the
// transfer. Key material passed to the imports is wiped after the exchange.
//
// Outputs with a 32-bit in/out length: a null buffer asks for the length, a
// short one gives COSAPI_BUFFER_TOO_SMALL with the length left as it was.
// Every operation checks the transport (COSAPI_BASEAPI_INVALID), the parser
// (COSAPI_RECVPARSER_INVALID), then its arguments (COSAPI_ARGUMENTBAD), all
// before anything is sent; answers of the wrong length give
// COSAPI_IN_DATA_INVALID.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/DeviceIo/CommUtility/alg_util.h"
#include "COSAPI/api/bank/QELMAPI.h"
#include "COSAPI/transport/RecvParser.h"

class BaseAPIEx_CCore;
class CmdSet_UKeyEx;

class QELMAPI_CCoreTF : public QELMAPI {
public:
    static constexpr size_t kChunkLength = 4000;
    // Bytes of the identifier and first blocks that are sent.
    static constexpr size_t kBlockHeadLength = 13;
    // The length the key-block arguments must give.
    static constexpr unsigned int kKeyLength = 16;

    // The transport is kept, not owned.
    explicit QELMAPI_CCoreTF(BaseAPIEx_CCore *transport);
    ~QELMAPI_CCoreTF() override;

    // Slots 1 to 3.
    uint32_t getKeyID(void *handle, void *context, unsigned int slot, unsigned char *id,
                      unsigned int *length) override;
    // state: two bytes, the answer's in order.
    uint32_t keyLoaded(void *handle, void *context, unsigned int slot, unsigned char *state) override;
    uint32_t genKeyPair(void *handle, void *context, unsigned int slot, unsigned int kind,
                        unsigned int bits) override;
    // The key without its type byte. Type 1 answers must be 129, 145 or 257
    // bytes long, type 2 answers 65; other types are taken as they come.
    uint32_t exportPubKey(void *handle, void *context, unsigned int slot, unsigned char *key,
                          unsigned int *length) override;
    // keyLength must be 16; which (P2) 1 or 2.
    uint32_t importMainKey(void *handle, void *context, const unsigned char *firstBlock,
                           const unsigned char *keyBlock, unsigned int keyBlockLength, unsigned int keyLength,
                           unsigned int which) override;
    // Both lengths must be 16; which (P2) 1 or 2; extra1 and extra2 are appended as they are.
    uint32_t importWorkKey(void *handle, void *context, const unsigned char *firstBlock,
                           const unsigned char *secondBlock, unsigned int firstLength, unsigned int secondLength,
                           unsigned int which, unsigned char extra1, unsigned char extra2) override;
    uint32_t encryptWithWorkKey(void *handle, void *context, const unsigned char *input, unsigned int length,
                                const unsigned char *idBlock, unsigned char *output,
                                unsigned int *outputLength) override;
    uint32_t decryptWithWorkKey(void *handle, void *context, const unsigned char *input, unsigned int length,
                                const unsigned char *idBlock, unsigned char *output,
                                unsigned int *outputLength) override;
    // Sends all four commands whatever each answers and returns the first failure.
    uint32_t destroySEKey(void *handle, void *context) override;
    // The whole answer, with 0x30 added to the bytes at offsets 9 to 12 that
    // it has (the card gives the last four places of its 13-byte identity as
    // numbers; they come back as digits).
    uint32_t whoAmI(void *handle, void *context, unsigned char *buffer, unsigned int *length) override;
    uint32_t getFlashID(void *handle, void *context, unsigned char *buffer, unsigned int *length) override;
    uint32_t writeCert(void *handle, void *context, unsigned int index, const unsigned char *certificate,
                       unsigned int length) override;
    uint32_t deleteCert(void *handle, void *context, unsigned int index) override;
    // Pieces are asked for until the announced total is covered, counting what
    // was asked, not what came.
    uint32_t readCert(void *handle, void *context, unsigned int index, unsigned char *buffer,
                      unsigned int *length) override;
    // A null output gives COSAPI_RECVPARSER_INVALID.
    uint32_t getFreeSpaceSize(void *handle, void *context, unsigned int *size) override;
    uint32_t deleteAllCerts(void *handle, void *context) override;

    // all != 0: every certificate (no data); else the one of the index.
    uint32_t innerDeleteCert(void *handle, void *context, unsigned int index, unsigned char all);

private:
    uint32_t ready() const;
    uint32_t command(void *handle, void *context, unsigned char ins, unsigned char p1, unsigned char p2,
                     const unsigned char *data, size_t length, CmdSet_UKeyEx &reply);
    // A command without data whose whole answer goes to the caller.
    uint32_t readAnswer(void *handle, void *context, unsigned char ins, unsigned char p1, unsigned char *out,
                        unsigned int *outLength);
    // The pieces of a transfer after its opening command; the answers' data
    // are appended to *joined when it is given.
    uint32_t sendPieces(void *handle, void *context, unsigned char ins, const unsigned char *data, size_t length,
                        commutil::SecureBytes *joined);
    uint32_t workKeyCipher(void *handle, void *context, unsigned char ins, const unsigned char *input,
                           unsigned int length, const unsigned char *idBlock, unsigned char *output,
                           unsigned int *outputLength);

    BaseAPIEx_CCore *m_baseAPI;
    std::unique_ptr<RecvParser_SKF> m_recvParser;
};
