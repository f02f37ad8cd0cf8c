// Self-test interface of the 6802Corvane device (COS type 188) over its framed
// link (BaseAPIEx_6802Corvane): writing an index file and reading the usage
// of a quantum-key store. The module self-tests keep the interface's default.
//
// writeIndexFile(file index, block count, data): the data are block count
// blocks of 8194 bytes; block b goes as block number (file index x block count
// + b) mod 65536 in three frames of type 70 05, each a 5-byte part header
// (block number high and low byte, part 0-2, then 0C 00, 0C 00 or 08 00)
// and the part's bytes (3072, 3072, then 2050). All frames of one call carry
// one command id. The first failure ends the call; what went before stays
// written. A file index of 128 or more is refused.
//
// getQuantumKeyUsage(kind): 80 EB 00 00 with the kind byte; the answer holds at
// least 8 bytes and the usage is bytes 7, 1, 2, 3, most significant first.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "COSAPI/api/test/TestAPI.h"
#include "COSAPI/transport/RecvParser.h"

class BaseAPIEx_6802Corvane;

class TestAPI_6802Corvane : public TestAPI {
public:
    static constexpr size_t kBlockLength = 8194;
    static constexpr unsigned char kFirstInvalidFileIndex = 0x80;

    // The transport stays its owner's.
    explicit TestAPI_6802Corvane(BaseAPIEx_6802Corvane *transport);
    ~TestAPI_6802Corvane() override;

    uint32_t writeIndexFile(void *handle, void *context, unsigned char fileIndex, unsigned short blockCount,
                            unsigned char *data) override;
    uint32_t getQuantumKeyUsage(void *handle, void *context, unsigned char kind, unsigned int *usage) override;

protected:
    BaseAPIEx_6802Corvane *m_baseAPI;
    std::unique_ptr<RecvParser_SKF> m_recvParser;
};
