/*
 * Implements the serial fingerprint module classes as the serial binding over the USB module
 * classes. Both full-class constructors and the Pure constructor pass the same command set from
 * serialRepeatingCommands, which decides per command byte whether the transport repeats the
 * exchange. The full class adds the serial modules' own commands. Each of them checks for a
 * transport before anything is sent: baud-rate switch by table index, serial-number write, and a
 * calibration pattern whose outcome is discarded.
 */
#include "COSAPI/api/devmgmt/DevAPI_SerialMOCFPModule.h"

#include <cstdarg>
#include <initializer_list>
#include <vector>

#include "COSAPI/transport/BaseAPIEx_SerialFPModule.h"

namespace {

// Command bytes of the serial modules' own commands.
constexpr unsigned char kSwitchBaudRate = 0xA0;
constexpr unsigned char kWriteSerialNumber = 0xA2;
constexpr unsigned char kCalibrate = 0xA5;

// The baud rates a module can switch to, by their index.
constexpr unsigned int kBaudRates[] = {9600, 19200, 38400, 57600, 115200};

}  // namespace

namespace cosapi {
namespace devmgmt {

// Builds a fresh set on each call, marking each listed command byte. sendCalibration later tests
// the 0xA5 bit of m_repeating to choose repeats.
DevAPI_WBFMOCFPModulePure::CommandBytes serialRepeatingCommands() {
    DevAPI_WBFMOCFPModulePure::CommandBytes commands;
    for (unsigned char c : std::initializer_list<unsigned char>{kSwitchBaudRate, SMODULE_INS_READ_SYSTEM_INFO, kWriteSerialNumber, kCalibrate,
                            SMODULE_INS_IMPORT_COMM_KEY, SMODULE_INS_GET_SESSION_MATERIAL, SMODULE_INS_FORMAT,
                            SMODULE_INS_SM2_SIGN, SMODULE_INS_SET_COMM_KEY, SMODULE_INS_GET_ENROLL_COUNT,
                            SMODULE_INS_CLEAR_USER_COS})
        commands.set(c);
    return commands;
}

}  // namespace devmgmt
}  // namespace cosapi

// ---- DevAPI_SerialMOCFPModulePure ------------------------------------------------------

DevAPI_SerialMOCFPModulePure::DevAPI_SerialMOCFPModulePure(BaseAPIEx_SerialFPModule *transport)
    : DevAPI_SerialModuleBinding(transport, 0, kSerialTimeouts, cosapi::devmgmt::serialRepeatingCommands()) {}

DevAPI_SerialMOCFPModulePure::~DevAPI_SerialMOCFPModulePure() = default;

uint32_t DevAPI_SerialMOCFPModulePure::getSupportedDevInfo(unsigned int *flags) {
    // A null pointer is rejected before anything is written.
    if (!flags) return COSAPI_ARGUMENTBAD;
    *flags = 0;
    return COSAPI_OK;
}

// Ignores every argument, so no flag combination yields information.
uint32_t DevAPI_SerialMOCFPModulePure::getDeviceInfo(void *, void *, unsigned int, _COSAPI_DevInfo *) {
    return COSAPI_NOT_SUPPORTED;
}

// Forwards only handle and context to DevAPI's default; the variadic arguments are dropped.
uint32_t DevAPI_SerialMOCFPModulePure::clearCOS(void *handle, void *context, ...) {
    return DevAPI::clearCOS(handle, context);
}

// ---- DevAPI_SerialMOCFPModule ------------------------------------------------------------

DevAPI_SerialMOCFPModule::DevAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule *transport, _COSAPI_COSTYPE cosType)
    : DevAPI_SerialMOCFPModule(transport, cosType, DevAPI_SerialMOCFPModulePure::kSerialTimeouts, DevInfoRules()) {}

DevAPI_SerialMOCFPModule::DevAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule *transport, _COSAPI_COSTYPE cosType,
                                                   const DevTimeouts &timeouts, const DevInfoRules &infoRules)
    : DevAPI_SerialModuleBinding(transport, cosType, 0, timeouts, cosapi::devmgmt::serialRepeatingCommands()) {
    // The base is built first, then the rules are copied over its member. The two-argument
    // constructor passes a default DevInfoRules.
    m_infoRules = infoRules;
}

DevAPI_SerialMOCFPModule::~DevAPI_SerialMOCFPModule() = default;

uint32_t DevAPI_SerialMOCFPModule::getSupportedDevInfo(unsigned int *flags) {
    if (!flags) return COSAPI_ARGUMENTBAD;
    *flags = kSupportedDevInfo;
    return COSAPI_OK;
}

// Only checks that transport and parser exist; the variadic data is never read.
uint32_t DevAPI_SerialMOCFPModule::activate(void *, void *, ...) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    return COSAPI_OK;
}

uint32_t DevAPI_SerialMOCFPModule::writeSN(void *handle, void *context, ...) {
    va_list args;
    // Both variadic values are read before any check, and va_end runs before the first return.
    va_start(args, context);
    const unsigned char *serial = va_arg(args, const unsigned char *);
    const size_t length = va_arg(args, size_t);
    va_end(args);
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    if (!m_recvParser) return COSAPI_RECVPARSER_INVALID;
    // The length is not checked here and goes to the exchange as given.
    if (!serial) return COSAPI_ARGUMENTBAD;
    CmdSet_SModule reply;
    return exchange(handle, static_cast<_cosDeviceContext *>(context), kPlain, kWriteSerialNumber, serial, length,
                    reply);
}

uint32_t DevAPI_SerialMOCFPModule::switchSerialParameter(void *handle, void *context, unsigned int baudRate,
                                                         unsigned char, unsigned char, unsigned char,
                                                         unsigned char) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    unsigned char index = 0;
    while (index < sizeof kBaudRates / sizeof kBaudRates[0] && kBaudRates[index] != baudRate) ++index;
    if (index == sizeof kBaudRates / sizeof kBaudRates[0]) return COSAPI_ARGUMENTBAD;
    CmdSet_SModule reply;
    // The one-byte index goes on the active channel, unlike writeSN's plain one.
    return exchange(handle, static_cast<_cosDeviceContext *>(context), kActive, kSwitchBaudRate, &index, 1, reply);
}

uint32_t DevAPI_SerialMOCFPModule::sendCalibration(void *handle, void *context, uint64_t timeoutMs) {
    // Builds 200 bytes: 0x55 0xAA repeated kCalibrationPairs (100) times.
    std::vector<unsigned char> pattern;
    pattern.reserve(2 * kCalibrationPairs);
    for (size_t i = 0; i < kCalibrationPairs; ++i) {
        pattern.push_back(0x55);
        pattern.push_back(0xAA);
    }
    // The call is bounded by timeoutMs. Transport repeats apply only if 0xA5 is in the repeating
    // set.
    ModuleCall call = ModuleCall::within(timeoutMs);
    call.transportRepeats = m_repeating.test(kCalibrate);
    CmdSet_SModule reply;
    return m_baseAPI->moduleTransact(handle, context, call, kCalibrate, pattern.data(), pattern.size(), reply);
}

uint32_t DevAPI_SerialMOCFPModule::calibrate_communication(void *handle, void *context) {
    if (!m_baseAPI) return COSAPI_BASEAPI_INVALID;
    (void)sendCalibration(handle, context, kCalibrationTimeoutMs);
    return COSAPI_OK;
}
