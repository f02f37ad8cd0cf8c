/*
 * Checks the driver's notification helpers: how each COSAPI return code maps to a notify id, which
 * text each id gives with and without enrolment progress, which codes get a log name, and that the
 * device-status and result hooks give no text. `textTable` holds the expected text for every id
 * that has one, and `textOf` turns each returned pointer into a string. The per-thread test drives
 * two threads through `bvtest::Gate` so that their calls interleave in a set order.
 */
#include <gtest/gtest.h>
#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <thread>

#include "COSAPI/transport/COSReturnCode.h"
#include "bvbio_notify.h"
#include "support/Wait.h"

namespace {

// Every notification text of the driver, as the framework shows it.
const std::map<int, std::string> &textTable() {
    // Built once, on first use, by the lambda; every test then reads the same map through this
    // reference.
    static const std::map<int, std::string> table = [] {
        std::map<int, std::string> t = {
            {1005, "成功"},
            {1006, "未知错误"},
            {1007, "参数错误"},
            {1008, "通信错误"},
            {1009, "权限错误"},
            {1010, "文件未找到"},
            {1011, "加载第三方库失败"},
            {1012, "初始化第三方库失败"},
            {1013, "缓冲区过小"},
            {1014, "内存不足"},
            {1015, "设备连接失败"},
            {1016, "互斥量错误"},
            {1017, "不支持的操作"},
            {1018, "指令无效"},
            {1019, "传入数据无效"},
            {1020, "设备返回数据无效"},
            {1021, "注册失败"},
            {1022, "设备枚举失败"},
            {1023, "设备名称过长"},
            {1024, "设备名称解析失败"},
            {1025, "设备类型无效"},
            {1026, "输入缓冲区不足"},
            {1027, "固件类型不支持"},
            {1028, "磁盘格式化失败"},
            {1029, "函数未实现"},
            {1030, "密码操作错误"},
            {1031, "操作超时"},
            {1032, "请按压传感器"},
            {1033, "设备忙"},
            {1034, "函数无效"},
            {1035, "验证指纹失败"},
            {1036, "按压过短，请稳定放置手指"},
            {1037, "图像不全，请按压传感器中心区域"},
            {1038, "按压过短，请再次按压"},
            {1039, "图像不佳，请清洁手指或传感器"},
            {1040, "图像重复过多，请平移手指以更换采集区域"},
            {1041, "请按压传感器"},
            {1042, "图像重复过多，请平移手指以更换采集区域"},
            {1043, "存储已满"},
            {1044, "传感器错误"},
            {1045, "存储错误"},
            {1046, "PIN码验证失败"},
            {1047, "操作取消"},
            {1048, "权限错误"},
            {1049, "PIN码已死锁"},
            {1050, "设备状态错误"},
            {1091, "正在打开设备"},
            {1092, "请按压传感器"},
            {1093, "图像不全，请按压传感器中心区域"},
            {1094, "按压的指纹与已有的指纹模板重复"},
        };
        // These forty names become the texts of ids 1051 to 1090, in order. For example,
        // BIO_DEV_RUN_COMMAND_FAIL gets 1051 and BIO_FILE_SIZE_OVERFLOW gets 1090, which matches
        // the mapping cases below.
        const char *names[] = {
            "BIO_DEV_RUN_COMMAND_FAIL", "BIO_DEV_AUTH_FAIL", "BIO_DEV_PIN_CONFIRM_FAIL", "BIO_DEV_CHECKDATA_FAIL",
            "BIO_DEV_DEV_OPERATING", "BIO_DEV_PIN_UNINIT", "BIO_DEV_ALREADY_AVAILABLE", "BIO_DEV_DATA_NOT_FOUND",
            "BIO_DATA_LEN_ERROR", "BIO_BASEAPI_INVALID", "BIO_DEV_TYPE_UNSUPPORT", "BIO_CMD_COMPOSER_INVALID",
            "BIO_DEV_STRUCT_INVALID", "BIO_DEV_P1P2_INVALID", "BIO_DEV_LE_INVALID", "BIO_SM_OBJ_ERROR",
            "BIO_APP_NOT_OPEN", "BIO_APP_EXISTS", "BIO_APP_REOPEN", "BIO_APP_NOT_FOUND", "BIO_SYM_KEY_NOT_FOUND",
            "BIO_APP_MUTLIOPEN_ERROR", "BIO_CONT_NOT_FOUND", "BIO_FILE_EXISTS", "BIO_CONT_KEYPAIR_NOT_FOUND",
            "BIO_CERT_NOT_FOUND", "BIO_DATA_WRITE_ERROR", "BIO_ASYM_VERIFY_ERROR", "BIO_SESSKEY_ALG_INVALID",
            "BIO_ASYM_ENC_ERROR", "BIO_ASYM_DEC_ERROR", "BIO_ASYM_SIG_ERROR", "BIO_HASH_ALG_INVALID",
            "BIO_NEED_MORE_DATA", "BIO_KEY_NOT_FOUND", "BIO_FILE_OFFSET_OVERFLOW", "BIO_KEYAGREE_DATA_GEN_ERROR",
            "BIO_KEYAGREE_ERROR", "BIO_CON_EXISTS", "BIO_FILE_SIZE_OVERFLOW",
        };
        // The ids counted from here run from 1051 and end just below the explicit 1091 entries, so
        // nothing is overwritten.
        int id = 1051;
        for (const char *n : names) t[id++] = n;
        return t;
    }();
    return table;
}

// While enrolling, ids 1041 and 1092 replace their usual text with one of these three.
const char *const kGoodPress[] = {"很好，请继续放下和抬起手指", "很好，每次触摸时移动一下你的手指", "很好，请继续录入"};

// The ids whose prompt shows the enrolment progress while enrolling.
const std::set<int> kProgressIds = {1032, 1036, 1037, 1038, 1039, 1040, 1041, 1042, 1092, 1093};

// Copies the text into a string at once, so a later call into the driver cannot change it. A null
// result becomes "<null>", so that EXPECT_EQ can compare it with the table's strings.
std::string textOf(int id, int enrolling = 0, size_t progress = 0) {
    const char *t = BVBio_Util_GetNotifyMesg(id, enrolling, progress);
    return t ? std::string(t) : std::string("<null>");
}

TEST(NotifyIdTest, EveryCodeMapsToTheIdWhoseTextDescribesIt) {
    struct Case {
        uint32_t code;
        int id;
    };
    // The codes with no id of their own, the out-of-range values and 1 all fall back to 1006. Host
    // memory and time-out map to 6 and 4, which lie outside the table.
    const Case cases[] = {
        {COSAPI_OK, 1005},
        {COSAPI_UNKOWN, 1006},
        {COSAPI_ARGUMENTBAD, 1007},
        {COSAPI_BUFFER_TOO_SMALL, 1013},
        {COSAPI_HOST_MEMORY, 6},
        {COSAPI_CONNECT_FAIL, 1015},
        {COSAPI_CRYPTO_FAIL, 1030},
        {COSAPI_DEV_TIMEOUT, 4},
        {COSAPI_DEV_WAITING, 1032},
        {COSAPI_DEV_FP_GOOD_FINGER, 1041},
        {COSAPI_DEV_STORAGE_FULL, 1043},
        {COSAPI_DEV_OP_CANCEL, 1047},
        {COSAPI_DEV_NEED_PIN, 1048},
        {COSAPI_DEV_RUN_COMMAND_FAIL, 1051},
        {COSAPI_FILE_SIZE_OVERFLOW, 1090},
        {COSAPI_DEV_FP_WAIT_FINGEROFF, 1092},
        {COSAPI_VALUE_TYPE_ERROR, 1006},
        {COSAPI_COMMAND_CRC_ERROR, 1006},
        {COSAPI_DEV_FP_NOT_FULL_FINGER_ACCEPT, 1093},
        {COSAPI_DEV_FP_SIMILAR, 1042},
        {COSAPI_DEV_FP_MULTI_FINGER, 1006},
        {COSAPI_RECV_MORE_DATA, 1006},
        {0x80000000u, 1006},
        {0x80000063u, 1006},
        {0xFFFFFFFFu, 1006},
        {1u, 1006},
    };
    for (const Case &c : cases) {
        // std::hex makes a failure print the code in hexadecimal.
        EXPECT_EQ(c.id, BVBio_Util_GetNotifyIdFromCOSRet(static_cast<int>(c.code))) << std::hex << c.code;
    }

    // Walk every code: the id it maps to has the table's text, and the only
    // ids outside the driver's range are those of host memory and time-out.
    for (uint32_t code = COSAPI_FIRST_ERROR; code <= COSAPI_LAST_ERROR; ++code) {
        // Each code from the first to the last error is checked against the table, so adding a
        // code that has no text fails here.
        const int id = BVBio_Util_GetNotifyIdFromCOSRet(static_cast<int>(code));
        // These two map to ids that have no text at all, so the walk expects null instead of a
        // table lookup.
        if (code == COSAPI_HOST_MEMORY || code == COSAPI_DEV_TIMEOUT) {
            EXPECT_EQ("<null>", textOf(id)) << std::hex << code;
            continue;
        }
        const auto it = textTable().find(id);
        // ASSERT stops this test at the first unmapped id, so a missing id does not also fail the
        // text comparison below. std::dec switches the stream back so that the id prints in
        // decimal.
        ASSERT_NE(textTable().end(), it) << std::hex << code << " -> " << std::dec << id;
        EXPECT_EQ(it->second, textOf(id)) << id;
    }
    // Each code below the storage codes has its own id (none shares one).
    std::set<int> seen;
    // The range stops at FILE_SIZE_OVERFLOW. Codes above it may share an id, as several share 1006
    // in the cases above.
    for (uint32_t code = COSAPI_FIRST_ERROR; code <= COSAPI_FILE_SIZE_OVERFLOW; ++code) {
        EXPECT_TRUE(seen.insert(BVBio_Util_GetNotifyIdFromCOSRet(static_cast<int>(code))).second) << std::hex << code;
    }
}

TEST(NotifyTextTest, EveryIdHasItsTextOutsideAnEnrolment) {
    // The range runs a little past both ends of the table, so ids with no text must give null.
    for (int id = 1000; id <= 1100; ++id) {
        const auto it = textTable().find(id);
        const std::string expected = it == textTable().end() ? "<null>" : it->second;
        EXPECT_EQ(expected, textOf(id)) << id;
        // Ids without a progress form are the same while enrolling.
        if (!kProgressIds.count(id)) {
            // Progress 42 with enrolling on must leave these ids unchanged; only kProgressIds gain
            // a percent prefix.
            EXPECT_EQ(expected, textOf(id, 1, 42)) << id;
        }
    }
    // Negative, small, gap and very large ids all give null whether or not an enrolment runs.
    for (int id : {-1, 0, 4, 6, 100, 101, 300, 304, 801, 1001, 1004, 1095, 0x7FFFFFFF}) {
        EXPECT_EQ(nullptr, BVBio_Util_GetNotifyMesg(id, 0, 0)) << id;
        EXPECT_EQ(nullptr, BVBio_Util_GetNotifyMesg(id, 1, 50)) << id;
    }
}

TEST(NotifyTextTest, PromptsShowTheProgressWhileEnrolling) {
    for (int id : kProgressIds) {
        // These two take a random encouragement while enrolling and are tested separately below.
        if (id == 1041 || id == 1092) continue;
        // While enrolling, the prompt is preceded by the progress and a newline, as in "42%\n".
        // The ends 0 and 100 are checked too.
        EXPECT_EQ("42%\n" + textTable().at(id), textOf(id, 1, 42)) << id;
        EXPECT_EQ("0%\n" + textTable().at(id), textOf(id, 1, 0)) << id;
        EXPECT_EQ("100%\n" + textTable().at(id), textOf(id, 1, 100)) << id;
    }
    // When not enrolling, a progress id keeps its plain text even when a progress value is passed.
    EXPECT_EQ("按压过短，请稳定放置手指", textOf(1036, 0, 42));
}

TEST(NotifyTextTest, AGoodPressPicksEachOfTheThreeEncouragementsWhileEnrolling) {
    for (int id : {1041, 1092}) {
        std::set<std::string> picked;
        // 300 draws are taken so that all three encouragements are expected to appear. Each draw
        // must still be one of them.
        for (int i = 0; i < 300; ++i) {
            const std::string text = textOf(id, 1, 42);
            // rfind with position 0 matches only a prefix at the start of the text.
            ASSERT_EQ(0u, text.rfind("42%\n", 0)) << text;
            // Drops the four bytes of "42%\n" and keeps the prompt.
            const std::string prompt = text.substr(4);
            bool known = false;
            for (const char *g : kGoodPress) known = known || prompt == g;
            ASSERT_TRUE(known) << text;
            picked.insert(prompt);
        }
        EXPECT_EQ(3u, picked.size()) << id;
        // Outside an enrolment, both ids give the plain text of 1041.
        EXPECT_EQ("请按压传感器", textOf(id, 0, 42));
    }
}

// Thread a keeps its pointer while thread b makes a call of its own. Only then does a read the
// pointer, so b's call must not have changed the text that a holds.
TEST(NotifyTextTest, EachThreadKeepsItsOwnTextUntilItsNextCall) {
    bvtest::Gate firstAsked, secondAsked;
    std::string seenByFirst;
    std::thread a([&] {
        const char *first = BVBio_Util_GetNotifyMesg(1032, 1, 11);
        firstAsked.open();
        // `pass()` must return true before a reads `first`. This ordering is what makes the check
        // meaningful.
        EXPECT_TRUE(secondAsked.pass()) << "the second thread never asked";
        seenByFirst = first;
    });
    std::thread b([&] {
        EXPECT_TRUE(firstAsked.pass()) << "the first thread never asked";
        const char *second = BVBio_Util_GetNotifyMesg(1039, 1, 99);
        EXPECT_STREQ("99%\n图像不佳，请清洁手指或传感器", second);
        secondAsked.open();
    });
    a.join();
    b.join();
    // Checked after both joins, using the copy a took once b had already called.
    EXPECT_EQ("11%\n请按压传感器", seenByFirst);
}

TEST(CodeNameTest, NamesOnlyTheCodesTheDriverLogs) {
    struct Case {
        uint32_t code;
        const char *name;
    };
    // Only the codes the driver logs get their name without the COSAPI_ prefix. Every other code,
    // and values outside the range, give "unknown error type".
    const Case cases[] = {
        {COSAPI_OK, "OK"},
        {COSAPI_UNKOWN, "UNKOWN"},
        {COSAPI_HOST_MEMORY, "HOST_MEMORY"},
        {COSAPI_DEV_OP_CANCEL, "DEV_OP_CANCEL"},
        {COSAPI_DEV_LE_INVALID, "DEV_LE_INVALID"},
        {COSAPI_SM_OBJ_ERROR, "unknown error type"},
        {COSAPI_FILE_SIZE_OVERFLOW, "unknown error type"},
        {COSAPI_DEV_FP_WAIT_FINGEROFF, "DEV_FP_WAIT_FINGEROFF"},
        {COSAPI_VALUE_TYPE_ERROR, "unknown error type"},
        {COSAPI_DEV_FP_NOT_FULL_FINGER_ACCEPT, "DEV_FP_NOT_FULL_FINGER_ACCEPT"},
        {COSAPI_DEV_FP_SIMILAR, "DEV_FP_SIMILAR"},
        {COSAPI_DEV_FP_MULTI_FINGER, "unknown error type"},
        {COSAPI_DEV_FP_VERIFY_OK_WITHOUT_AUTH, "unknown error type"},
        {COSAPI_RECV_MORE_DATA, "unknown error type"},
        {0x80000000u, "unknown error type"},
        {0x80000063u, "unknown error type"},
        {1u, "unknown error type"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(c.name, BVBio_Util_GetCOSAPIRetString(static_cast<int>(c.code))) << std::hex << c.code;
    }
}

TEST(StatusTextTest, DeviceStatusAndResultHaveNoText) {
    // The framework's record is a C struct with const members: zeroed storage.
    alignas(bio_dev) unsigned char storage[sizeof(bio_dev)] = {};
    bio_dev &dev = *reinterpret_cast<bio_dev *>(storage);
    // Both hooks give null for a null device and for a zeroed one.
    EXPECT_EQ(nullptr, ops_get_dev_status_mesg(nullptr));
    EXPECT_EQ(nullptr, ops_get_ops_result_mesg(nullptr));
    EXPECT_EQ(nullptr, ops_get_dev_status_mesg(&dev));
    EXPECT_EQ(nullptr, ops_get_ops_result_mesg(&dev));
}

}  // namespace
