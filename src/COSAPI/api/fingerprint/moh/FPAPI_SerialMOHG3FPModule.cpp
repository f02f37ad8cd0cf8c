/*
 * Binds the match-on-host G3 operations to the serial modules. Both classes hand the serial
 * transport to the shared class with enrolment images not kept, so getSensorImage mode 1 always
 * asks the module.
 */
#include "COSAPI/api/fingerprint/moh/FPAPI_SerialMOHG3FPModule.h"

#include "COSAPI/api/fingerprint/storage/DecisionData.h"
#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"

namespace {

// The serial modules hand out every image afresh.
constexpr bool kKeepsEnrollImage = false;

}  // namespace

// The sensor values from the Core are passed through unchanged.
FPAPI_SerialMOHG3FPModule::FPAPI_SerialMOHG3FPModule(BaseAPIEx_SerialFPModule *transport, const char *sensorName,
                                                     uint32_t sensorType, uint64_t enrollImageCount,
                                                     uint64_t rawWidth, uint64_t rawHeight, uint64_t cropWidth,
                                                     uint64_t cropHeight, uint64_t targetWidth,
                                                     uint64_t targetHeight, uint8_t transpose, uint8_t resample,
                                                     uint8_t crop)
    : FPAPI_WBFMOHG3FPModule(transport, kKeepsEnrollImage, sensorName, sensorType, enrollImageCount, rawWidth,
                             rawHeight, cropWidth, cropHeight, targetWidth, targetHeight, transpose, resample, crop) {}

FPAPI_SerialMOHG3FPModule::~FPAPI_SerialMOHG3FPModule() = default;

// ET520 values: an empty sensor name and no crop (crop sides 0, crop flag 0), with transpose and
// resample on, so raw 64 x 80 becomes 80 x 64 and then 57 x 46.
FPAPI_SerialMOH80FPModule::FPAPI_SerialMOH80FPModule(BaseAPIEx_SerialFPModule *transport)
    : FPAPI_WBFMOHG3FPModule(transport, kKeepsEnrollImage, "", kSensorType, kEnrollImages, kRawWidth, kRawHeight, 0,
                             0, kTargetWidth, kTargetHeight, 1, 1, 0) {}

FPAPI_SerialMOH80FPModule::~FPAPI_SerialMOH80FPModule() = default;

// A fixed serial folder is used instead of one named after the sensor, because this class passes
// no sensor name.
std::string FPAPI_SerialMOH80FPModule::get_decision_data_file_dir() const {
    return cosapi::storage::decisionDataDirFixedSerial();
}
