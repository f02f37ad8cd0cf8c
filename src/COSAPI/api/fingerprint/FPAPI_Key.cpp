/*
 * Fingerprint operations of the HID key, sent as APDUs with KEY_FP_CLA through FPAPI_KeyBase's
 * helpers. Each public operation first checks ready(). Enrol, verify and delete carry a fixed
 * 13-byte text as data. The finger list comes back as one byte per finger index. An image is
 * started, polled until the key leaves its waiting states, then read block by block into one
 * buffer.
 */
#include "COSAPI/api/fingerprint/FPAPI_Key.h"

#include <vector>

#include "COSAPI/COSAPIRecord.h"
#include "COSAPI/transport/BaseAPIEx_HIDKey.h"
#include "COSAPI/transport/CmdSet_APDU.h"
#include "COSAPI/transport/DiskTransportUtil.h"
#include "COSAPI/transport/TransportSettings.h"

namespace {

constexpr unsigned char KEY_INS_ENROLL = 0x71;
constexpr unsigned char KEY_INS_VERIFY = 0x72;
constexpr unsigned char KEY_INS_DELETE = 0x73;
constexpr unsigned char KEY_INS_IMAGE_START = 0x77;
constexpr unsigned char KEY_INS_IMAGE_READ = 0x78;
constexpr unsigned char KEY_INS_ABORT = 0x10;
// Each of the three texts is exactly 13 characters, so the terminating zero is not sent.
constexpr size_t kTextLength = 13;
// The highest index whose delete-one P1 (index + 1) fits its byte without meaning "all".
constexpr uint64_t kMaxIndex = 254;

const char *textOf(unsigned char ins) {
    switch (ins) {
        case KEY_INS_ENROLL: return "u2f enroll fp";
        case KEY_INS_VERIFY: return "u2f verify fp";
        // Any instruction other than enroll and verify gets the delete text.
        default: return "u2f delete fp";
    }
}

// States that keep the image poll going.
bool stillWaiting(uint32_t rc) {
    return rc == COSAPI_DEV_WAITING || rc == COSAPI_DEV_FP_WAIT_FINGEROFF || rc == COSAPI_DEV_FP_NO_FINGER ||
           rc == COSAPI_DEV_FP_NOT_FULL_FINGER;
}

}  // namespace

FPAPI_Key::FPAPI_Key(BaseAPIEx_HIDKey *transport) : FPAPI_KeyBase(transport) {}

FPAPI_Key::~FPAPI_Key() = default;

uint32_t FPAPI_Key::textCommand(void *handle, void *context, unsigned char ins, unsigned char p1) {
    CmdSet_UKeyEx request;
    const uint32_t rc = request.compose(KEY_FP_CLA, ins, p1, 0x00,
                                        reinterpret_cast<const unsigned char *>(textOf(ins)), kTextLength);
    if (rc != COSAPI_OK) return rc;
    return apdu(handle, context, nullptr, request);
}

uint32_t FPAPI_Key::enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // The enrolment message is not read; the start always goes out with P1 0.
    CmdSet_UKeyEx start;
    const uint32_t composed = start.compose(KEY_FP_CLA, KEY_INS_ENROLL, 0x00, 0x00,
                                            reinterpret_cast<const unsigned char *>(textOf(KEY_INS_ENROLL)),
                                            kTextLength);
    if (composed != COSAPI_OK) return composed;
    return snapshotAndStart(handle, context, start);
}

uint32_t FPAPI_Key::verifyFP(void *handle, void *context, const _COSAPI_VerifyFPMessage *) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return textCommand(handle, context, KEY_INS_VERIFY, 0x00);
}

uint32_t FPAPI_Key::getVerifyFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *,
                                     _COSAPI_VerifyFPResult *, size_t *count) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // results is never written and may be null.
    if (!count) return COSAPI_ARGUMENTBAD;
    rc = pollState(handle, context, 1);
    if (rc != COSAPI_OK) return rc;
    // The key names no matched finger.
    *count = 0;
    return COSAPI_OK;
}

uint32_t FPAPI_Key::abortFP(void *handle, void *context) {
    const uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    return simple(handle, context, nullptr, KEY_INS_ABORT, 0x00, 0x00, -1);
}

uint32_t FPAPI_Key::getFPList(void *handle, void *context, _COSAPI_FPRecord *records, size_t *count) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!count) return COSAPI_ARGUMENTBAD;
    std::vector<unsigned char> list;
    rc = simple(handle, context, nullptr, KEY_FP_INS_GET_LIST, 0x80, 0x00, 0, &list);
    if (rc != COSAPI_OK) return rc;
    const size_t n = list.size();
    // A null records only reports the count. The key is asked on every call, so the number can
    // change between the sizing call and the call that fills the records.
    if (!records) {
        *count = n;
        return COSAPI_OK;
    }
    // When the array is too small, nothing is written and count reports the number needed.
    if (*count < n) {
        *count = n;
        return COSAPI_BUFFER_TOO_SMALL;
    }
    for (size_t i = 0; i < n; ++i) {
        // Each slot is freed before it is set up as an index record, so the array must hold
        // initialised records going in.
        COSAPI_FreeFPRecord(&records[i]);
        COSAPI_InitFPRecord_Index(&records[i], list[i]);
    }
    *count = n;
    return COSAPI_OK;
}

uint32_t FPAPI_Key::deleteFP(void *handle, void *context, const _COSAPI_FPRecord *records, size_t count) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    // A null records deletes every finger with P1 0, whatever count says.
    if (!records) return textCommand(handle, context, KEY_INS_DELETE, 0x00);
    for (size_t i = 0; i < count; ++i) {
        // Every record is checked before anything is sent, so one bad record means none are
        // deleted.
        if (records[i].dataType != FP_DATA_INDEX || records[i].index > kMaxIndex) return COSAPI_ARGUMENTBAD;
    }
    // A non-null array with count 0 is refused rather than treated as doing nothing.
    if (count == 0) return COSAPI_CMD_TYPE_INVALID;
    for (size_t i = 0; i < count; ++i) {
        // For example, index 3 goes out as P1 4.
        rc = textCommand(handle, context, KEY_INS_DELETE, static_cast<unsigned char>(records[i].index + 1));
        // A failure stops the loop; fingers deleted by earlier commands stay deleted.
        if (rc != COSAPI_OK) return rc;
    }
    return COSAPI_OK;
}

uint32_t FPAPI_Key::getSensorImage(void *handle, void *context, unsigned char kind, unsigned char *buffer,
                                   size_t *length) {
    uint32_t rc = ready();
    if (rc != COSAPI_OK) return rc;
    if (!length) rc = COSAPI_ARGUMENTBAD;
    else if (kind != kImageKind) rc = COSAPI_NOT_SUPPORTED;
    if (rc != COSAPI_OK) {
        // The key leaves any capture all the same.
        (void)abortFP(handle, context);
        return rc;
    }
    _cosDeviceContext copy;
    // The image is read and the capture aborted on a copy of the caller's context; the caller's
    // own context is not passed on.
    rc = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext *>(context), &copy);
    if (rc != COSAPI_OK) {
        (void)abortFP(handle, context);
        return rc;
    }
    rc = readImage(handle, &copy, buffer, length);
    (void)abortFP(handle, &copy);
    return rc;
}

uint32_t FPAPI_Key::readImage(void *handle, void *context, unsigned char *buffer, size_t *length) {
    // The same crypt parameter is used for every command of one image read.
    const CmdCryptParam *crypt = m_baseAPI->activeCryptParam();
    uint32_t rc = simple(handle, context, crypt, KEY_INS_IMAGE_START, 0x00, 0x00, -1);
    if (rc != COSAPI_OK) return rc;

    std::vector<unsigned char> state;
    cosapi::transport::PollTimer timer(kImagePollTimeoutMs);
    // The first state read happens at once. From the second round on, the timer is checked before
    // each read and then paused.
    for (bool first = true;; first = false) {
        if (!first) {
            if (timer.expired()) return COSAPI_DEV_TIMEOUT;
            timer.pause();
        }
        rc = simple(handle, context, crypt, KEY_INS_IMAGE_READ, 0x00, 0x00, -1, &state);
        if (rc != COSAPI_OK) return rc;
        if (state.empty()) return COSAPI_RECEIVE_DATA_INVALID;
        rc = RecvParser_SKF::fpState2COSRet(state[0]);
        if (!stillWaiting(rc)) break;
    }
    // A state that ends the wait but is not COSAPI_OK is returned as mapped.
    if (rc != COSAPI_OK) return rc;
    if (state.size() < 2) return COSAPI_IN_DATA_INVALID;
    // The count comes from one byte, 0 to 255. A count of 0 gives an empty image, and the block
    // index always fits its P2 byte.
    const unsigned blocks = state[1];

    std::vector<unsigned char> image;
    image.reserve(static_cast<size_t>(blocks) * kImageBlockBytes);
    std::vector<unsigned char> block;
    for (unsigned i = 0; i < blocks; ++i) {
        rc = simple(handle, context, crypt, KEY_INS_IMAGE_READ, 0x01, static_cast<unsigned char>(i), -1, &block);
        if (rc != COSAPI_OK) return rc;
        // A block may be shorter than kImageBlockBytes but not longer, so the image never grows
        // past the reserved blocks times kImageBlockBytes.
        if (block.size() > kImageBlockBytes) return COSAPI_IN_DATA_INVALID;
        image.insert(image.end(), block.begin(), block.end());
    }
    return disktransport::copyOut(image.data(), image.size(), buffer, length);
}
