// Fingerprint interfaces of the match-on-host modules on a serial line
// (BaseAPIEx_SerialFPModule): the USB G3 module's operations
// (FPAPI_WBFMOHG3FPModule: captures on the module, preprocessing, enrolment
// and verification with the algorithm kit, one template file per finger in
// the host folder every module family shares) over the serial binding of the
// module-command seam. Each command is one exchange (write, 5 ms, read, 5 ms)
// with the USB class's time-outs, nothing sent twice.
//
// What differs from the USB class: the enrolment poll does not keep its raw
// image, so a mode-1 sensor image always asks the module (0x44).
//
//   FPAPI_SerialMOHG3FPModule   the sensor values as the Core gives them
//                               (COS types 156, 157: "ET528", 29, 20 images,
//                               120 x 25, passed to the kit unchanged)
//   FPAPI_SerialMOH80FPModule   the ET520 values built in (COS type 144):
//                               sensor type 19, 16 enrolment images, raw
//                               64 x 80 transposed to 80 x 64 and resampled to
//                               57 x 46; no sensor name: the decision data live
//                               in the algorithm folder's "bvfingeralg/./ET520/"
#pragma once

#include <stdint.h>

#include <string>

#include "COSAPI/api/fingerprint/moh/FPAPI_WBFMOHG3FPModule.h"

class BaseAPIEx_SerialFPModule;

class FPAPI_SerialMOHG3FPModule : public FPAPI_WBFMOHG3FPModule {
public:
    // The transport is kept, not owned. Sizes read width x height.
    FPAPI_SerialMOHG3FPModule(BaseAPIEx_SerialFPModule *transport, const char *sensorName, uint32_t sensorType,
                              uint64_t enrollImageCount, uint64_t rawWidth, uint64_t rawHeight, uint64_t cropWidth,
                              uint64_t cropHeight, uint64_t targetWidth, uint64_t targetHeight, uint8_t transpose,
                              uint8_t resample, uint8_t crop);
    ~FPAPI_SerialMOHG3FPModule() override;
};

class FPAPI_SerialMOH80FPModule : public FPAPI_WBFMOHG3FPModule {
public:
    static constexpr uint32_t kSensorType = 19;  // SENSOR_ET520
    static constexpr uint64_t kEnrollImages = 16;
    static constexpr uint64_t kRawWidth = 64, kRawHeight = 80;
    static constexpr uint64_t kTargetWidth = 57, kTargetHeight = 46;

    // The transport is kept, not owned.
    explicit FPAPI_SerialMOH80FPModule(BaseAPIEx_SerialFPModule *transport);
    ~FPAPI_SerialMOH80FPModule() override;

    // The algorithm folder's "bvfingeralg/./ET520/".
    std::string get_decision_data_file_dir() const override;
};
