#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/api/fingerprint/moh/AlgoKit.h"
#include "COSAPI/api/fingerprint/storage/LocalStorage_BMP.h"
#include "COSAPI/api/fingerprint/storage/StorageSettings.h"
#include "COSAPI/transport/COSReturnCode.h"
#include "support/LogCapture.h"

namespace {

using cosapi::algokit::AlgoKit;
using cosapi::algokit::Functions;
namespace kit = cosapi::algokit;
using Bytes = std::vector<unsigned char>;

// A raw finger image of the given label: every pixel in the label's band
// [16L, 16L + 15], with a pattern of its own for every press.
Bytes fingerImage(int label, int press, size_t width = 57, size_t height = 46) {
    Bytes image(width * height);
    for (size_t i = 0; i < image.size(); ++i) {
        // The term (i * 7 + press * 13) % 8 lies in 0..7, so every pixel is in [16L + 4, 16L +
        // 11], inside the label's band. For example, label 5, press 0 and pixel 1 give 80 + 4 + 7
        // = 91. Each extra press shifts the pattern by 13 mod 8. Labels above 15 would wrap in
        // unsigned char.
        image[i] = static_cast<unsigned char>(16 * label + 4 + (i * 7 + static_cast<size_t>(press) * 13) % 8);
    }
    return image;
}

class AlgoKitTest : public ::testing::Test {
protected:
    void SetUp() override {
        cosapi::storage::setAlgoKitPath(BV_ALGOKIT_STANDIN);
        // rc is preset to a value other than COSAPI_OK, so a load that never writes rc cannot pass
        // the assertion.
        uint32_t rc = 0xFFFFFFFFu;
        m_kit = AlgoKit::load(&rc);
        ASSERT_EQ(COSAPI_OK, rc);
        ASSERT_TRUE(m_kit);
    }
    void TearDown() override {
        // Ending the open session frees the kit's single session slot for the next test. Tests
        // that end the session themselves clear m_open, because a second uninitialisation is
        // answered with -1022.
        if (m_open) f().algorithm_uninitialization(m_decision, 64);
        // Undoes the kit path set in SetUp, along with any other storage setting a test changed.
        cosapi::storage::resetSettings();
    }
    const Functions &f() const { return m_kit->fn(); }

    // Opens the session the way the module classes do.
    void open(int sensorType = kit::SENSOR_ET520) {
        // m_open is set only after initialisation succeeds; a failed ASSERT returns early and
        // leaves TearDown with nothing to end.
        ASSERT_EQ(0, f().algorithm_initialization_by_sensor(m_decision, 64, sensorType, 0));
        m_open = true;
        ASSERT_EQ(0, f().g3api_load_table(kit::kImageMatchTableId, f().WGT_IMAGE_MATCH_PREDICT));
    }
    int enrollOne(void *context, Bytes image, int width = 57, int height = 46) {
        // Only the return code (continue, redundant or done) is used; progress and the five
        // outputs are supplied but never read. The image is taken by value, so the kit writes into
        // a buffer of its own.
        int progress = 0, o1 = 0, o2 = 0, o3 = 0, o4 = 0, o5 = 0;
        return f().enroll_ex(image.data(), width, height, context, &progress, 0, 0, &o1, &o2, &o3, &o4, &o5);
    }
    // Enrols `count` presses of a label and returns the template bytes.
    Bytes enrolTemplate(int label, int count) {
        void *context = f().enroll_init();
        EXPECT_NE(nullptr, context);
        EXPECT_EQ(0, f().set_enroll_context(context, kit::kOptionEnrollImages, count));
        // These are the options the module classes set. With them, a repeated press is answered as
        // redundant and does not count toward the image total, as
        // EnrolmentCountsImagesAndRefusesRepeats shows.
        EXPECT_EQ(0, f().set_enroll_context(context, kit::kOptionCountRedundant, 1));
        for (int i = 0; i < count; ++i) {
            // Each press number is different, so no press is redundant: the first count - 1 calls
            // continue and the last one finishes. For count 3 that is continue, continue, done.
            EXPECT_EQ(i + 1 < count ? kit::G3_ENROLL_CONTINUE : kit::G3_ENROLL_DONE, enrollOne(context, fingerImage(label, i)));
        }
        int length = 0;
        const unsigned char *bytes = f().get_enroll_template(context, &length);
        Bytes templ;
        // A null template (kit not done) leaves templ empty; callers test for that with
        // ASSERT_FALSE(templ.empty()).
        if (bytes) templ.assign(bytes, bytes + length);
        EXPECT_EQ(0, f().enroll_uninit(context));
        return templ;
    }
    // One probe through extract_feature and verify against one template, as the classes do it.
    int match(const Bytes &templ, Bytes image, int *updated = nullptr, Bytes *updatedTemplate = nullptr) {
        // Copied because verify_init takes non-const template pointers.
        Bytes t = templ;
        unsigned char *templates[1] = {t.data()};
        int lengths[1] = {static_cast<int>(t.size())};
        _verify_init_ init = {templates, lengths, 1};
        // -99999 is a value no test expects, so a failed verify_init fails the caller's EXPECT
        // rather than passing as 0 or as G3_VERIFY_NO_MATCH.
        if (f().verify_init(&init) != 0) return -99999;
        Bytes blob(kit::kFeatureCapacity);
        // The probe is always described as 57 x 46, so an image of any other geometry must be
        // brought to that size first, as LabelsSurviveTheModulesPreprocessing does.
        _extract_info extract = {image.data(), blob.data(), nullptr, 57, 46, 57, 46, kit::kFeatureCapacity, 0};
        const int extracted = f().extract_feature(&extract);
        EXPECT_EQ(0, extracted);
        Bytes out(kit::kUpdatedTemplateCapacity);
        // extract.outputLength, filled in by extract_feature, tells verify how many feature bytes
        // blob holds. info.updated and info.updatedLength are read back after the call.
        _verify_info_ info = {blob.data(), out.data(), extract.outputLength, 0, 0, -1, 0, extracted, -1, 0, 1, 0, 0, -1};
        const int rv = f().verify(&info);
        EXPECT_EQ(0, f().verify_uninit());
        if (updated) *updated = info.updated;
        // Only updatedLength bytes of the capacity-sized buffer are kept, so the caller can
        // compare the result with the original template's size.
        if (updatedTemplate) updatedTemplate->assign(out.begin(), out.begin() + info.updatedLength);
        return rv;
    }

    std::unique_ptr<AlgoKit> m_kit;
    // The 64-byte decision block the kit writes when a session ends; TearDown passes it too.
    unsigned char m_decision[64] = {};
    bool m_open = false;
};

TEST(AlgoKitLoad, NoKitAnswersNotSupported) {
    bvtest::LogCapture::clear();
    uint32_t rc = 0;
    // An absolute path that does not exist is refused with COSAPI_NOT_SUPPORTED, and the path
    // appears in the log.
    EXPECT_EQ(nullptr, AlgoKit::load("/nonexistent/libkit.so", &rc));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, rc);
    EXPECT_TRUE(bvtest::LogCapture::contains("no algorithm kit at /nonexistent/libkit.so"));

    // The default path is not on this machine either.
    cosapi::storage::resetSettings();
    rc = 0;
    EXPECT_EQ(nullptr, AlgoKit::load(&rc));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, rc);

    // A relative path would be searched for: refused.
    rc = 0;
    EXPECT_EQ(nullptr, AlgoKit::load("libbvalgokit-standin.so", &rc));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, rc);

    // A library that is not the kit: the first missing function is named.
    Dl_info info;
    // dladdr on an OpenSSL function gives the file of the libcrypto already loaded, a real shared
    // library with none of the kit's symbols. The log shows that the loader names the first symbol
    // it fails to find.
    ASSERT_NE(0, ::dladdr(reinterpret_cast<void *>(&EVP_MD_CTX_new), &info));
    bvtest::LogCapture::clear();
    rc = 0;
    EXPECT_EQ(nullptr, AlgoKit::load(info.dli_fname, &rc));
    EXPECT_EQ(COSAPI_NOT_SUPPORTED, rc);
    EXPECT_TRUE(bvtest::LogCapture::contains("lacks algorithm_initialization_by_sensor"));
}

TEST_F(AlgoKitTest, TableIsComplete) {
    const Functions &fn = f();
    // Every function the module classes call, plus the weight-table symbol, must resolve; a null
    // slot would mean load accepted a partial kit.
    const void *slots[] = {
        reinterpret_cast<const void *>(fn.algorithm_initialization_by_sensor),
        reinterpret_cast<const void *>(fn.algorithm_uninitialization),
        reinterpret_cast<const void *>(fn.g3api_load_table), reinterpret_cast<const void *>(fn.enroll_init),
        reinterpret_cast<const void *>(fn.set_enroll_context), reinterpret_cast<const void *>(fn.enroll_ex),
        reinterpret_cast<const void *>(fn.get_enroll_template), reinterpret_cast<const void *>(fn.enroll_uninit),
        reinterpret_cast<const void *>(fn.verify_init), reinterpret_cast<const void *>(fn.extract_feature),
        reinterpret_cast<const void *>(fn.verify), reinterpret_cast<const void *>(fn.verify_uninit),
        fn.WGT_IMAGE_MATCH_PREDICT,
    };
    for (const void *slot : slots) EXPECT_NE(nullptr, slot);
}

TEST_F(AlgoKitTest, EnrolmentCountsImagesAndRefusesRepeats) {
    open();
    void *context = f().enroll_init();
    ASSERT_NE(nullptr, context);
    ASSERT_EQ(0, f().set_enroll_context(context, kit::kOptionEnrollImages, 3));
    ASSERT_EQ(0, f().set_enroll_context(context, kit::kOptionCountRedundant, 1));
    int length = 0;
    // The template stays null until the configured number of images has been taken.
    EXPECT_EQ(nullptr, f().get_enroll_template(context, &length));  // not done yet

    EXPECT_EQ(kit::G3_ENROLL_CONTINUE, enrollOne(context, fingerImage(5, 0)));
    // Repeating press 0 is answered as redundant and not counted, so three distinct presses are
    // still needed.
    EXPECT_EQ(kit::G3_ENROLL_REDUNDANT, enrollOne(context, fingerImage(5, 0)));
    EXPECT_EQ(kit::G3_ENROLL_CONTINUE, enrollOne(context, fingerImage(5, 1)));
    EXPECT_EQ(kit::G3_ENROLL_DONE, enrollOne(context, fingerImage(5, 2)));
    const unsigned char *templ = f().get_enroll_template(context, &length);
    ASSERT_NE(nullptr, templ);
    const Bytes first(templ, templ + length);
    // The template begins with the four magic bytes "SKT1".
    EXPECT_EQ(0, std::memcmp(first.data(), "SKT1", 4));
    EXPECT_EQ(0, f().enroll_uninit(context));

    // The same presses give the same template; other presses another one.
    EXPECT_EQ(first, enrolTemplate(5, 3));
    EXPECT_NE(first, enrolTemplate(6, 3));
}

TEST_F(AlgoKitTest, SessionsAreOneAtATimeAndLoud) {
    // Nothing works before a session.
    EXPECT_EQ(nullptr, f().enroll_init());
    EXPECT_EQ(-1022, f().g3api_load_table(kit::kImageMatchTableId, f().WGT_IMAGE_MATCH_PREDICT));
    open();
    testing::internal::CaptureStderr();
    unsigned char other[64] = {};
    EXPECT_EQ(-1022, f().algorithm_initialization_by_sensor(other, 64, kit::SENSOR_ET520, 0));
    void *context = f().enroll_init();
    ASSERT_NE(nullptr, context);
    EXPECT_EQ(nullptr, f().enroll_init());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, said.find("second session was refused")) << said;
    EXPECT_NE(std::string::npos, said.find("second enrol context was refused")) << said;
    EXPECT_EQ(0, f().enroll_uninit(context));
    // A context that has already ended is answered with -1028.
    EXPECT_EQ(-1028, f().enroll_uninit(context));  // a context only ends once
    // The wrong table, a short decision block and an unknown sensor are refused.
    const unsigned char notTheTable[4] = {};
    // The table pointer must be the kit's own weight table, and the table id must match; either
    // mismatch gives -1028.
    EXPECT_EQ(-1028, f().g3api_load_table(kit::kImageMatchTableId, notTheTable));
    EXPECT_EQ(-1028, f().g3api_load_table(2100, f().WGT_IMAGE_MATCH_PREDICT));
}

TEST_F(AlgoKitTest, UninitialisationChangesTheDecisionBlock) {
    open();
    ASSERT_EQ(0, f().algorithm_uninitialization(m_decision, 64));
    m_open = false;
    const Bytes once(m_decision, m_decision + 64);
    // After uninitialisation the block is no longer all zero. Its first byte is 1 after the first
    // session and 2 after the second, even when the second session uses the other sensor type.
    EXPECT_NE(Bytes(64, 0), once);
    EXPECT_EQ(1, once[0]);
    open(kit::SENSOR_ET528);
    ASSERT_EQ(0, f().algorithm_uninitialization(m_decision, 64));
    m_open = false;
    EXPECT_NE(once, Bytes(m_decision, m_decision + 64));
    EXPECT_EQ(2, m_decision[0]);
    // With no session open, uninitialisation gives -1022; an unknown sensor type 7 gives -1029,
    // and a 63-byte block gives -1028.
    EXPECT_EQ(-1022, f().algorithm_uninitialization(m_decision, 64));
    EXPECT_EQ(-1029, f().algorithm_initialization_by_sensor(m_decision, 64, 7, 0));
    EXPECT_EQ(-1028, f().algorithm_initialization_by_sensor(m_decision, 63, kit::SENSOR_ET520, 0));
}

TEST_F(AlgoKitTest, VerifyMatchesTheLabelAndUpdatesOnSchedule) {
    open();
    const Bytes templ = enrolTemplate(5, 4);
    ASSERT_FALSE(templ.empty());
    // Label 6 pixels lie in [96, 111], outside label 5's band, so the probe does not match.
    EXPECT_EQ(kit::G3_VERIFY_NO_MATCH, match(templ, fingerImage(6, 9)));
    int updated = -1;
    Bytes repacked;
    // The first two matches leave the template as it is; the third match of the session re-packs
    // it to the same size with different bytes.
    EXPECT_EQ(0, match(templ, fingerImage(5, 9), &updated, &repacked));
    EXPECT_EQ(0, updated);
    EXPECT_EQ(0, match(templ, fingerImage(5, 10), &updated, &repacked));
    EXPECT_EQ(0, updated);
    EXPECT_EQ(0, match(templ, fingerImage(5, 11), &updated, &repacked));  // the third match
    EXPECT_NE(0, updated);
    ASSERT_EQ(templ.size(), repacked.size());
    EXPECT_NE(templ, repacked);
    EXPECT_EQ(0, match(repacked, fingerImage(5, 12)));  // the re-packed template still matches

    // A second verification while one is open fails loudly; a bad template is refused.
    Bytes t = templ;
    unsigned char *templates[1] = {t.data()};
    int lengths[1] = {static_cast<int>(t.size())};
    _verify_init_ init = {templates, lengths, 1};
    ASSERT_EQ(0, f().verify_init(&init));
    testing::internal::CaptureStderr();
    // The second open verification is refused with -1022 and named on stderr.
    EXPECT_EQ(-1022, f().verify_init(&init));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("second verification"));
    EXPECT_EQ(0, f().verify_uninit());
    // A template length of 5 is refused with -1008, and a count of 6 with -1028.
    lengths[0] = 5;
    EXPECT_EQ(-1008, f().verify_init(&init));
    init.count = 6;
    EXPECT_EQ(-1028, f().verify_init(&init));
}

TEST_F(AlgoKitTest, LabelsSurviveTheModulesPreprocessing) {
    // A raw 64 x 80 press, transposed to 80 x 64 and resampled to 57 x 46 as
    // the ET520 editions do, is still its finger.
    open();
    // The template is built from presses 0 and 1 of label 9, and the probes use press 3. The
    // neighbouring labels 8 and 10 must stay unmatched, which holds only if the transpose from 64
    // x 80 to 80 x 64 and the resample to 57 x 46 keep every pixel inside its label's band.
    const Bytes templ = enrolTemplate(9, 2);
    for (int label : {9, 8, 10}) {
        const Bytes raw = fingerImage(label, 3, 64, 80);
        Bytes turned(80 * 64), target(57 * 46);
        ASSERT_EQ(COSAPI_OK, LocalStorage_BMP::rotateBmp(64, 80, raw.data(), turned.data()));
        ASSERT_EQ(COSAPI_OK, LocalStorage_BMP::resaleBmp(80, 64, turned.data(), 57, 46, target.data()));
        EXPECT_EQ(label == 9 ? 0 : kit::G3_VERIFY_NO_MATCH, match(templ, target)) << label;
    }
}

}  // namespace
