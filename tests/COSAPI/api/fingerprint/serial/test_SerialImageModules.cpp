// The image-capture modules on a serial line (FPAPI_SerialMOHFPModule,
// FPAPI_SerialMOSFPModule, FPAPI_SerialBIOSFPModule) over an emulated module:
// the USB image modules' operations over the serial binding, their time-outs
// and the BIOS module's calibration.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "COSAPI/api/fingerprint/FPAPI_SerialImageModule.h"
#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"
#include "tests/COSAPI/api/fingerprint/serial/SerialFingerRig.h"

namespace {

using namespace serialfp;

// Each entry is one image module class: a factory that binds it to the shared transport, the read
// time-out its calibration must use, and whether it supports image mode 4, frame capture and the
// sensor parameters.
struct Kind {
    const char *name;
    std::function<std::unique_ptr<FPAPI>(BaseAPIEx_SerialFPModule *)> make;
    uint64_t calibrationMs;
    bool frames;  // mode 4, frame capture and the sensor parameters
};

// Built once as a function-local static. MOH and MOS calibrate on 5000 ms and BIOS on the caller's
// kCallerMs time-out. Only MOH has frames set.
const std::vector<Kind> &kinds() {
    static const std::vector<Kind> all = {
        {"MOH", [](BaseAPIEx_SerialFPModule *t) { return std::unique_ptr<FPAPI>(new FPAPI_SerialMOHFPModule(t, 0)); },
         5000, true},
        {"MOS", [](BaseAPIEx_SerialFPModule *t) { return std::unique_ptr<FPAPI>(new FPAPI_SerialMOSFPModule(t)); },
         5000, false},
        {"BIOS", [](BaseAPIEx_SerialFPModule *t) { return std::unique_ptr<FPAPI>(new FPAPI_SerialBIOSFPModule(t)); },
         kCallerMs, false},
    };
    return all;
}

class SerialImageModuleTest : public SerialFingerTest {
protected:
    // Command 0x22 answers 64 bytes, all equal to the first request byte (0xEE when there is
    // none), so a frame's first byte shows the argument that was sent. Command 0x46 answers 7 8 9
    // 0 0, which is read back as the sensor parameters. Command 0x47 answers success with no data.
    void SetUp() override {
        SerialFingerTest::SetUp();
        module->addCommand(0x22, [](bvemu::CommandContext &, const std::vector<uint8_t> &data) {
            bvemu::ModuleReply reply;
            reply.data = Bytes(64, data.empty() ? 0xEE : data[0]);
            return reply;
        });
        module->addCommand(0x46, answering(0x00, Bytes{7, 8, 9, 0, 0}));
        module->addCommand(0x47, answering(0x00));
    }

    // One transport serves every module the tests make. Each kind's module is created on it in
    // turn.
    BaseAPIEx_SerialFPModule transport;
};

// For each kind, calibration, abort and image modes 0 to 2 each run on their own read time-out.
// They send 0x40, 0xF2, then 0x43 plus the mode.
TEST_F(SerialImageModuleTest, CommandsAndTheirTimeOuts) {
    for (const Kind &kind : kinds()) {
        std::unique_ptr<FPAPI> fp = kind.make(&transport);
        // Drains requests from the previous kind so that sentCommands below sees only this kind's.
        sent();
        EXPECT_EQ(std::set<uint64_t>{kind.calibrationMs},
                  readTimeoutsOf([&] { EXPECT_EQ(COSAPI_OK, fp->calibrateFP(handle, &context)); }))
            << kind.name;
        EXPECT_EQ(std::set<uint64_t>{1000}, readTimeoutsOf([&] { EXPECT_EQ(COSAPI_OK, fp->abortFP(handle, &context)); }))
            << kind.name;
        for (unsigned char mode = 0; mode < 3; ++mode) {
            size_t length = 0;
            EXPECT_EQ(std::set<uint64_t>{60000}, readTimeoutsOf([&] {
                          EXPECT_EQ(COSAPI_OK, fp->getSensorImage(handle, &context, mode, nullptr, &length));
                      }))
                << kind.name;
            // With a null buffer, only the length is reported. It equals the emulator's image size
            // for that mode.
            EXPECT_EQ(bvemu::fingerImage(mode).size(), length) << kind.name;
        }
        EXPECT_EQ((std::vector<int>{0x40, 0xF2, 0x43, 0x44, 0x45}), sentCommands()) << kind.name;

        // Mode 4 and the sensor parameters.
        size_t length = 0;
        _COSAPI_FPSensorParam param{};
        param.param1 = 1;
        param.param2 = 2;
        param.param3 = 3;
        if (kind.frames) {
            EXPECT_EQ(std::set<uint64_t>{60000}, readTimeoutsOf([&] {
                          EXPECT_EQ(COSAPI_OK, fp->getSensorImage(handle, &context, 4, nullptr, &length));
                      }));
            EXPECT_EQ(64u, length);
            // Mode 4 becomes frame command 0x22 with argument 0.
            EXPECT_EQ((std::vector<Bytes>{{0x22, 0x00}}), sent());
            EXPECT_EQ(std::set<uint64_t>{kCallerMs}, readTimeoutsOf([&] {
                          EXPECT_EQ(COSAPI_OK, fp->setFPSensorParam(handle, &context, &param));
                      }));
            // The expected request is 0x47, then the three parameters as one byte each, padded
            // with zeros to 17 bytes.
            Bytes set(17, 0x00);
            set[0] = 0x47;
            set[1] = 1;
            set[2] = 2;
            set[3] = 3;
            EXPECT_EQ((std::vector<Bytes>{set}), sent());
            _COSAPI_FPSensorParam got{};
            // The read goes to 0x46, whose answer 7 8 9 gives param1 = 7 and param3 = 9.
            ASSERT_EQ(COSAPI_OK, fp->getFPSensorParam(handle, &context, &got));
            EXPECT_EQ(7u, got.param1);
            EXPECT_EQ(9u, got.param3);
            unsigned char frame[64];
            length = sizeof frame;
            // Frame capture waits on 4000 ms. The 0x22 handler echoes the argument 5 into
            // frame[0].
            EXPECT_EQ(std::set<uint64_t>{4000}, readTimeoutsOf([&] {
                          EXPECT_EQ(COSAPI_OK,
                                    static_cast<FPAPI_SerialMOHFPModule &>(*fp).captureFrame(handle, &context, 5,
                                                                                             frame, &length));
                      }));
            EXPECT_EQ(5, frame[0]);
            // Both the parameter read (0x46) and the frame (0x22) appear, in call order.
            EXPECT_EQ((std::vector<int>{0x46, 0x22}), sentCommands());
        } else {
            // The other kinds refuse mode 4 and both parameter calls without sending anything.
            EXPECT_EQ(COSAPI_NOT_SUPPORTED, fp->getSensorImage(handle, &context, 4, nullptr, &length)) << kind.name;
            EXPECT_EQ(COSAPI_NOT_SUPPORTED, fp->setFPSensorParam(handle, &context, &param)) << kind.name;
            EXPECT_EQ(COSAPI_NOT_SUPPORTED, fp->getFPSensorParam(handle, &context, &param)) << kind.name;
            EXPECT_TRUE(sent().empty()) << kind.name;
        }
    }
}

// Nothing repeats an exchange: a silent module ends the call after one send.
TEST_F(SerialImageModuleTest, AReadFailureIsAnsweredAtOnce) {
    // For every kind, one silent reply ends calibration with COSAPI_DEV_TIMEOUT after exactly one
    // send. Status 0xFF gives COSAPI_COMMAND_CRC_ERROR, also after one send.
    for (const Kind &kind : kinds()) {
        std::unique_ptr<FPAPI> fp = kind.make(&transport);
        module->peer().faults().silentReplies = 1;
        sent();
        EXPECT_EQ(COSAPI_DEV_TIMEOUT, fp->calibrateFP(handle, &context)) << kind.name;
        EXPECT_EQ(1u, sent().size()) << kind.name;
        module->addCommand(0x40, answering(0xFF));
        EXPECT_EQ(COSAPI_COMMAND_CRC_ERROR, fp->calibrateFP(handle, &context)) << kind.name;
        EXPECT_EQ(1u, sent().size()) << kind.name;
        // Puts 0x40 back to answering success, so the module is left calibrating normally after
        // this kind.
        module->addCommand(0x40, answering(0x00));
    }
}

}  // namespace
