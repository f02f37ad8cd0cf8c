// The serial match-on-host modules (FPAPI_SerialMOHG3FPModule,
// FPAPI_SerialMOH80FPModule) over an emulated module with raw captures on a
// serial line, with the stand-in algorithm kit and a scratch host folder.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "COSAPI/api/fingerprint/moh/FPAPI_SerialMOHG3FPModule.h"
#include "COSAPI/api/fingerprint/storage/ScratchDir.h"
#include "COSAPI/api/fingerprint/storage/StorageSettings.h"
#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"
#include "emulator/module/RawCaptureCommands.h"
#include "tests/COSAPI/api/fingerprint/serial/SerialFingerRig.h"

namespace {

using namespace serialfp;
using bvtest::ScratchDir;

// The size of the image the stand-in kit's enroll_ex was given last.
std::pair<int, int> lastEnrollSize() {
    // The kit is opened by the same path the fixture gives as the algorithm kit path. If that
    // library is already loaded, dlopen returns the loaded copy, so the size read here comes from
    // its state. If the library cannot be opened, the test is marked failed and {0, 0} is
    // returned, which matches no size a test expects.
    void *library = ::dlopen(BV_ALGOKIT_STANDIN, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(nullptr, library);
    if (!library) return {0, 0};
    using LastEnrollSize = void (*)(int *, int *);
    // A missing symbol leaves the pair at {0, 0} rather than calling through a null pointer.
    auto read = reinterpret_cast<LastEnrollSize>(::dlsym(library, "standin_last_enroll_size"));
    std::pair<int, int> size{0, 0};
    if (read) read(&size.first, &size.second);
    ::dlclose(library);
    return size;
}

class SerialMOHTest : public SerialFingerTest {
protected:
    void SetUp() override {
        SerialFingerTest::SetUp();
        cosapi::storage::setTemplateFolder(dir.at("fingers/"));
        cosapi::storage::setAlgorithmFolder(dir.at("alg/"));
        cosapi::storage::setImageDumpFolder(dir.at("bmp/"));
        cosapi::storage::setAlgoKitPath(BV_ALGOKIT_STANDIN);
    }
    void TearDown() override {
        // The module object is destroyed first, while the settings it was built against still hold
        // and the transport member is still alive.
        fp.reset();
        cosapi::storage::resetSettings();
        SerialFingerTest::TearDown();
    }
    // The module captures raw images of this size.
    void captures(unsigned width, unsigned height) {
        // Installs emulator handlers that answer the capture commands with raw images of this
        // width and height.
        bvemu::installRawCaptureCommands(*module, {width, height});
    }
    void makeG3() {
        // The ET528 object is built with the same 120 by 25 geometry the emulated module then
        // captures. The first test expects the kit to receive 120 by 25 unchanged.
        fp.reset(new FPAPI_SerialMOHG3FPModule(&transport, "ET528", 29, 20, 120, 25, 0, 0, 120, 25, 0, 0, 0));
        captures(120, 25);
    }
    void makeMOH80() {
        // The MOH80 object is stored in the unique_ptr of the USB G3 class, so it must derive from
        // that class. It captures 64 by 80 images, which the second test expects the kit to
        // receive as 57 by 46.
        fp.reset(new FPAPI_SerialMOH80FPModule(&transport));
        captures(64, 80);
    }
    uint32_t startEnroll(uint64_t index) {
        // Enrolment is started with the fixture's handle and context, and the module's status code
        // is returned unchanged.
        _COSAPI_EnrollFPMessage m = enrollMessage(index);
        return fp->enrollFP(handle, &context, &m);
    }
    // A whole enrolment of `finger` at `index` in `images` presses.
    void enrol(uint64_t index, const std::string &finger, size_t images) {
        ASSERT_EQ(COSAPI_OK, startEnroll(index));
        // All presses are queued on the emulated module before the first poll, and each poll takes
        // one image.
        pressFinger(*module, finger, static_cast<int>(images));
        uint32_t rc = COSAPI_DEV_FP_GOOD_FINGER;
        // Polling stops at the first code other than GOOD_FINGER, so at most `images` polls run.
        // For example, with kEnrollImages presses the last poll should return COSAPI_OK and end
        // the loop. Any other final code fails the assertion and is printed in hex.
        for (size_t i = 0; i < images && rc == COSAPI_DEV_FP_GOOD_FINGER; ++i)
            rc = fp->getEnrollFPState(handle, &context, nullptr, nullptr);
        ASSERT_EQ(COSAPI_OK, rc) << std::hex << rc;
    }

    ScratchDir dir;
    BaseAPIEx_SerialFPModule transport;
    // Typed as the USB G3 class so that either serial class fits in it.
    std::unique_ptr<FPAPI_WBFMOHG3FPModule> fp;
};

TEST_F(SerialMOHTest, AModeOneImageAfterAnEnrolmentPollAsksTheModule) {
    makeG3();
    ASSERT_EQ(COSAPI_OK, startEnroll(1));
    pressFinger(*module, "3");
    ASSERT_EQ(COSAPI_DEV_FP_GOOD_FINGER, fp->getEnrollFPState(handle, &context, nullptr, nullptr));
    // Drains the record of sent commands, so sentCommands() below shows only what the image read
    // sends.
    sent();
    size_t length = 0;
    // A null buffer with a length pointer asks only for the length. One 0x44 exchange must supply
    // it, with the length of the first emulated finger image.
    ASSERT_EQ(COSAPI_OK, fp->getSensorImage(handle, &context, 1, nullptr, &length));
    EXPECT_EQ((std::vector<int>{0x44}), sentCommands());
    EXPECT_EQ(bvemu::fingerImage(1).size(), length);
    // The ET528 image reaches the kit as it came.
    EXPECT_EQ(std::make_pair(120, 25), lastEnrollSize());
}

TEST_F(SerialMOHTest, TheMOH80ModuleBringsItsImagesToTheET520Geometry) {
    makeMOH80();
    enrol(6, "9", FPAPI_SerialMOH80FPModule::kEnrollImages);
    // The module captured 64 by 80 but the kit was given 57 by 46, the size of the fixed ET520
    // geometry.
    EXPECT_EQ(std::make_pair(57, 46), lastEnrollSize());
    // The decision data of the fixed ET520 folder.
    EXPECT_EQ(64u, bvtest::readBytes(dir.at("alg/") + "/bvfingeralg/./ET520//dec_data.bin").size());

    // The enrolled finger matches, once the module has seen the sensor clear.
    const _COSAPI_VerifyFPMessage v = rangeMessage(6, 1);
    // Verification covers index 6 with room for one result.
    ASSERT_EQ(COSAPI_OK, fp->verifyFP(handle, &context, &v));
    Result result;
    size_t count = 1;
    // Before any finger is pressed the poll reports waiting. Only after the press does the match
    // arrive.
    ASSERT_EQ(COSAPI_DEV_WAITING, fp->getVerifyFPState(handle, &context, nullptr, &result.r, &count));
    pressFinger(*module, "9");
    // count is reset before each poll because a poll may overwrite it.
    count = 1;
    ASSERT_EQ(COSAPI_OK, fp->getVerifyFPState(handle, &context, nullptr, &result.r, &count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(6u, result.r.record.index);
}

// One host folder for every module family.
TEST_F(SerialMOHTest, AFingerEnrolledOverSerialIsListedByTheUsbClass) {
    makeMOH80();
    enrol(2, "5", FPAPI_SerialMOH80FPModule::kEnrollImages);
    // The USB object has no transport. The listing below passes null handle and context, so it
    // must come from the shared host folder alone.
    FPAPI_WBFMOHG3FPModule usb(nullptr, "ET520", 19, 16, 64, 80, 0, 0, 57, 46, 1, 1, 0);
    FPAPI_SerialMOHG3FPModule serialG3(&transport, "ET528", 29, 20, 120, 25, 0, 0, 120, 25, 0, 0, 0);
    for (FPAPI *lister : std::vector<FPAPI *>{&usb, &serialG3}) {
        // Four initialised records are offered for each lister and freed after its check, so every
        // pass starts with fresh buffers.
        std::vector<_COSAPI_FPRecord> records(4);
        for (auto &r : records) COSAPI_InitFPRecord(&r);
        size_t count = records.size();
        ASSERT_EQ(COSAPI_OK, lister->getFPList(nullptr, nullptr, records.data(), &count));
        ASSERT_EQ(1u, count);
        EXPECT_EQ(2u, records[0].index);
        for (auto &r : records) COSAPI_FreeFPRecord(&r);
    }
}

TEST_F(SerialMOHTest, AnImageAnswerShorterThanTheRawImageIsRefused) {
    makeMOH80();
    ASSERT_EQ(COSAPI_OK, startEnroll(1));
    // The image answer carries one byte fewer than a 64 by 80 raw image.
    module->addCommand(bvemu::kGetImage, answering(0x00, Bytes(64 * 80 - 1, 0x40)));
    sent();
    // The short image is refused as invalid received data. The sent commands then show the image
    // request followed by an abort (0xF2).
    EXPECT_EQ(COSAPI_RECEIVE_DATA_INVALID, fp->getEnrollFPState(handle, &context, nullptr, nullptr));
    // A final code aborts the capture.
    EXPECT_EQ((std::vector<int>{bvemu::kGetImage, 0xF2}), sentCommands());
}

}  // namespace
