#include "COSAPI/api/fingerprint/FPAPI_WBFMOCBase.h"

#include <cstring>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/COSFeature.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/CmdProtocal_WBFKey.h"
#include "COSAPI/transport/CmdSet.h"

namespace {

// Time-outs of the module's commands, in milliseconds.
constexpr uint64_t kCommandTimeout = 2000;
constexpr uint64_t kAbortTimeout = 1000;
constexpr uint64_t kCalibrateTimeout = 5000;
constexpr uint64_t kImageTimeout = 60000;

constexpr uint64_t kMax16 = 0xFFFF;

}  // namespace

FPAPI_WBFMOCBase::FPAPI_WBFMOCBase(BaseAPIEx_WBFKey *transport, uint64_t deleteAllTimeout)
    : m_baseAPI(transport), m_recvParser(new RecvParser_SModule), m_deleteAllTimeout(deleteAllTimeout) {}

FPAPI_WBFMOCBase::~FPAPI_WBFMOCBase() = default;

// ---- the exchange ------------------------------------------------------------

uint32_t FPAPI_WBFMOCBase::ready() const {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    return COSAPI_OK;
}

void FPAPI_WBFMOCBase::putBe16(unsigned char *out, uint64_t value) {
    out[0] = static_cast<unsigned char>(value >> 8);
    out[1] = static_cast<unsigned char>(value);
}

uint16_t FPAPI_WBFMOCBase::be16(const unsigned char *in) { return static_cast<uint16_t>(in[0] << 8 | in[1]); }

void FPAPI_WBFMOCBase::setIndexRecord(_COSAPI_FPRecord &record, uint64_t index) {
    COSAPI_FreeFPRecord(&record);
    COSAPI_InitFPRecord_Index(&record, index);
}

uint32_t FPAPI_WBFMOCBase::sendAndMap(void *handle, void *context, const CmdSet_SModule &request,
                                      CmdSet_SModule &reply) {
    ProtocalParam_WBFKey param;
    const uint32_t rc =
        m_baseAPI->sendCommand(handle, context, m_baseAPI->activeCryptParam(), nullptr, &param, &request, &reply);
    if (rc != COSAPI_OK) return rc;
    return m_recvParser->receiveData2COSRet(reply.m_status);
}

uint32_t FPAPI_WBFMOCBase::exchange(void *handle, void *context, uint64_t timeout, unsigned char command,
                                    const unsigned char *data, size_t length, CmdSet_SModule &reply, bool keepData) {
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
    return sendAndMap(handle, &copy, request, reply);
}

uint32_t FPAPI_WBFMOCBase::exchange(void *handle, void *context, uint64_t timeout, unsigned char command,
                                    const unsigned char *data, size_t length) {
    CmdSet_SModule reply;
    return exchange(handle, context, timeout, command, data, length, reply, false);
}

uint32_t FPAPI_WBFMOCBase::exchangeAsIs(void *handle, void *context, unsigned char command, const unsigned char *data,
                                        size_t length) {
    CmdSet_SModule request;
    const uint32_t rc = request.compose(command, length ? data : nullptr, length);
    if (rc != COSAPI_OK) return rc;
    CmdSet_SModule reply;
    return sendAndMap(handle, context, request, reply);
}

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

bool FPAPI_WBFMOCBase::verifiesByList() const {
    const COSFeature_FPModule *feature = COSFeature_FPModule::of(m_baseAPI->feature());
    return feature && feature->m_verifyList;
}

// ---- abort, calibration -------------------------------------------------------

uint32_t FPAPI_WBFMOCBase::abortFP(void *handle, void *context) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return exchange(handle, context, kAbortTimeout, SMODULE_INS_ABORT);
}

uint32_t FPAPI_WBFMOCBase::calibrateFP(void *handle, void *context) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return exchange(handle, context, kCalibrateTimeout, SMODULE_INS_CALIBRATE);
}

// ---- index tables ---------------------------------------------------------------

uint32_t FPAPI_WBFMOCBase::readIndexTable(void *handle, void *context, unsigned char bios, _COSAPI_FPRecord *records,
                                          size_t *count) {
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

uint32_t FPAPI_WBFMOCBase::getFPListBios(void *handle, void *context, _COSAPI_FPRecord *records, size_t *count) {
    if (!count) return COSAPI_BASEAPI_INVALID;
    return readIndexTable(handle, context, 1, records, count);
}

// ---- deletion ---------------------------------------------------------------------

uint32_t FPAPI_WBFMOCBase::deleteCharacter(void *handle, void *context, uint64_t start, uint64_t count) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (start > kMax16 || count > kMax16) return COSAPI_ARGUMENTBAD;
    unsigned char data[4];
    putBe16(data, start);
    putBe16(data + 2, count);
    return exchange(handle, context, kCommandTimeout, SMODULE_INS_DELETE_RANGE, data, sizeof data);
}

uint32_t FPAPI_WBFMOCBase::deleteAllCharacters(void *handle, void *context) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return exchange(handle, context, m_deleteAllTimeout, SMODULE_INS_DELETE_ALL);
}

// ---- image, parameters ------------------------------------------------------------

uint32_t FPAPI_WBFMOCBase::getSensorImage(void *handle, void *context, unsigned char mode, unsigned char *buffer,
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

uint32_t FPAPI_WBFMOCBase::readSysPara(void *handle, void *context, _AutoModuleSysParam *out) {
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
