#include "COSAPI/api/fingerprint/FPAPI_WBFMOCFPModule.h"

#include <cstring>
#include <vector>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/COSFeature.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "COSAPI/transport/CmdSet.h"

namespace {

// Time-outs of the module's commands, in milliseconds.
constexpr uint64_t kCommandTimeout = 2000;
constexpr uint64_t kStatusTimeout = 10000;
constexpr uint64_t kAbortTimeout = 1000;
constexpr uint64_t kCalibrateTimeout = 5000;
constexpr uint64_t kDeleteAllTimeout = 5000;
constexpr uint64_t kImageTimeout = 60000;

constexpr uint64_t kMax16 = 0xFFFF;
constexpr uint64_t kMaxByte = 0xFF;

void putBe16(unsigned char *out, uint64_t value) {
    out[0] = static_cast<unsigned char>(value >> 8);
    out[1] = static_cast<unsigned char>(value);
}

uint16_t be16(const unsigned char *in) { return static_cast<uint16_t>(in[0] << 8 | in[1]); }

void setIndexRecord(_COSAPI_FPRecord &record, uint64_t index) {
    COSAPI_FreeFPRecord(&record);
    COSAPI_InitFPRecord_Index(&record, index);
}

}  // namespace

FPAPI_WBFMOCFPModule::FPAPI_WBFMOCFPModule(BaseAPIEx_WBFKey *transport)
    : m_baseAPI(transport), m_recvParser(new RecvParser_SModule) {}

FPAPI_WBFMOCFPModule::~FPAPI_WBFMOCFPModule() = default;

uint32_t FPAPI_WBFMOCFPModule::ready() const {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    return COSAPI_OK;
}

uint32_t FPAPI_WBFMOCFPModule::exchange(void *handle, void *context, uint64_t timeout, unsigned char command,
                                        const unsigned char *data, size_t length, CmdSet_SModule &reply,
                                        bool keepData) {
    _cosDeviceContext copy;
    uint32_t rc = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext *>(context), &copy);
    if (rc != COSAPI_OK) return rc;
    copy.timeoutValid = 1;
    copy.timeout = timeout;
    CmdSet_SModule request;
    rc = request.compose(command, length ? data : nullptr, length);
    if (rc != COSAPI_OK) return rc;
    if (keepData) {
        rc = reply.resetInData();
        if (rc != COSAPI_OK) return rc;
    }
    ProtocalParam_WBFKey param;
    rc = m_baseAPI->sendCommand(handle, &copy, m_baseAPI->activeCryptParam(), nullptr, &param, &request, &reply);
    if (rc != COSAPI_OK) return rc;
    return m_recvParser->receiveData2COSRet(reply.m_status);
}

uint32_t FPAPI_WBFMOCFPModule::exchange(void *handle, void *context, uint64_t timeout, unsigned char command,
                                        const unsigned char *data, size_t length) {
    CmdSet_SModule reply;
    return exchange(handle, context, timeout, command, data, length, reply, false);
}

uint32_t FPAPI_WBFMOCFPModule::exchangeAsIs(void *handle, void *context, unsigned char command,
                                            const unsigned char *data, size_t length) {
    CmdSet_SModule request;
    uint32_t rc = request.compose(command, length ? data : nullptr, length);
    if (rc != COSAPI_OK) return rc;
    CmdSet_SModule reply;
    ProtocalParam_WBFKey param;
    rc = m_baseAPI->sendCommand(handle, context, m_baseAPI->activeCryptParam(), nullptr, &param, &request, &reply);
    if (rc != COSAPI_OK) return rc;
    return m_recvParser->receiveData2COSRet(reply.m_status);
}

// ---- enrolment ----------------------------------------------------------------

uint32_t FPAPI_WBFMOCFPModule::enrollData(const _COSAPI_EnrollFPMessage *message, unsigned char out[5]) {
    if (!message || message->record.dataType != FP_DATA_INDEX) return COSAPI_ARGUMENTBAD;
    if (message->record.index > kMax16 || message->presses > kMaxByte) return COSAPI_ARGUMENTBAD;
    putBe16(out, message->record.index);
    out[2] = static_cast<unsigned char>(message->presses);
    out[3] = 0x00;
    out[4] = static_cast<unsigned char>((message->option1 ? 0x04 : 0) | (message->option2 ? 0x02 : 0) |
                                        (message->option3 ? 0x01 : 0));
    return COSAPI_OK;
}

uint32_t FPAPI_WBFMOCFPModule::enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *message) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    unsigned char data[5];
    rc = enrollData(message, data);
    if (rc != COSAPI_OK) return rc;
    rc = exchange(handle, context, kCommandTimeout, SMODULE_INS_ENROLL_START, data, sizeof data);
    if (rc != COSAPI_OK) return rc;
    m_enrollIndex = message->record.index;
    return COSAPI_OK;
}

uint32_t FPAPI_WBFMOCFPModule::getEnrollFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *,
                                                _COSAPI_FPRecord *record) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    rc = exchange(handle, context, kStatusTimeout, SMODULE_INS_GET_STATUS);
    if (rc != COSAPI_OK) return rc;
    if (record) setIndexRecord(*record, m_enrollIndex);
    return COSAPI_OK;
}

// ---- verification -------------------------------------------------------------

uint32_t FPAPI_WBFMOCFPModule::verifyCommand(const _COSAPI_VerifyFPMessage *message, unsigned char *command,
                                             std::vector<unsigned char> &data) const {
    if (!message) return COSAPI_ARGUMENTBAD;
    data.clear();
    if (message->kind == VERIFY_MSG_SINGLE) {
        if (message->record.dataType != FP_DATA_INDEX) return COSAPI_ARGUMENTBAD;
        if (message->record.index > kMax16 || message->rangeCount > kMax16) return COSAPI_ARGUMENTBAD;
        data.resize(4);
        putBe16(data.data(), message->record.index);
        putBe16(data.data() + 2, message->rangeCount);
        *command = SMODULE_INS_VERIFY_RANGE;
        return COSAPI_OK;
    }
    if (message->kind == VERIFY_MSG_LIST) {
        const COSFeature_FPModule *feature = COSFeature_FPModule::of(m_baseAPI->feature());
        if (!feature || !feature->m_verifyList) return COSAPI_NOT_SUPPORTED;
        const _COSAPI_FPRecord *list = message->candidates.list;
        if (!list) return COSAPI_ARGUMENTBAD;
        for (size_t i = 0; i < message->candidates.count; ++i) {
            // One byte per candidate.
            if (list[i].dataType != FP_DATA_INDEX || list[i].index > kMaxByte) return COSAPI_ARGUMENTBAD;
            data.push_back(static_cast<unsigned char>(list[i].index));
        }
        *command = SMODULE_INS_VERIFY_LIST;
        return COSAPI_OK;
    }
    return COSAPI_ARGUMENTBAD;
}

uint32_t FPAPI_WBFMOCFPModule::verifyFP(void *handle, void *context, const _COSAPI_VerifyFPMessage *message) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    unsigned char command = 0;
    std::vector<unsigned char> data;
    rc = verifyCommand(message, &command, data);
    if (rc != COSAPI_OK) return rc;
    return exchange(handle, context, kCommandTimeout, command, data.data(), data.size());
}

uint32_t FPAPI_WBFMOCFPModule::getVerifyFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *,
                                                _COSAPI_VerifyFPResult *results, size_t *count) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!count) return COSAPI_ARGUMENTBAD;
    CmdSet_SModule reply;
    rc = exchange(handle, context, kStatusTimeout, SMODULE_INS_GET_STATUS, nullptr, 0, reply, true);
    if (rc != COSAPI_OK) return rc;
    if (reply.m_inLen < 4) return COSAPI_RECEIVE_DATA_INVALID;
    if (results) {
        setIndexRecord(results->record, be16(reply.m_inData.get()));
        results->detail = be16(reply.m_inData.get() + 2);
    }
    *count = 1;
    return COSAPI_OK;
}

uint32_t FPAPI_WBFMOCFPModule::abortFP(void *handle, void *context) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return exchange(handle, context, kAbortTimeout, SMODULE_INS_ABORT);
}

uint32_t FPAPI_WBFMOCFPModule::calibrateFP(void *handle, void *context) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return exchange(handle, context, kCalibrateTimeout, SMODULE_INS_CALIBRATE);
}

// ---- lists --------------------------------------------------------------------

uint32_t FPAPI_WBFMOCFPModule::readIndexTable(void *handle, void *context, unsigned char bios,
                                              _COSAPI_FPRecord *records, size_t *count) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!count) return COSAPI_ARGUMENTBAD;
    CmdSet_SModule reply;
    rc = exchange(handle, context, kCommandTimeout,
                  bios ? SMODULE_INS_READ_INDEX_TABLE_BIOS : SMODULE_INS_READ_INDEX_TABLE, nullptr, 0, reply, true);
    if (rc != COSAPI_OK) return rc;
    const unsigned char *bitmap = reply.m_inData.get();
    const size_t bytes = reply.m_inLen;
    size_t fingers = 0;
    for (size_t j = 0; j < bytes; ++j) fingers += static_cast<size_t>(__builtin_popcount(bitmap[j]));
    if (!records) {
        *count = fingers;
        return COSAPI_OK;
    }
    if (*count < fingers) {
        *count = fingers;
        return COSAPI_FPLIST_TOO_SHORT;
    }
    size_t k = 0;
    for (size_t j = 0; j < bytes; ++j)
        for (unsigned bit = 0; bit < 8; ++bit)
            if (bitmap[j] & (1u << bit)) setIndexRecord(records[k++], 8 * j + bit);
    *count = fingers;
    return COSAPI_OK;
}

uint32_t FPAPI_WBFMOCFPModule::getFPList(void *handle, void *context, _COSAPI_FPRecord *records, size_t *count) {
    if (!count) return COSAPI_BASEAPI_INVALID;
    return readIndexTable(handle, context, 0, records, count);
}

uint32_t FPAPI_WBFMOCFPModule::getFPListBios(void *handle, void *context, _COSAPI_FPRecord *records, size_t *count) {
    if (!count) return COSAPI_BASEAPI_INVALID;
    return readIndexTable(handle, context, 1, records, count);
}

// ---- deletion ---------------------------------------------------------------------

uint32_t FPAPI_WBFMOCFPModule::deleteCharacter(void *handle, void *context, uint64_t start, uint64_t count) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (start > kMax16 || count > kMax16) return COSAPI_ARGUMENTBAD;
    unsigned char data[4];
    putBe16(data, start);
    putBe16(data + 2, count);
    return exchange(handle, context, kCommandTimeout, SMODULE_INS_DELETE_RANGE, data, sizeof data);
}

uint32_t FPAPI_WBFMOCFPModule::deleteAllCharacters(void *handle, void *context) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return exchange(handle, context, kDeleteAllTimeout, SMODULE_INS_DELETE_ALL);
}

uint32_t FPAPI_WBFMOCFPModule::deleteFP(void *handle, void *context, const _COSAPI_FPRecord *records, size_t count) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!records) return deleteAllCharacters(handle, context);
    for (size_t i = 0; i < count; ++i) {
        if (records[i].dataType != FP_DATA_INDEX) return COSAPI_ARGUMENTBAD;
        rc = deleteCharacter(handle, context, records[i].index, 1);
        if (rc != COSAPI_OK) return rc;
    }
    return COSAPI_OK;
}

// ---- image, parameters, comparison ------------------------------------------------

uint32_t FPAPI_WBFMOCFPModule::getSensorImage(void *handle, void *context, unsigned char mode, unsigned char *buffer,
                                              size_t *length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!length) return COSAPI_ARGUMENTBAD;
    static const unsigned char kImageCommands[] = {SMODULE_INS_SENSOR_IMAGE_0, SMODULE_INS_SENSOR_IMAGE_1,
                                                   SMODULE_INS_SENSOR_IMAGE_2};
    if (mode >= sizeof kImageCommands) return COSAPI_NOT_SUPPORTED;
    CmdSet_SModule reply;
    rc = exchange(handle, context, kImageTimeout, kImageCommands[mode], nullptr, 0, reply, true);
    if (rc != COSAPI_OK) return rc;
    if (!buffer) {
        *length = reply.m_inLen;
        return COSAPI_OK;
    }
    if (*length < reply.m_inLen) return COSAPI_BUFFER_TOO_SMALL;
    if (reply.m_inLen) std::memcpy(buffer, reply.m_inData.get(), reply.m_inLen);
    *length = reply.m_inLen;
    return COSAPI_OK;
}

uint32_t FPAPI_WBFMOCFPModule::readSysPara(void *handle, void *context, _AutoModuleSysParam *out) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!out) return COSAPI_ARGUMENTBAD;
    CmdSet_SModule reply;
    rc = exchange(handle, context, kCommandTimeout, SMODULE_INS_READ_SYSTEM_INFO, nullptr, 0, reply, true);
    if (rc != COSAPI_OK) return rc;
    if (reply.m_inLen < sizeof(_AutoModuleSysParam)) return COSAPI_RECEIVE_DATA_INVALID;
    std::memcpy(out, reply.m_inData.get(), sizeof(_AutoModuleSysParam));
    return COSAPI_OK;
}

uint32_t FPAPI_WBFMOCFPModule::isFPRecordsEqual(void *handle, void *context, const _COSAPI_FPRecord *a,
                                                const _COSAPI_FPRecord *b) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!a || !b || a->dataType != FP_DATA_INDEX || b->dataType != FP_DATA_INDEX) return COSAPI_ARGUMENTBAD;
    if (a->index == b->index) return COSAPI_OK;
    // One byte per index: a wider index would name another finger.
    if (a->index > kMaxByte || b->index > kMaxByte) return COSAPI_ARGUMENTBAD;
    const unsigned char data[2] = {static_cast<unsigned char>(a->index), static_cast<unsigned char>(b->index)};
    return exchangeAsIs(handle, context, SMODULE_INS_COMPARE_RECORDS, data, sizeof data);
}
