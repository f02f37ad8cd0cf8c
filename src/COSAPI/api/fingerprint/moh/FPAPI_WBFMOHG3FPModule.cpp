/*
 * Match-on-host fingerprint operations. The module captures images over the module-command link,
 * the host preprocesses them, and the algorithm kit enrols and matches them, with one template
 * record per finger in host storage. enrollFP and verifyFP open a fresh kit session and start a
 * capture. Each getEnrollFPState or getVerifyFPState call then fetches one image and runs one kit
 * step, and the end-poll helpers close the session and abort the module once a poll gives a final
 * code. The kit session (m_kitReady, m_enrollContext, the decision data) and the candidate list
 * are shared by these calls, so a poll only works after its own start. The kit records are
 * allocated with calloc, filled, and wiped before freeing by the init_ and free_ helpers.
 */
#include "COSAPI/api/fingerprint/moh/FPAPI_WBFMOHG3FPModule.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <openssl/crypto.h>

#include "COSAPI/COSAPIGuard.h"
#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/DeviceIo/CommUtility/CommLog.h"
#include "COSAPI/api/fingerprint/SModuleFPCommands.h"
#include "COSAPI/api/fingerprint/storage/DecisionData.h"
#include "COSAPI/api/fingerprint/storage/StorageSettings.h"
#include "COSAPI/transport/BaseAPIEx_WBFKey.h"
#include "COSAPI/transport/CmdSet.h"

namespace kit = cosapi::algokit;

namespace {

#define G3_LOG(...) CommUtil_RecLog(COMMUTIL_DEFAULT_LOG_TAG, 2, __FILE__, __func__, __LINE__, __VA_ARGS__)

// Width x height, or 0 when the product does not fit.
size_t area(size_t width, size_t height) {
    // Guards the product against overflow. Width 64 and height 80 give 5120, while a height above
    // SIZE_MAX / width gives 0, which every caller treats as an invalid size.
    if (width != 0 && height > SIZE_MAX / width) return 0;
    return width * height;
}

// Sizes handed to the kit travel as int, so each one must be at most INT_MAX.
bool fitsInt(size_t value) { return value <= static_cast<size_t>(INT_MAX); }

// Codes an enrolment poll answers without ending the enrolment.
bool enrollKeepsGoing(uint32_t rc) {
    // endEnrollPoll hands these codes back to the caller as they are and leaves the session open;
    // any other code, COSAPI_OK included, ends the enrolment.
    switch (rc) {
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

// Lets a MOHRecord from LocalStorage_MOH go out of scope through freeMOHRecord on every return
// path.
struct RecordDeleter {
    void operator()(MOHRecord *record) const { LocalStorage_MOH::freeMOHRecord(record); }
};
using RecordPtr = std::unique_ptr<MOHRecord, RecordDeleter>;

// A copy of size bytes in a fresh malloc'd block (zero-filled up to capacity).
unsigned char *copyBytes(const unsigned char *bytes, size_t size, size_t capacity) {
    // capacity is raised to size so the copy always fits. A zero capacity still allocates one
    // byte, so an empty copy yields a non-null block that callers can tell apart from an
    // allocation failure.
    if (capacity < size) capacity = size;
    unsigned char *block = static_cast<unsigned char *>(std::calloc(capacity ? capacity : 1, 1));
    if (block != nullptr && size != 0) std::memcpy(block, bytes, size);
    return block;
}

}  // namespace

// On the USB transport the module's enrolment images are kept for getSensorImage, so
// keepsEnrollImage is true.
FPAPI_WBFMOHG3FPModule::FPAPI_WBFMOHG3FPModule(BaseAPIEx_WBFKey *transport, const char *sensorName,
                                               uint32_t sensorType, uint64_t enrollImageCount, uint64_t rawWidth,
                                               uint64_t rawHeight, uint64_t cropWidth, uint64_t cropHeight,
                                               uint64_t targetWidth, uint64_t targetHeight, uint8_t transpose,
                                               uint8_t resample, uint8_t crop)
    : FPAPI_WBFMOHG3FPModule(transport, true, sensorName, sensorType, enrollImageCount, rawWidth, rawHeight,
                             cropWidth, cropHeight, targetWidth, targetHeight, transpose, resample, crop) {}

FPAPI_WBFMOHG3FPModule::FPAPI_WBFMOHG3FPModule(ModuleExchange *link, bool keepsEnrollImage, const char *sensorName,
                                               uint32_t sensorType, uint64_t enrollImageCount, uint64_t rawWidth,
                                               uint64_t rawHeight, uint64_t cropWidth, uint64_t cropHeight,
                                               uint64_t targetWidth, uint64_t targetHeight, uint8_t transpose,
                                               uint8_t resample, uint8_t crop)
    : m_baseAPI(link),
      m_recvParser(new RecvParser_SModule),
      m_sensorName(sensorName ? sensorName : ""),
      m_sensorType(sensorType),
      m_enrollImageCount(enrollImageCount),
      m_rawWidth(rawWidth),
      m_rawHeight(rawHeight),
      m_cropWidth(cropWidth),
      m_cropHeight(cropHeight),
      m_targetWidth(targetWidth),
      m_targetHeight(targetHeight),
      m_transpose(transpose),
      m_resample(resample),
      m_crop(crop),
      m_keepsEnrollImage(keepsEnrollImage) {
    // A failed path lookup leaves an empty path, so the template store and both image-dump folders
    // ("enroll" and "verify") are still built.
    char path[LocalStorage::kPathCapacity];
    if (getStoragePath(path, sizeof path) != COSAPI_OK) path[0] = '\0';
    m_storage.reset(new LocalStorage_MOH(path));
    if (getBMPSoragePath("enroll", path, sizeof path) != COSAPI_OK) path[0] = '\0';
    m_enrollDumps.reset(new LocalStorage_BMP(path));
    if (getBMPSoragePath("verify", path, sizeof path) != COSAPI_OK) path[0] = '\0';
    m_verifyDumps.reset(new LocalStorage_BMP(path));
}

// Ends any enrolment context and kit session without saving decision data. It then frees the
// candidates and storage objects, and wipes the last kept enrolment image before its vector frees
// it.
FPAPI_WBFMOHG3FPModule::~FPAPI_WBFMOHG3FPModule() {
    m_recvParser.reset();
    uninit_algorithm(0);
    freeVerifyRecords();
    m_storage.reset();
    m_enrollDumps.reset();
    m_verifyDumps.reset();
    if (!m_lastEnrollImage.empty()) OPENSSL_cleanse(m_lastEnrollImage.data(), m_lastEnrollImage.size());
}

// Tested first by the operations that talk to the module: the transport before the parser.
uint32_t FPAPI_WBFMOHG3FPModule::ready() const {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    return COSAPI_OK;
}

// ---- module commands ------------------------------------------------------------

uint32_t FPAPI_WBFMOHG3FPModule::exchangeAsIs(void *handle, void *context, unsigned char command,
                                              const unsigned char *data, size_t length, CmdSet_SModule *reply) {
    // Used for the sensor-configuration commands, which pass ModuleCall::asIs() in place of a
    // time-out.
    return m_baseAPI->moduleCommand(handle, context, ModuleCall::asIs(), command, data, length, reply);
}

uint32_t FPAPI_WBFMOHG3FPModule::exchange(void *handle, void *context, uint64_t timeout, unsigned char command,
                                          const unsigned char *data, size_t length, CmdSet_SModule *reply) {
    // Passes the caller's time-out through ModuleCall::within; the capture, abort, calibration and
    // image commands use this form.
    return m_baseAPI->moduleCommand(handle, context, ModuleCall::within(timeout), command, data, length, reply);
}

// The buffer must hold the answer's copy and every preprocessing stage in place. It is twice the
// answer (or the answer itself when doubling would overflow), raised to the raw and target areas.
// For the ET520, a 5120-byte answer with raw 64 x 80 and target 57 x 46 gives 10240.
size_t FPAPI_WBFMOHG3FPModule::workBufferSize(size_t answerLength) const {
    size_t size = answerLength > SIZE_MAX / 2 ? answerLength : 2 * answerLength;
    const size_t raw = area(m_rawWidth, m_rawHeight);
    const size_t target = area(m_targetWidth, m_targetHeight);
    if (raw > size) size = raw;
    if (target > size) size = target;
    return size;
}

uint32_t FPAPI_WBFMOHG3FPModule::fetchImage(void *handle, void *context, std::vector<unsigned char> &work,
                                            std::vector<unsigned char> *raw) {
    CmdSet_SModule reply;
    const uint32_t rc = exchange(handle, context, kCaptureTimeout, SMODULE_INS_GET_IMAGE, nullptr, 0, &reply);
    if (rc != COSAPI_OK) return rc;
    const size_t rawSize = area(m_rawWidth, m_rawHeight);
    // An answer shorter than the raw image, a zero raw area or a missing buffer is refused before
    // anything is copied, so preprocessing never reads past the image.
    if (rawSize == 0 || reply.m_inLen < rawSize || !reply.m_inData) {
        G3_LOG("image answer of %zu bytes is shorter than the raw %zu x %zu image", reply.m_inLen, m_rawWidth,
               m_rawHeight);
        return COSAPI_RECEIVE_DATA_INVALID;
    }
    // work is zero-filled to workBufferSize and the answer is copied to its start.
    work.assign(workBufferSize(reply.m_inLen), 0);
    std::memcpy(work.data(), reply.m_inData.get(), reply.m_inLen);
    if (raw) {
        // The previous raw image is wiped before its vector is reused. The reply's own bytes are
        // wiped below, once both copies exist.
        if (!raw->empty()) OPENSSL_cleanse(raw->data(), raw->size());
        raw->assign(reply.m_inData.get(), reply.m_inData.get() + reply.m_inLen);
    }
    OPENSSL_cleanse(reply.m_inData.get(), reply.m_inLen);
    return COSAPI_OK;
}

// ---- kit results and records ------------------------------------------------------

uint32_t FPAPI_WBFMOHG3FPModule::egis_ret_convert(int result) {
    // Maps a kit result to a COSAPI code. Enrol done (2) and the other success values give
    // COSAPI_OK. Enrol continue (1) and 4 give COSAPI_DEV_FP_GOOD_FINGER, and 3 gives
    // COSAPI_DEV_FP_REDUNDANT; both codes keep an enrolment going. Verify no match (104) gives
    // COSAPI_DEV_FP_COMMON_ERROR, and any value not listed gives COSAPI_UNKOWN.
    switch (result) {
    case 0: case 2: case 101: case 103:
        return COSAPI_OK;
    case 1: case 4:
        return COSAPI_DEV_FP_GOOD_FINGER;
    case 3: case 5: case 6: case 7: case -7: case -8: case -1004:
        return COSAPI_DEV_FP_REDUNDANT;
    case 104: case 405: case 406: case -3: case -9: case -1020: case -1024:
        return COSAPI_DEV_FP_COMMON_ERROR;
    case 407: case -1015: case -1017:
        return COSAPI_CONNECT_FAIL;
    case 408: case -1007: case -1008: case -1010: case -1012: case -1018: case -1025:
        return COSAPI_IN_DATA_INVALID;
    case -1028: case -1029: case -1030: case -1888: case -1889:
        return COSAPI_ARGUMENTBAD;
    case -1021: case -1027:
        return COSAPI_CRYPTO_FAIL;
    case -1022: case -1023: case -1026:
        return COSAPI_DEV_STATE_INVALID;
    case -2: case -1003: case -1019:
        return COSAPI_DEV_FP_NO_FINGER;
    case -1013:
        return COSAPI_PERMISSION_INVALID;
    case -4: case -1009:
        return COSAPI_HOST_MEMORY;
    case -1: case -1002:
        return COSAPI_DEV_FP_BAD_IMAGE;
    case -1001:
        return COSAPI_DEV_TIMEOUT;
    default:
        return COSAPI_UNKOWN;
    }
}

// Releases a block allocated with malloc or calloc.
void FPAPI_WBFMOHG3FPModule::free_data(void *data) { std::free(data); }

uint32_t FPAPI_WBFMOHG3FPModule::init_verify_init_data(const unsigned char *templateBytes, size_t length,
                                                       _verify_init_ **out) {
    if (out == nullptr) return COSAPI_ARGUMENTBAD;
    *out = nullptr;
    // A null template with a non-zero length, or a length above INT_MAX, is refused. A zero length
    // with null bytes is allowed and copies into a one-byte block.
    if ((templateBytes == nullptr && length != 0) || !fitsInt(length)) return COSAPI_ARGUMENTBAD;
    _verify_init_ *info = static_cast<_verify_init_ *>(std::calloc(1, sizeof(_verify_init_)));
    if (info == nullptr) return COSAPI_HOST_MEMORY;
    // One template slot and one length slot: the record describes a single stored template with
    // count 1.
    info->templates = static_cast<unsigned char **>(std::calloc(1, sizeof(unsigned char *)));
    info->lengths = static_cast<int *>(std::calloc(1, sizeof(int)));
    // A partly built record is released through free_verify_init_data, which copes with null
    // fields.
    if (info->templates == nullptr || info->lengths == nullptr) {
        free_verify_init_data(info);
        return COSAPI_HOST_MEMORY;
    }
    info->templates[0] = copyBytes(templateBytes, length, length);
    if (info->templates[0] == nullptr) {
        free_verify_init_data(info);
        return COSAPI_HOST_MEMORY;
    }
    info->lengths[0] = static_cast<int>(length);
    info->count = 1;
    *out = info;
    return COSAPI_OK;
}

void FPAPI_WBFMOHG3FPModule::free_verify_init_data(_verify_init_ *info) {
    if (info == nullptr) return;
    // The template is wiped over lengths[0] bytes before it is freed. A missing or non-positive
    // length skips the wipe but still frees the block.
    if (info->templates != nullptr) {
        // Only the first slot is ever filled; the others stay null.
        if (info->templates[0] != nullptr && info->lengths != nullptr && info->lengths[0] > 0) {
            OPENSSL_cleanse(info->templates[0], static_cast<size_t>(info->lengths[0]));
        }
        std::free(info->templates[0]);
    }
    std::free(info->templates);
    std::free(info->lengths);
    std::free(info);
}

uint32_t FPAPI_WBFMOHG3FPModule::init_extract_info(const unsigned char *image, size_t width, size_t height,
                                                   _extract_info **out) {
    if (out == nullptr) return COSAPI_ARGUMENTBAD;
    *out = nullptr;
    const size_t size = area(width, height);
    // The image must be non-null with a non-zero area, and both sides must fit int. The kit gets
    // its own copy of width x height bytes and a zeroed 40960-byte output buffer.
    if (image == nullptr || size == 0 || !fitsInt(width) || !fitsInt(height)) return COSAPI_ARGUMENTBAD;
    _extract_info *info = static_cast<_extract_info *>(std::calloc(1, sizeof(_extract_info)));
    if (info == nullptr) return COSAPI_HOST_MEMORY;
    info->image = copyBytes(image, size, size);
    info->output = static_cast<unsigned char *>(std::calloc(kit::kFeatureCapacity, 1));
    if (info->image == nullptr || info->output == nullptr) {
        free_extract_info(info);
        return COSAPI_HOST_MEMORY;
    }
    info->width = static_cast<int>(width);
    info->height = static_cast<int>(height);
    // The area fields repeat the full width and height.
    info->areaWidth = static_cast<int>(width);
    info->areaHeight = static_cast<int>(height);
    info->outputCapacity = kit::kFeatureCapacity;
    info->outputLength = 0;
    *out = info;
    return COSAPI_OK;
}

void FPAPI_WBFMOHG3FPModule::free_extract_info(_extract_info *info) {
    if (info == nullptr) return;
    // The image is wiped over width x height, and the output over its whole capacity whatever
    // length the kit wrote.
    if (info->image != nullptr && info->width > 0 && info->height > 0) {
        OPENSSL_cleanse(info->image, static_cast<size_t>(info->width) * static_cast<size_t>(info->height));
    }
    if (info->output != nullptr) OPENSSL_cleanse(info->output, kit::kFeatureCapacity);
    std::free(info->image);
    std::free(info->output);
    std::free(info);
}

uint32_t FPAPI_WBFMOHG3FPModule::init_verify_info(const unsigned char *probe, size_t length, int extractResult,
                                                  _verify_info_ **out) {
    if (out == nullptr) return COSAPI_ARGUMENTBAD;
    *out = nullptr;
    // The same input rule as for the template record applies: null only with length 0, and a
    // length of at most INT_MAX.
    if ((probe == nullptr && length != 0) || !fitsInt(length)) return COSAPI_ARGUMENTBAD;
    _verify_info_ *info = static_cast<_verify_info_ *>(std::calloc(1, sizeof(_verify_info_)));
    if (info == nullptr) return COSAPI_HOST_MEMORY;
    info->probe = copyBytes(probe, length, length);
    // The kit writes a re-packed template here when it updates one, so 286720 zeroed bytes are
    // allocated.
    info->updatedTemplate = static_cast<unsigned char *>(std::calloc(kit::kUpdatedTemplateCapacity, 1));
    if (info->probe == nullptr || info->updatedTemplate == nullptr) {
        free_verify_info(info);
        return COSAPI_HOST_MEMORY;
    }
    // The fixed words are set as the kit record expects them; extractResult carries
    // extract_feature's raw result for this probe.
    info->probeLength = static_cast<int>(length);
    info->updatedLength = 0;
    info->word0 = 0;
    info->word1 = -1;
    info->updated = 0;
    info->extractResult = extractResult;
    info->word4 = -1;
    info->word5 = 0;
    info->word6 = 1;
    info->word7 = 0;
    info->word8 = 0;
    info->word9 = -1;
    *out = info;
    return COSAPI_OK;
}

void FPAPI_WBFMOHG3FPModule::free_verify_info(_verify_info_ *info) {
    if (info == nullptr) return;
    // The probe is wiped over probeLength and the update buffer over its whole capacity before
    // both are freed.
    if (info->probe != nullptr && info->probeLength > 0) {
        OPENSSL_cleanse(info->probe, static_cast<size_t>(info->probeLength));
    }
    if (info->updatedTemplate != nullptr) OPENSSL_cleanse(info->updatedTemplate, kit::kUpdatedTemplateCapacity);
    std::free(info->probe);
    std::free(info->updatedTemplate);
    std::free(info);
}

// ---- paths and decision data ---------------------------------------------------------

namespace {

uint32_t writePath(const std::string &path, char *out, size_t capacity) {
    if (out == nullptr) return COSAPI_ARGUMENTBAD;
    // The path and its terminator must fit. A 10-character path needs a capacity of at least 11;
    // otherwise the result is COSAPI_BUFFER_TOO_SMALL and out is untouched.
    if (path.size() >= capacity) return COSAPI_BUFFER_TOO_SMALL;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return COSAPI_OK;
}

}  // namespace

uint32_t FPAPI_WBFMOHG3FPModule::getStoragePath(char *out, size_t capacity) {
    if (out == nullptr) return COSAPI_ARGUMENTBAD;
    // The template folder from the storage settings, copied into out.
    return cosapi::cosapiGuard([&] { return writePath(cosapi::storage::templateFolder(), out, capacity); });
}

uint32_t FPAPI_WBFMOHG3FPModule::getBMPSoragePath(const char *name, char *out, size_t capacity) {
    if (out == nullptr) return COSAPI_ARGUMENTBAD;
    return cosapi::cosapiGuard([&] {
        const std::string root = cosapi::storage::imageDumpFolder();
        // A named dump folder is the root, the name and a slash, so "enroll" gives root +
        // "enroll/". A null name gives root + "/TMP/".
        return writePath(name ? root + name + "/" : root + "/TMP/", out, capacity);
    });
}

// The decision-data folder keyed by the sensor name; FPAPI_SerialMOH80FPModule overrides it with a
// fixed folder.
std::string FPAPI_WBFMOHG3FPModule::get_decision_data_file_dir() const {
    return cosapi::storage::decisionDataDir(m_sensorName);
}

uint32_t FPAPI_WBFMOHG3FPModule::read_decision_data() {
    // Any previous buffer is released and the length zeroed first, so a repeated read does not
    // keep the old buffer.
    cosapi::storage::freeDecisionData(&m_decisionData);
    m_decisionLength = 0;
    return cosapi::cosapiGuard([&] {
        return cosapi::storage::readDecisionData(get_decision_data_file_dir(), &m_decisionData, &m_decisionLength);
    });
}

uint32_t FPAPI_WBFMOHG3FPModule::write_decision_data() const {
    // Nothing is written without a loaded buffer.
    if (m_decisionData == nullptr) return COSAPI_ARGUMENTBAD;
    return cosapi::cosapiGuard([&] {
        return cosapi::storage::writeDecisionData(get_decision_data_file_dir(), m_decisionData, m_decisionLength);
    });
}

// ---- kit session ----------------------------------------------------------------------

uint32_t FPAPI_WBFMOHG3FPModule::init_algorithm(uint8_t withEnrolContext) {
    // The kit library is loaded once and kept across sessions, and a session is opened only when
    // none is open. Opening reads the decision data, starts the kit for this sensor type with it,
    // and loads the image-match weights. A failure at any step frees the decision data and leaves
    // m_kitReady false.
    if (!m_kitReady) {
        if (!m_kit) {
            uint32_t rc = COSAPI_NOT_SUPPORTED;
            m_kit = kit::AlgoKit::load(&rc);
            if (!m_kit) return rc;
        }
        uint32_t rc = read_decision_data();
        if (rc != COSAPI_OK) return rc;
        const kit::Functions &f = m_kit->fn();
        rc = egis_ret_convert(f.algorithm_initialization_by_sensor(
            m_decisionData, static_cast<int>(m_decisionLength), static_cast<int>(m_sensorType), 0));
        if (rc != COSAPI_OK) {
            cosapi::storage::freeDecisionData(&m_decisionData);
            return rc;
        }
        rc = egis_ret_convert(f.g3api_load_table(kit::kImageMatchTableId, f.WGT_IMAGE_MATCH_PREDICT));
        if (rc != COSAPI_OK) {
            // The kit's session is open: close it, or the next start would find it taken.
            f.algorithm_uninitialization(m_decisionData, static_cast<int>(m_decisionLength));
            cosapi::storage::freeDecisionData(&m_decisionData);
            return rc;
        }
        m_kitReady = true;
    }
    // A non-zero withEnrolContext also creates the enrolment context, once per session; enrollFP
    // asks for it and verifyFP does not.
    if (withEnrolContext && m_enrollContext == nullptr) {
        m_enrollContext = m_kit->fn().enroll_init();
        if (m_enrollContext == nullptr) return COSAPI_3RD_LIB_INIT_FAIL;
    }
    return COSAPI_OK;
}

uint32_t FPAPI_WBFMOHG3FPModule::uninit_algorithm(uint8_t saveDecisionData) {
    // The enrolment context is ended before the kit session it belongs to. A non-zero
    // saveDecisionData writes the decision data after algorithm_uninitialization has received it.
    // A write failure is only logged, the call returns COSAPI_OK in every case, and with nothing
    // open it does nothing.
    if (m_enrollContext != nullptr) {
        if (m_kit) m_kit->fn().enroll_uninit(m_enrollContext);
        m_enrollContext = nullptr;
    }
    if (m_kitReady) {
        if (m_kit) m_kit->fn().algorithm_uninitialization(m_decisionData, static_cast<int>(m_decisionLength));
        if (saveDecisionData) {
            const uint32_t rc = write_decision_data();
            if (rc != COSAPI_OK) G3_LOG("decision data not saved: 0x%08X", rc);
        }
        cosapi::storage::freeDecisionData(&m_decisionData);
        m_decisionLength = 0;
        m_kitReady = false;
    }
    return COSAPI_OK;
}

// ---- image preprocessing -----------------------------------------------------------------

uint32_t FPAPI_WBFMOHG3FPModule::preProcessImage(uint8_t, unsigned char *image) {
    // Works in place on image, which must hold at least the larger of the raw and target areas, as
    // fetchImage's work buffer does. The first argument is not used.
    if (image == nullptr) return COSAPI_ARGUMENTBAD;
    size_t w = m_rawWidth;
    size_t h = m_rawHeight;
    const size_t raw = area(w, h);
    const size_t target = area(m_targetWidth, m_targetHeight);
    if (raw == 0 || target == 0) return COSAPI_ARGUMENTBAD;
    return cosapi::cosapiGuard([&]() -> uint32_t {
        std::vector<unsigned char> scratch(raw > target ? raw : target);
        uint32_t rc = COSAPI_OK;
        // The image is cropped only when cropping is on and the image is at least the crop size;
        // otherwise it keeps its raw size.
        if (m_crop && w >= m_cropWidth && h >= m_cropHeight) {
            rc = LocalStorage_BMP::crop_image(image, scratch.data(), w, h, m_cropWidth, m_cropHeight);
            if (rc != COSAPI_OK) return rc;
            w = m_cropWidth;
            h = m_cropHeight;
            std::memcpy(image, scratch.data(), w * h);
        }
        // Transposing swaps the sides, so the ET520's 64 x 80 becomes 80 x 64.
        if (m_transpose) {
            rc = LocalStorage_BMP::rotateBmp(w, h, image, scratch.data());
            if (rc != COSAPI_OK) return rc;
            std::memcpy(image, scratch.data(), w * h);
            std::swap(w, h);
        }
        // Resampling writes target width x height bytes, for example 80 x 64 to 57 x 46, which is
        // 2622 bytes. Without resampling the image stays at its current size.
        if (m_resample) {
            rc = LocalStorage_BMP::resaleBmp(w, h, image, m_targetWidth, m_targetHeight, scratch.data());
            if (rc != COSAPI_OK) return rc;
            std::memcpy(image, scratch.data(), target);
        }
        OPENSSL_cleanse(scratch.data(), scratch.size());
        return COSAPI_OK;
    });
}

// ---- enrolment -------------------------------------------------------------------------------

uint32_t FPAPI_WBFMOHG3FPModule::enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *message) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // Only an index record can say where the template goes, and the enrolment image count must fit
    // int for the kit.
    if (message == nullptr || message->record.dataType != FP_DATA_INDEX) return COSAPI_ARGUMENTBAD;
    if (!fitsInt(m_enrollImageCount)) return COSAPI_ARGUMENTBAD;
    // The index is kept for enrollStep, which writes the finished template under it.
    m_enrollIndex = message->record.index;
    // Any leftover session is closed without saving, so every enrolment starts on a fresh session
    // and a fresh enrolment context.
    uninit_algorithm(0);
    rc = init_algorithm(1);
    if (rc != COSAPI_OK) return rc;
    const kit::Functions &f = m_kit->fn();
    // The kit is told how many images make a template, and kOptionCountRedundant is set to 1.
    rc = egis_ret_convert(f.set_enroll_context(m_enrollContext, kit::kOptionEnrollImages,
                                               static_cast<int>(m_enrollImageCount)));
    if (rc != COSAPI_OK) return rc;
    rc = egis_ret_convert(f.set_enroll_context(m_enrollContext, kit::kOptionCountRedundant, 1));
    if (rc != COSAPI_OK) return rc;
    // The capture start carries the single byte 0x01; verifyFP sends the same start.
    const unsigned char start = 0x01;
    return exchange(handle, context, kCaptureTimeout, SMODULE_INS_CAPTURE_START, &start, 1, nullptr);
}

uint32_t FPAPI_WBFMOHG3FPModule::endEnrollPoll(void *handle, void *context, uint32_t rc) {
    // Keep-going codes go back to the caller with the session still open. Any other code, success
    // or error, is final and aborts the module, and the abort also closes the kit session without
    // saving.
    if (enrollKeepsGoing(rc)) return rc;
    abortFP(handle, context);
    return rc;
}

uint32_t FPAPI_WBFMOHG3FPModule::getEnrollFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *,
                                                  _COSAPI_FPRecord *record) {
    uint32_t rc = ready();
    // A poll without a prior enrollFP (no session, no context or no kit) gives
    // COSAPI_DEV_STATE_INVALID, which endEnrollPoll then treats as final.
    if (rc == COSAPI_OK && (!m_kitReady || m_enrollContext == nullptr || !m_kit)) rc = COSAPI_DEV_STATE_INVALID;
    if (rc == COSAPI_OK) rc = cosapi::cosapiGuard([&] { return enrollStep(handle, context, record); });
    return endEnrollPoll(handle, context, rc);
}

uint32_t FPAPI_WBFMOHG3FPModule::enrollStep(void *handle, void *context, _COSAPI_FPRecord *record) {
    std::vector<unsigned char> work;
    // With keepsEnrollImage the raw answer also goes into m_lastEnrollImage, and m_imageKept lets
    // getSensorImage return it once in mode 1.
    uint32_t rc = fetchImage(handle, context, work, m_keepsEnrollImage ? &m_lastEnrollImage : nullptr);
    if (rc != COSAPI_OK) return rc;
    if (m_keepsEnrollImage) m_imageKept = 1;
    // From here on the work copy is wiped on every return path.
    struct Wipe {
        std::vector<unsigned char> &bytes;
        ~Wipe() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    } wipe{work};

    rc = preProcessImage(1, work.data());
    if (rc != COSAPI_OK) return rc;
    // The target sides are checked after preprocessing because enroll_ex takes them as int.
    if (!fitsInt(m_targetWidth) || !fitsInt(m_targetHeight)) return COSAPI_ARGUMENTBAD;

    const kit::Functions &f = m_kit->fn();
    int progress = 0, out1 = 0, out2 = 0, out3 = 0, out4 = 0, out5 = 0;
    // Kit result 1 returns COSAPI_DEV_FP_GOOD_FINGER and 3 returns COSAPI_DEV_FP_REDUNDANT, both
    // keep-going codes for the next poll. Only results that convert to COSAPI_OK, such as done
    // (2), go on to fetch the template.
    rc = egis_ret_convert(f.enroll_ex(work.data(), static_cast<int>(m_targetWidth), static_cast<int>(m_targetHeight),
                                      m_enrollContext, &progress, 0, 0, &out1, &out2, &out3, &out4, &out5));
    if (rc != COSAPI_OK) return rc;

    int length = 0;
    const unsigned char *templateBytes = f.get_enroll_template(m_enrollContext, &length);
    // A null template gives COSAPI_DEV_DATA_NOT_FOUND, and a negative length is refused.
    if (templateBytes == nullptr) return COSAPI_DEV_DATA_NOT_FOUND;
    if (length < 0) return COSAPI_IN_DATA_INVALID;
    MOHRecord *made = nullptr;
    rc = LocalStorage_MOH::initMOHRecord(templateBytes, static_cast<size_t>(length), &made);
    RecordPtr templateRecord(made);
    if (rc != COSAPI_OK) return rc;
    // The template record is written under the index that enrollFP kept.
    rc = m_storage->writeRecord(m_enrollIndex, templateRecord.get());
    if (rc != COSAPI_OK) return rc;
    if (record != nullptr) {
        // The caller's record may hold bytes of its own: release them first.
        COSAPI_FreeFPRecord(record);
        rc = COSAPI_InitFPRecord_Index(record, m_enrollIndex);
        if (rc != COSAPI_OK) return rc;
    }
    // A finished enrolment closes the session and saves the decision data. endEnrollPoll then
    // aborts the module, because COSAPI_OK is not a keep-going code.
    uninit_algorithm(1);
    return COSAPI_OK;
}

// ---- verification -----------------------------------------------------------------------------

void FPAPI_WBFMOHG3FPModule::freeVerifyRecords() {
    // Each candidate's own bytes are released before the vector is cleared.
    for (_COSAPI_FPRecord &candidate : m_candidates) COSAPI_FreeFPRecord(&candidate);
    m_candidates.clear();
}

uint32_t FPAPI_WBFMOHG3FPModule::takeCandidates(const _COSAPI_VerifyFPMessage *message) {
    // The list starts empty. On a failure the records already taken stay in m_candidates, and
    // verifyFP frees them.
    freeVerifyRecords();
    if (message->kind == VERIFY_MSG_SINGLE) {
        if (message->record.dataType != FP_DATA_INDEX) return COSAPI_ARGUMENTBAD;
        const uint64_t first = message->record.index;
        const uint64_t count = message->rangeCount;
        // The range first to first + count - 1 must not wrap: first = UINT64_MAX - 1 with count 3
        // is refused. A count of 0 leaves the list empty, so a later poll gives
        // COSAPI_DEV_STATE_INVALID.
        if (count != 0 && first > UINT64_MAX - (count - 1)) return COSAPI_ARGUMENTBAD;
        m_candidates.reserve(count);
        for (uint64_t i = 0; i < count; ++i) {
            _COSAPI_FPRecord candidate;
            COSAPI_InitFPRecord(&candidate);
            const uint32_t rc = COSAPI_InitFPRecord_Index(&candidate, first + i);
            if (rc != COSAPI_OK) return rc;
            m_candidates.push_back(candidate);
        }
        return COSAPI_OK;
    }
    if (message->kind == VERIFY_MSG_LIST) {
        // A list message copies each record as it is given, whatever its data type.
        const _COSAPI_FPRecord *list = message->candidates.list;
        if (list == nullptr) return COSAPI_ARGUMENTBAD;
        m_candidates.reserve(message->candidates.count);
        for (size_t i = 0; i < message->candidates.count; ++i) {
            _COSAPI_FPRecord candidate;
            COSAPI_InitFPRecord(&candidate);
            const uint32_t rc = COSAPI_CopyFPRecord(&candidate, &list[i]);
            // A half-made copy is freed here; the earlier copies stay in the list.
            if (rc != COSAPI_OK) {
                COSAPI_FreeFPRecord(&candidate);
                return rc;
            }
            m_candidates.push_back(candidate);
        }
        return COSAPI_OK;
    }
    // Any other message kind is refused.
    return COSAPI_ARGUMENTBAD;
}

uint32_t FPAPI_WBFMOHG3FPModule::verifyFP(void *handle, void *context, const _COSAPI_VerifyFPMessage *message) {
    uint32_t rc = ready();
    if (rc == COSAPI_OK && message == nullptr) rc = COSAPI_ARGUMENTBAD;
    if (rc == COSAPI_OK) {
        // A fresh session without an enrolment context is opened; the candidates are taken only
        // after it opens.
        uninit_algorithm(0);
        rc = init_algorithm(0);
    }
    if (rc == COSAPI_OK) rc = cosapi::cosapiGuard([&] { return takeCandidates(message); });
    if (rc == COSAPI_OK) {
        const unsigned char start = 0x01;
        rc = exchange(handle, context, kCaptureTimeout, SMODULE_INS_CAPTURE_START, &start, 1, nullptr);
    }
    // Any failure, even after the candidates were taken, leaves the list empty.
    if (rc != COSAPI_OK) {
        freeVerifyRecords();
        return rc;
    }
    // The finger must leave the sensor before a match counts, as verifyStep checks.
    m_fingerCleared = 0;
    return COSAPI_OK;
}

uint32_t FPAPI_WBFMOHG3FPModule::endVerifyPoll(void *handle, void *context, uint32_t rc) {
    // No finger and a partial finger are reported as COSAPI_DEV_WAITING, and waiting and
    // finger-off keep the verification open. Every other code is final: a match, no match
    // (COSAPI_DEV_FP_COMMON_ERROR) or an error frees the candidates and aborts the module. So one
    // verifyFP gives one result.
    if (rc == COSAPI_DEV_FP_NO_FINGER || rc == COSAPI_DEV_FP_NOT_FULL_FINGER) return COSAPI_DEV_WAITING;
    if (rc == COSAPI_DEV_WAITING || rc == COSAPI_DEV_FP_WAIT_FINGEROFF) return rc;
    freeVerifyRecords();
    abortFP(handle, context);
    return rc;
}

uint32_t FPAPI_WBFMOHG3FPModule::getVerifyFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *,
                                                  _COSAPI_VerifyFPResult *results, size_t *count) {
    uint32_t rc = ready();
    // count is required even when results is null, because it is read as the room in results.
    if (rc == COSAPI_OK && count == nullptr) rc = COSAPI_ARGUMENTBAD;
    // Without a session, candidates or kit the poll is in the wrong state, and endVerifyPoll then
    // ends it.
    if (rc == COSAPI_OK && (!m_kitReady || m_candidates.empty() || !m_kit)) rc = COSAPI_DEV_STATE_INVALID;
    if (rc == COSAPI_OK) rc = cosapi::cosapiGuard([&] { return verifyStep(handle, context, results, count); });
    return endVerifyPoll(handle, context, rc);
}

uint32_t FPAPI_WBFMOHG3FPModule::verifyStep(void *handle, void *context, _COSAPI_VerifyFPResult *results,
                                            size_t *count) {
    std::vector<unsigned char> work;
    uint32_t rc = fetchImage(handle, context, work, nullptr);
    // A COSAPI_DEV_WAITING answer from the image fetch marks the sensor as cleared; only images
    // fetched after that point are matched.
    if (rc == COSAPI_DEV_WAITING) m_fingerCleared = 1;
    if (rc != COSAPI_OK) return rc;
    struct Wipe {
        std::vector<unsigned char> &bytes;
        ~Wipe() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    } wipe{work};

    // The preprocessing result is held back, so a poll before the finger has cleared answers
    // COSAPI_DEV_WAITING whatever the image was.
    const uint32_t prepared = preProcessImage(0, work.data());
    // A finger already on the sensor when the verification started is not matched.
    if (!m_fingerCleared) return COSAPI_DEV_WAITING;
    if (prepared != COSAPI_OK) return prepared;

    // *count comes in as the room in results; every candidate is still tried once that room is
    // full.
    const size_t capacity = *count;
    size_t matches = 0;
    // Each candidate is matched on its own kit verification, and the matches so far give the next
    // result slot. With room for 1 and two matching candidates, results[0] is filled and *count
    // returns 2.
    for (const _COSAPI_FPRecord &candidate : m_candidates) {
        bool matched = false;
        rc = matchCandidate(candidate, work, matches, results, capacity, &matched);
        if (rc != COSAPI_OK) return rc;
        if (matched) ++matches;
    }
    // No match is final and gives COSAPI_DEV_FP_COMMON_ERROR, with *count left unchanged.
    if (matches == 0) return COSAPI_DEV_FP_COMMON_ERROR;
    *count = matches;
    return COSAPI_OK;
}

uint32_t FPAPI_WBFMOHG3FPModule::matchCandidate(const _COSAPI_FPRecord &candidate,
                                                const std::vector<unsigned char> &image, size_t resultIndex,
                                                _COSAPI_VerifyFPResult *results, size_t capacity, bool *matched) {
    *matched = false;
    MOHRecord *read = nullptr;
    // The candidate's template is read from host storage; a missing or unreadable record ends the
    // whole poll with that code.
    uint32_t rc = m_storage->readRecord(&candidate, &read);
    RecordPtr stored(read);
    if (rc != COSAPI_OK) return rc;

    // Each kit record is wiped and freed on every return path.
    struct Records {
        _verify_init_ *init = nullptr;
        _extract_info *extract = nullptr;
        _verify_info_ *verify = nullptr;
        ~Records() {
            free_verify_init_data(init);
            free_extract_info(extract);
            free_verify_info(verify);
        }
    } records;

    const kit::Functions &f = m_kit->fn();
    // The verification compares against this one stored template.
    rc = init_verify_init_data(mohTemplateBytes(stored.get()), static_cast<size_t>(stored->templateLength),
                               &records.init);
    if (rc != COSAPI_OK) return rc;
    rc = egis_ret_convert(f.verify_init(records.init));
    if (rc != COSAPI_OK) return rc;

    // From here on the kit's verification is open: it ends once, whatever happens.
    struct Session {
        const kit::Functions &f;
        // Declared after records, so verify_uninit runs before the kit records are freed.
        ~Session() { f.verify_uninit(); }
    } session{f};

    rc = init_extract_info(image.data(), m_targetWidth, m_targetHeight, &records.extract);
    if (rc != COSAPI_OK) return rc;
    // The raw extract result is kept because it goes into the verify record as extractResult.
    const int extracted = f.extract_feature(records.extract);
    rc = egis_ret_convert(extracted);
    if (rc != COSAPI_OK) return rc;
    const int blobLength = records.extract->outputLength;
    // The blob length the kit reports must lie within the 40960-byte output buffer.
    if (blobLength < 0 || blobLength > kit::kFeatureCapacity) return COSAPI_IN_DATA_INVALID;

    rc = init_verify_info(records.extract->output, static_cast<size_t>(blobLength), extracted, &records.verify);
    if (rc != COSAPI_OK) return rc;
    // A verify result that does not convert to COSAPI_OK, errors included, counts as no match for
    // this candidate, and the poll goes on.
    if (egis_ret_convert(f.verify(records.verify)) != COSAPI_OK) return COSAPI_OK;  // no match

    *matched = true;
    // A match beyond the room in results is counted but not copied.
    if (results != nullptr && resultIndex < capacity) {
        results[resultIndex].detail = 0;
        rc = COSAPI_CopyFPRecord(&results[resultIndex].record, &candidate);
        if (rc != COSAPI_OK) return rc;
    }
    // When the kit has re-packed the template, the new length must lie within the update buffer. A
    // copy of the stored record made with the new bytes is then written back under the candidate.
    if (records.verify->updated != 0) {
        const int updatedLength = records.verify->updatedLength;
        if (updatedLength <= 0 || updatedLength > kit::kUpdatedTemplateCapacity) return COSAPI_IN_DATA_INVALID;
        MOHRecord *made = nullptr;
        rc = LocalStorage_MOH::copyMOHRecord(stored.get(), records.verify->updatedTemplate,
                                             static_cast<size_t>(updatedLength), &made);
        RecordPtr updated(made);
        if (rc != COSAPI_OK) return rc;
        rc = m_storage->writeRecord(&candidate, updated.get());
        if (rc != COSAPI_OK) return rc;
    }
    return COSAPI_OK;
}

// ---- abort, calibration, lists and deletion ------------------------------------------------------

uint32_t FPAPI_WBFMOHG3FPModule::abortFP(void *handle, void *context) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // The kit session and any enrolment context are closed without saving before the abort command
    // is sent, so they close even when the exchange fails.
    uninit_algorithm(0);
    return exchange(handle, context, kAbortTimeout, SMODULE_INS_ABORT, nullptr, 0, nullptr);
}

uint32_t FPAPI_WBFMOHG3FPModule::calibrateFP(void *handle, void *context) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // One exchange with the calibration time-out; the kit takes no part.
    return exchange(handle, context, kCalibrateTimeout, SMODULE_INS_CALIBRATE, nullptr, 0, nullptr);
}

uint32_t FPAPI_WBFMOHG3FPModule::getFPList(void *, void *, _COSAPI_FPRecord *records, size_t *count) {
    // Listed from host storage alone; handle and context are not used.
    return cosapi::cosapiGuard([&] { return m_storage->getRecordList(records, count); });
}

uint32_t FPAPI_WBFMOHG3FPModule::deleteFP(void *, void *, const _COSAPI_FPRecord *records, size_t count) {
    return cosapi::cosapiGuard([&]() -> uint32_t {
        // The given records are removed one by one, in order, up to the first failure; a count of
        // 0 removes nothing.
        if (records != nullptr) {
            for (size_t i = 0; i < count; ++i) {
                const uint32_t rc = m_storage->removeRecord(&records[i]);
                if (rc != COSAPI_OK) return rc;
            }
            return COSAPI_OK;
        }
        // Null records removes every stored record: count them, allocate, list, then remove each.
        // An empty store returns at once.
        size_t stored = 0;
        uint32_t rc = m_storage->getRecordList(nullptr, &stored);
        if (rc != COSAPI_OK || stored == 0) return rc;
        _COSAPI_FPRecord *list = nullptr;
        rc = COSAPI_NewFPRecord(stored, &list);
        if (rc != COSAPI_OK) return rc;
        // listed may come back smaller than stored; the array is still freed with the size it was
        // made with.
        size_t listed = stored;
        rc = m_storage->getRecordList(list, &listed);
        for (size_t i = 0; rc == COSAPI_OK && i < listed; ++i) rc = m_storage->removeRecord(&list[i]);
        COSAPI_DeleteFPRecord(list, stored);
        return rc;
    });
}

// ---- sensor images and parameters ----------------------------------------------------------------

uint32_t FPAPI_WBFMOHG3FPModule::sendImageAnswer(const CmdSet_SModule &reply, unsigned char *buffer,
                                                 size_t *length) const {
    // A null buffer reports only the size. A buffer smaller than the answer gives
    // COSAPI_BUFFER_TOO_SMALL with *length unchanged.
    if (buffer == nullptr) {
        *length = reply.m_inLen;
        return COSAPI_OK;
    }
    if (*length < reply.m_inLen) return COSAPI_BUFFER_TOO_SMALL;
    if (reply.m_inLen != 0) std::memcpy(buffer, reply.m_inData.get(), reply.m_inLen);
    *length = reply.m_inLen;
    return COSAPI_OK;
}

uint32_t FPAPI_WBFMOHG3FPModule::getSensorImage(void *handle, void *context, unsigned char mode,
                                                unsigned char *buffer, size_t *length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (length == nullptr) return COSAPI_ARGUMENTBAD;
    // Mode 1 with a kept enrolment image returns that image without asking the module. The kept
    // flag clears only when the image is copied out, so a size query followed by a read returns
    // the same image.
    if (mode == 1 && m_imageKept) {
        const size_t size = m_lastEnrollImage.size();
        if (buffer == nullptr) {
            *length = size;
            return COSAPI_OK;
        }
        if (*length < size) return COSAPI_BUFFER_TOO_SMALL;
        if (size != 0) std::memcpy(buffer, m_lastEnrollImage.data(), size);
        *length = size;
        m_imageKept = 0;
        return COSAPI_OK;
    }
    unsigned char command = 0;
    const unsigned char frameData = 0x00;
    const unsigned char *data = nullptr;
    size_t dataLength = 0;
    // Modes 0, 1 and 2 send their own image command, and mode 4 captures a frame with one zero
    // data byte. Every other mode gives COSAPI_NOT_SUPPORTED.
    switch (mode) {
    case 0: command = SMODULE_INS_SENSOR_IMAGE_0; break;
    case 1: command = SMODULE_INS_SENSOR_IMAGE_1; break;
    case 2: command = SMODULE_INS_SENSOR_IMAGE_2; break;
    case 4:
        command = SMODULE_INS_CAPTURE_FRAME;
        data = &frameData;
        dataLength = 1;
        break;
    default: return COSAPI_NOT_SUPPORTED;
    }
    return cosapi::cosapiGuard([&]() -> uint32_t {
        CmdSet_SModule reply;
        const uint32_t sent = exchange(handle, context, kImageTimeout, command, data, dataLength, &reply);
        if (sent != COSAPI_OK) return sent;
        return sendImageAnswer(reply, buffer, length);
    });
}

uint32_t FPAPI_WBFMOHG3FPModule::setFPSensorParam(void *handle, void *context, const _COSAPI_FPSensorParam *param) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (param == nullptr) return COSAPI_ARGUMENTBAD;
    // The three parameters are cut to one byte each at the start of a zeroed kSensorConfigLength
    // block, and the rest stays zero.
    unsigned char data[kSensorConfigLength] = {};
    data[0] = static_cast<unsigned char>(param->param1);
    data[1] = static_cast<unsigned char>(param->param2);
    data[2] = static_cast<unsigned char>(param->param3);
    return cosapi::cosapiGuard(
        [&] { return exchangeAsIs(handle, context, SMODULE_INS_SET_SENSOR_CONFIG, data, sizeof data, nullptr); });
}

uint32_t FPAPI_WBFMOHG3FPModule::getFPSensorParam(void *handle, void *context, _COSAPI_FPSensorParam *param) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (param == nullptr) return COSAPI_ARGUMENTBAD;
    return cosapi::cosapiGuard([&]() -> uint32_t {
        CmdSet_SModule reply;
        const uint32_t sent = exchangeAsIs(handle, context, SMODULE_INS_GET_SENSOR_CONFIG, nullptr, 0, &reply);
        if (sent != COSAPI_OK) return sent;
        // An answer of fewer than three bytes is refused; any further bytes are ignored.
        if (reply.m_inLen < 3 || !reply.m_inData) return COSAPI_RECEIVE_DATA_INVALID;
        param->param1 = reply.m_inData[0];
        param->param2 = reply.m_inData[1];
        param->param3 = reply.m_inData[2];
        return COSAPI_OK;
    });
}
