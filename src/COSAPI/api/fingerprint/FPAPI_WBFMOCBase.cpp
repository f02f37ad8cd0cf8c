/*
 * Implements the match-on-chip operations that do not depend on the record kind. Each one runs the
 * ready check, then the argument check, then one module command through send, which passes it to
 * the seam with the call form taken from the object's MOCCommandCalls table; usbCalls builds that
 * table for the USB modules. Replies are decoded here: index tables as bitmaps into index records,
 * match answers as two big-endian 16-bit fields, and images and system parameters as raw bytes.
 * m_indexTableBytes, set by subclasses, limits how much of an index table is read.
 */
#include "COSAPI/api/fingerprint/FPAPI_WBFMOCBase.h"

#include <cstring>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/COSFeature.h"
#include "COSAPI/DeviceIo/CommUtility/CommBytes.h"
#include "COSAPI/transport/CmdSet.h"

namespace {

// Time-outs of the USB modules' commands, in milliseconds.
constexpr uint64_t kCommandTimeout = 2000;
constexpr uint64_t kStatusTimeout = 10000;
constexpr uint64_t kAbortTimeout = 1000;
constexpr uint64_t kCalibrateTimeout = 5000;
constexpr uint64_t kImageTimeout = 60000;

}  // namespace

namespace cosapi {
namespace moc {

// Every command gets ModuleCall::within with its own time-out except compare, which stays asIs so
// it runs on the caller's context. Only the delete-all time-out varies by family, and the caller
// passes it in.
MOCCommandCalls usbCalls(uint64_t deleteAllMs) {
    MOCCommandCalls calls;
    calls.enrollStart = ModuleCall::within(kCommandTimeout);
    calls.verifyStart = ModuleCall::within(kCommandTimeout);
    calls.enrollPoll = ModuleCall::within(kStatusTimeout);
    calls.verifyPoll = ModuleCall::within(kStatusTimeout);
    calls.abort = ModuleCall::within(kAbortTimeout);
    calls.calibrate = ModuleCall::within(kCalibrateTimeout);
    calls.readRecords = ModuleCall::within(kCommandTimeout);
    calls.writeRecords = ModuleCall::within(kCommandTimeout);
    calls.deleteRange = ModuleCall::within(kCommandTimeout);
    calls.deleteAll = ModuleCall::within(deleteAllMs);
    calls.indexTable = ModuleCall::within(kCommandTimeout);
    calls.sensorImage = ModuleCall::within(kImageTimeout);
    calls.systemInfo = ModuleCall::within(kCommandTimeout);
    calls.compare = ModuleCall::asIs();
    return calls;
}

}  // namespace moc
}  // namespace cosapi

FPAPI_WBFMOCBase::FPAPI_WBFMOCBase(ModuleExchange *link, const MOCCommandCalls &calls)
    : m_baseAPI(link), m_calls(calls), m_recvParser(new RecvParser_SModule) {}

FPAPI_WBFMOCBase::~FPAPI_WBFMOCBase() = default;

// ---- the exchange ------------------------------------------------------------

uint32_t FPAPI_WBFMOCBase::ready() const {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    return COSAPI_OK;
}

// Freeing first lets a caller pass list elements that already hold data without leaking them.
void FPAPI_WBFMOCBase::setIndexRecord(_COSAPI_FPRecord &record, uint64_t index) {
    COSAPI_FreeFPRecord(&record);
    COSAPI_InitFPRecord_Index(&record, index);
}

uint32_t FPAPI_WBFMOCBase::send(void *handle, void *context, const ModuleCall &call, unsigned char command,
                                const unsigned char *data, size_t length, CmdSet_SModule *reply) {
    return m_baseAPI->moduleCommand(handle, context, call, command, data, length, reply);
}

// For example, reply bytes 00 07 00 32 give matched 7 and detail 50. With fewer than 4 bytes,
// nothing is written to the outputs.
uint32_t FPAPI_WBFMOCBase::matchAnswer(const CmdSet_SModule &reply, uint16_t *matched, uint16_t *detail) {
    const commutil::ByteReader answer(reply.m_inData.get(), reply.m_inLen);
    uint16_t index = 0, value = 0;
    if (!answer.be16At(0, index) || !answer.be16At(2, value)) return COSAPI_RECEIVE_DATA_INVALID;
    *matched = index;
    *detail = value;
    return COSAPI_OK;
}

// The pollers use this to tell a poll that should be repeated from a final answer. COSAPI_OK is
// not listed, so a success counts as final.
bool FPAPI_WBFMOCBase::isIntermediate(uint32_t code) {
    switch (code) {
        case COSAPI_DEV_WAITING:
        case COSAPI_DEV_FP_NO_FINGER:
        case COSAPI_DEV_FP_NOT_FULL_FINGER:
        case COSAPI_DEV_FP_BAD_IMAGE:
        case COSAPI_DEV_FP_REDUNDANT:
        case COSAPI_DEV_FP_GOOD_FINGER:
        case COSAPI_DEV_FP_WAIT_FINGEROFF:
        case COSAPI_DEV_FP_NOT_FULL_FINGER_ACCEPT:
        case COSAPI_DEV_FP_SIMILAR:
        case COSAPI_DEV_FP_MULTI_FINGER:
            return true;
        default:
            return false;
    }
}

// A missing feature record counts as no list support.
bool FPAPI_WBFMOCBase::verifiesByList() const {
    const COSFeature_FPModule *feature = COSFeature_FPModule::of(m_baseAPI->feature());
    return feature && feature->m_verifyList;
}

// ---- abort, calibration -------------------------------------------------------

uint32_t FPAPI_WBFMOCBase::abortFP(void *handle, void *context) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return send(handle, context, m_calls.abort, SMODULE_INS_ABORT);
}

uint32_t FPAPI_WBFMOCBase::calibrateFP(void *handle, void *context) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return send(handle, context, m_calls.calibrate, SMODULE_INS_CALIBRATE);
}

// ---- index tables ---------------------------------------------------------------

uint32_t FPAPI_WBFMOCBase::readIndexTable(void *handle, void *context, unsigned char bios, _COSAPI_FPRecord *records,
                                          size_t *count) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!count) return COSAPI_ARGUMENTBAD;
    CmdSet_SModule reply;
    rc = send(handle, context, m_calls.indexTable,
              bios ? SMODULE_INS_READ_INDEX_TABLE_BIOS : SMODULE_INS_READ_INDEX_TABLE, nullptr, 0, &reply);
    if (rc != COSAPI_OK) return rc;
    const unsigned char *bitmap = reply.m_inData.get();
    size_t bytes = reply.m_inLen;
    if (m_indexTableBytes) {
        if (bytes < m_indexTableBytes) return COSAPI_RECEIVE_DATA_INVALID;
        bytes = m_indexTableBytes;
    }
    size_t fingers = 0;
    // Set bits are counted first, so the null-array and short-array answers need no second pass.
    // For example, bitmap 05 80 holds 3 fingers.
    for (size_t j = 0; j < bytes; ++j) fingers += static_cast<size_t>(__builtin_popcount(bitmap[j]));
    if (!records) {
        *count = fingers;
        return COSAPI_OK;
    }
    // Records are not written on this path, so the caller can retry with *count elements.
    if (*count < fingers) {
        *count = fingers;
        return COSAPI_FPLIST_TOO_SHORT;
    }
    size_t k = 0;
    // Byte j bit b, least significant bit first, is finger 8*j+b; for example, 05 80 yields
    // indexes 0, 2 and 15. Indexes come out in ascending order, and getFPList relies on that.
    for (size_t j = 0; j < bytes; ++j)
        for (unsigned bit = 0; bit < 8; ++bit)
            if (bitmap[j] & (1u << bit)) setIndexRecord(records[k++], 8 * j + bit);
    *count = fingers;
    return COSAPI_OK;
}

uint32_t FPAPI_WBFMOCBase::getFPListBios(void *handle, void *context, _COSAPI_FPRecord *records, size_t *count) {
    // A null count answers here, before the transport is checked.
    if (!count) return COSAPI_BASEAPI_INVALID;
    return readIndexTable(handle, context, 1, records, count);
}

// ---- deletion ---------------------------------------------------------------------

uint32_t FPAPI_WBFMOCBase::deleteCharacter(void *handle, void *context, uint64_t start, uint64_t count) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    unsigned char data[4];
    commutil::ByteWriter fields(data, sizeof data);
    // The payload is start then count, each a big-endian 16-bit field; for example, start 3 and
    // count 1 give 00 03 00 01. If the writer refuses either field, nothing is sent.
    if (!fields.be16(start) || !fields.be16(count)) return COSAPI_ARGUMENTBAD;
    return send(handle, context, m_calls.deleteRange, SMODULE_INS_DELETE_RANGE, data, sizeof data);
}

uint32_t FPAPI_WBFMOCBase::deleteAllCharacters(void *handle, void *context) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return send(handle, context, m_calls.deleteAll, SMODULE_INS_DELETE_ALL);
}

// ---- image, parameters ------------------------------------------------------------

uint32_t FPAPI_WBFMOCBase::getSensorImage(void *handle, void *context, unsigned char mode, unsigned char *buffer,
                                          size_t *length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!length) return COSAPI_ARGUMENTBAD;
    static const unsigned char kImageCommands[] = {SMODULE_INS_SENSOR_IMAGE_0, SMODULE_INS_SENSOR_IMAGE_1,
                                                   SMODULE_INS_SENSOR_IMAGE_2};
    // Only modes 0 to 2 have a command. Any other mode answers COSAPI_NOT_SUPPORTED without
    // sending.
    if (mode >= sizeof kImageCommands) return COSAPI_NOT_SUPPORTED;
    CmdSet_SModule reply;
    rc = send(handle, context, m_calls.sensorImage, kImageCommands[mode], nullptr, 0, &reply);
    if (rc != COSAPI_OK) return rc;
    // A null buffer is a size query: only the reply length comes back.
    if (!buffer) {
        *length = reply.m_inLen;
        return COSAPI_OK;
    }
    // A short buffer leaves both the buffer and *length as they were.
    if (*length < reply.m_inLen) return COSAPI_BUFFER_TOO_SMALL;
    // An empty image copies nothing, so the reply buffer is not read.
    if (reply.m_inLen) std::memcpy(buffer, reply.m_inData.get(), reply.m_inLen);
    *length = reply.m_inLen;
    return COSAPI_OK;
}

uint32_t FPAPI_WBFMOCBase::readSysPara(void *handle, void *context, _AutoModuleSysParam *out) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!out) return COSAPI_ARGUMENTBAD;
    CmdSet_SModule reply;
    rc = send(handle, context, m_calls.systemInfo, SMODULE_INS_READ_SYSTEM_INFO, nullptr, 0, &reply);
    if (rc != COSAPI_OK) return rc;
    // The reply is taken as the struct's raw bytes. Extra bytes are ignored, and a shorter reply
    // leaves out unchanged.
    if (reply.m_inLen < sizeof(_AutoModuleSysParam)) return COSAPI_RECEIVE_DATA_INVALID;
    std::memcpy(out, reply.m_inData.get(), sizeof(_AutoModuleSysParam));
    return COSAPI_OK;
}
