/*
 * Maps COSAPI return codes to the framework's notification ids and turns those ids into prompt
 * texts. BVBio_Util_GetNotifyIdFromCOSRet gives the id, and BVBio_Util_GetNotifyMesg looks up its
 * text through plainText. While enrolling, ids with a progress form get the progress percentage in
 * front of the text. The ids that name codes reuse the X-macro table of code names, whose size is
 * checked when compiling. A text with progress lives in a thread-local buffer, so it stays valid
 * only until the same thread asks again.
 */
#include "bvbio_notify.h"

#include <stdint.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <thread>

#include "COSAPI/transport/COSCommon.h"
#include "COSAPI/transport/COSReturnCode.h"

namespace {

constexpr int kNotifySuccess = 1005;
constexpr int kNotifyUnknown = 1006;
constexpr int kNotifyDeviceTimeout = 4;
constexpr int kNotifyHostMemory = 6;

// Notification texts that name a COSAPI code: "BIO_" and the code's name,
// indexed by code − COSAPI_FIRST_ERROR.
constexpr const char *kBioCodeTexts[] = {
#define X(n, v, f) "BIO_" #n,
#include "COSAPI/transport/COSReturnCodes.def"
#undef X
};
// Fails the build when the .def list and the range COSAPI_FIRST_ERROR to COSAPI_LAST_ERROR differ
// in size, so indexing by code − COSAPI_FIRST_ERROR within that range stays inside the table.
static_assert(sizeof(kBioCodeTexts) / sizeof(kBioCodeTexts[0]) == COSAPI_LAST_ERROR - COSAPI_FIRST_ERROR + 1,
              "notification text table out of step");

// The ids 1051 to 1090 carry the code names of 0x8000002D to 0x80000054.
constexpr int kFirstCodeNameId = 1051;
constexpr int kLastCodeNameId = 1090;
constexpr int kCodeNameIdOffset = 1006;  // id = low byte + 1006

// Prompts with a form that shows the enrolment progress.
constexpr const char kPressSensor[] = "请按压传感器";
constexpr const char kPressTooShortHold[] = "按压过短，请稳定放置手指";
constexpr const char kImageIncomplete[] = "图像不全，请按压传感器中心区域";
constexpr const char kPressTooShortAgain[] = "按压过短，请再次按压";
constexpr const char kImagePoor[] = "图像不佳，请清洁手指或传感器";
constexpr const char kImageRedundant[] = "图像重复过多，请平移手指以更换采集区域";
constexpr const char *kGoodPressTexts[] = {
    "很好，请继续放下和抬起手指",
    "很好，每次触摸时移动一下你的手指",
    "很好，请继续录入",
};

// The constant text of an id; null for an id without one.
const char *plainText(int id) {
    switch (id) {
        case 1005: return "成功";
        case 1006: return "未知错误";
        case 1007: return "参数错误";
        case 1008: return "通信错误";
        case 1009:
        case 1048: return "权限错误";
        case 1010: return "文件未找到";
        case 1011: return "加载第三方库失败";
        case 1012: return "初始化第三方库失败";
        case 1013: return "缓冲区过小";
        case 1014: return "内存不足";
        case 1015: return "设备连接失败";
        case 1016: return "互斥量错误";
        case 1017: return "不支持的操作";
        case 1018: return "指令无效";
        case 1019: return "传入数据无效";
        case 1020: return "设备返回数据无效";
        case 1021: return "注册失败";
        case 1022: return "设备枚举失败";
        case 1023: return "设备名称过长";
        case 1024: return "设备名称解析失败";
        case 1025: return "设备类型无效";
        case 1026: return "输入缓冲区不足";
        case 1027: return "固件类型不支持";
        case 1028: return "磁盘格式化失败";
        case 1029: return "函数未实现";
        case 1030: return "密码操作错误";
        case 1031: return "操作超时";
        case 1032: return kPressSensor;
        case 1033: return "设备忙";
        case 1034: return "函数无效";
        case 1035: return "验证指纹失败";
        case 1036: return kPressTooShortHold;
        case 1037:
        case 1093: return kImageIncomplete;
        case 1038: return kPressTooShortAgain;
        case 1039: return kImagePoor;
        case 1040:
        case 1042: return kImageRedundant;
        case 1041:
        case 1092: return kPressSensor;
        case 1043: return "存储已满";
        case 1044: return "传感器错误";
        case 1045: return "存储错误";
        case 1046: return "PIN码验证失败";
        case 1047: return "操作取消";
        case 1049: return "PIN码已死锁";
        case 1050: return "设备状态错误";
        case 1091: return "正在打开设备";
        case 1094: return "按压的指纹与已有的指纹模板重复";
        default: break;
    }
    if (id >= kFirstCodeNameId && id <= kLastCodeNameId) {
        // Rebuilds the code from the id: 1051 gives 0x80000000 + 45 = 0x8000002D, and 1090 gives
        // 0x80000054.
        const uint32_t code = 0x80000000u + static_cast<uint32_t>(id - kCodeNameIdOffset);
        return kBioCodeTexts[code - COSAPI_FIRST_ERROR];
    }
    return nullptr;
}

// These ids get a randomly picked encouraging prompt in place of their own text, but only when the
// progress form is used.
bool isGoodPress(int id) { return id == 1041 || id == 1092; }

bool hasProgressForm(int id) {
    switch (id) {
        case 1032:
        case 1036:
        case 1037:
        case 1038:
        case 1039:
        case 1040:
        case 1041:
        case 1042:
        case 1092:
        case 1093: return true;
        default: return false;
    }
}

// One of the encouraging prompts, picked at random. The generator belongs to
// the calling thread and leaves the process's rand() sequence alone.
const char *goodPressText() {
    // Seeded once per thread from the time and a hash of the thread id, so two threads started in
    // the same second still draw different sequences.
    thread_local std::minstd_rand generator(static_cast<unsigned>(std::time(nullptr)) ^
                                            static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id())));
    constexpr size_t count = sizeof(kGoodPressTexts) / sizeof(kGoodPressTexts[0]);
    return kGoodPressTexts[generator() % count];
}

}  // namespace

extern "C" {

// Tested in order: three single codes first, then two ranges whose id is the code's low byte plus
// 1005 or plus 1006, then three prompt codes with fixed ids. Any other code gives 1006. For
// example, low byte 0x10 in the first range gives 1021.
int BVBio_Util_GetNotifyIdFromCOSRet(int code) {
    const uint32_t value = static_cast<uint32_t>(code);
    const int lowByte = static_cast<int>(value & 0xFFu);
    if (value == COSAPI_OK) return kNotifySuccess;
    if (value == COSAPI_HOST_MEMORY) return kNotifyHostMemory;
    if (value == COSAPI_DEV_TIMEOUT) return kNotifyDeviceTimeout;
    if (value >= COSAPI_ARGUMENTBAD && value <= COSAPI_DEV_FP_GOOD_FINGER) return 1005 + lowByte;
    if (value >= COSAPI_DEV_STORAGE_FULL && value <= COSAPI_FILE_SIZE_OVERFLOW) return 1006 + lowByte;
    if (value == COSAPI_DEV_FP_WAIT_FINGEROFF) return 1092;
    if (value == COSAPI_DEV_FP_NOT_FULL_FINGER_ACCEPT) return 1093;
    if (value == COSAPI_DEV_FP_SIMILAR) return 1042;
    return kNotifyUnknown;
}

const char *BVBio_Util_GetCOSAPIRetString(int code) {
    const uint32_t value = static_cast<uint32_t>(code);
    // Only these codes are passed to COSCommon_GetCOSReturnString; every other value gets the
    // fixed text.
    const bool named = value == COSAPI_OK || (value >= COSAPI_FIRST_ERROR && value <= COSAPI_DEV_LE_INVALID) ||
                       value == COSAPI_DEV_FP_WAIT_FINGEROFF || value == COSAPI_DEV_FP_NOT_FULL_FINGER_ACCEPT ||
                       value == COSAPI_DEV_FP_SIMILAR;
    return named ? COSCommon_GetCOSReturnString(value) : "unknown error type";
}

const char *BVBio_Util_GetNotifyMesg(int notifyId, int enrolling, size_t enrollProgress) {
    const char *text = plainText(notifyId);
    // Outside enrolment, or for an id without a progress form, the plain text is returned as it
    // is, null included.
    if (!text || !enrolling || !hasProgressForm(notifyId)) return text;
    // The buffer holds 512 bytes per thread; snprintf cuts a longer result, and the next call on
    // the same thread overwrites it.
    thread_local char buffer[512];
    const char *prompt = isGoodPress(notifyId) ? goodPressText() : text;
    // Progress 40 with id 1032 gives "40%", a newline and that id's prompt.
    std::snprintf(buffer, sizeof(buffer), "%zu%%\n%s", enrollProgress, prompt);
    return buffer;
}

// Always returns null; the status read does not change the result.
const char *ops_get_dev_status_mesg(bio_dev *dev) {
    if (dev) (void)bio_get_dev_status(dev);
    return nullptr;
}

const char *ops_get_ops_result_mesg(bio_dev *dev) {
    if (dev) (void)bio_get_ops_result(dev);
    return nullptr;
}

}  // extern "C"
