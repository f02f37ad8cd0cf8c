/*
 * Sends the 6802Corvane self-test commands through BaseAPIEx_6802Corvane::sendCommand.
 * writeIndexFile cuts each 8194-byte block into three header-prefixed binary-stream frames
 * following kParts and sends them in order, one send per frame. getQuantumKeyUsage sends one APDU
 * and builds a 32-bit count from the answer bytes. Both check the transport and parser pointers
 * first and return the first non-zero code they meet.
 */
#include "COSAPI/api/test/TestAPI_6802Corvane.h"

#include <vector>

#include "COSAPI/api/devmgmt/CorvaneCommand.h"
#include "COSAPI/transport/BaseAPIEx_6802Corvane.h"
#include "COSAPI/transport/CmdSet.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/COSReturnCode.h"

namespace {

constexpr unsigned char kCla = 0x80;
constexpr unsigned char kInsQuantumKeyUsage = 0xEB;  // SKF_INS_GET_QUANTUM_KEY_USAGE
// The answer must be at least this long because the usage reads up to index 7.
constexpr size_t kUsageAnswerMin = 8;

constexpr size_t kPartHeaderLength = 5;
// The three parts of a block: where they start, how long they are, and the
// two last header bytes each carries (the device's own values: the last part
// says 08 00 although 2050 bytes follow).
struct Part {
    size_t offset;
    size_t length;
    unsigned char tag[2];
};
// The parts follow one another: 0 + 3072 = 3072, 3072 + 3072 = 6144, and the last part ends at
// 6144 + 2050 = 8194, which the assertion below checks against the block length.
constexpr Part kParts[] = {{0, 3072, {0x0C, 0x00}}, {3072, 3072, {0x0C, 0x00}}, {6144, 2050, {0x08, 0x00}}};
static_assert(6144 + 2050 == TestAPI_6802Corvane::kBlockLength, "the parts make one block");

}  // namespace

TestAPI_6802Corvane::TestAPI_6802Corvane(BaseAPIEx_6802Corvane *transport)
    : m_baseAPI(transport), m_recvParser(new RecvParser_SKF) {}

TestAPI_6802Corvane::~TestAPI_6802Corvane() = default;

uint32_t TestAPI_6802Corvane::writeIndexFile(void *handle, void *context, unsigned char fileIndex,
                                             unsigned short blockCount, unsigned char *data) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    // data must hold blockCount × 8194 bytes; nothing here can check that.
    if (!data || fileIndex >= kFirstInvalidFileIndex) return COSAPI_ARGUMENTBAD;
    // Zero blocks send nothing and succeed without preparing the parameter record.
    if (blockCount == 0) return COSAPI_OK;

    // The record is prepared once, so every frame of this call goes out with the same one.
    ProtocalParam_6802CorvaneCustom param;
    uint32_t rc = cosapi::corvane::prepareParam(param);
    if (rc != COSAPI_OK) return rc;
    std::vector<unsigned char> frame;
    for (size_t b = 0; b < blockCount; ++b) {
        // The product is taken in size_t and then cut to 16 bits. File index 2 with 3 blocks
        // numbers them 6, 7 and 8, sent as header bytes 00 06, 00 07 and 00 08. File index 127
        // with 600 blocks starts at 76200, which wraps to 10664.
        const uint16_t number = static_cast<uint16_t>(size_t{fileIndex} * blockCount + b);
        const unsigned char *block = data + b * kBlockLength;
        for (unsigned char p = 0; p < 3; ++p) {
            const Part &part = kParts[p];
            const unsigned char header[kPartHeaderLength] = {static_cast<unsigned char>(number >> 8),
                                                             static_cast<unsigned char>(number), p, part.tag[0],
                                                             part.tag[1]};
            // assign replaces the previous frame, so the vector's storage is reused. A full part
            // frame is 5 + 3072 = 3077 bytes, and the last one is 5 + 2050 = 2055.
            frame.assign(header, header + kPartHeaderLength);
            frame.insert(frame.end(), block + part.offset, block + part.offset + part.length);
            CmdSet_BinStream request;
            rc = request.compose(frame.data(), frame.size());
            if (rc != COSAPI_OK) return rc;
            CmdSet_BinStream reply;
            rc = reply.resetInData();
            if (rc != COSAPI_OK) return rc;
            rc = m_baseAPI->sendCommand(handle, context, nullptr, nullptr, &param, &request, &reply);
            // Success here is sendCommand's own return code; the reply set is not read further.
            if (rc != COSAPI_OK) return rc;
        }
    }
    return COSAPI_OK;
}

uint32_t TestAPI_6802Corvane::getQuantumKeyUsage(void *handle, void *context, unsigned char kind,
                                                 unsigned int *usage) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    if (!usage) return COSAPI_ARGUMENTBAD;
    ProtocalParam_6802Corvane param;
    uint32_t rc = cosapi::corvane::prepareParam(param);
    if (rc != COSAPI_OK) return rc;
    CmdSet_UKeyEx request;
    rc = request.compose(kCla, kInsQuantumKeyUsage, 0x00, 0x00, &kind, 1);
    if (rc != COSAPI_OK) return rc;
    CmdSet_UKeyEx reply;
    rc = reply.resetInData();
    if (rc != COSAPI_OK) return rc;
    rc = m_baseAPI->sendCommand(handle, context, nullptr, nullptr, &param, &request, &reply);
    if (rc != COSAPI_OK) return rc;
    // The status word decides first; the answer length is checked only after a success status.
    rc = RecvParser_SKF::commandRet(reply.m_sw, /*fingerprintCommand=*/false);
    if (rc != COSAPI_OK) return rc;
    if (reply.m_inLen < kUsageAnswerMin) return COSAPI_RECEIVE_DATA_INVALID;
    // With an answer of 11 22 33 44 55 66 77 88 the usage is 0x88223344; bytes 0 and 4 to 6 do not
    // enter it.
    const unsigned char *a = reply.m_inData.get();
    // The device's order (its answers are read so): byte 7 is the most significant.
    *usage = static_cast<unsigned int>(a[7]) << 24 | static_cast<unsigned int>(a[1]) << 16 |
             static_cast<unsigned int>(a[2]) << 8 | a[3];
    return COSAPI_OK;
}
