// The BV212 edition of the plain match-on-chip module: its enrolment command
// also carries the host computer's system serial number (16 bytes, zero
// padded), which the module binds the enrolled finger to.
//
// The serial number is read by running the DMI decoder directly (no shell):
// the program at an absolute path, with the fixed arguments
// "-s system-serial-number", standard error discarded, and a time-out after
// which it is killed. The path and time-out are settings; tests may also give
// the object a command runner of their own. A failed or empty run makes the
// module receive 16 zero bytes: the enrolment never fails for the serial number.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "COSAPI/api/fingerprint/FPAPI_WBFMOCFPModule.h"

namespace cosapi {
namespace bv212 {

// Absolute path of the DMI decoder; default "/usr/sbin/dmidecode".
std::string dmidecodePath();
void setDmidecodePath(const std::string &path);
// Milliseconds the decoder may run; default 5000.
unsigned dmidecodeTimeoutMs();
void setDmidecodeTimeoutMs(unsigned milliseconds);
// Restores the defaults.
void resetSettings();

}  // namespace bv212
}  // namespace cosapi

class FPAPI_WBFBV212MOCFPModule : public FPAPI_WBFMOCFPModule {
public:
    // Reads the system serial number into output: 0, or COSAPI_DEV_RUN_COMMAND_FAIL.
    using CommandRunner = std::function<uint32_t(std::string &output)>;

    // The default runner runs the DMI decoder of the settings.
    explicit FPAPI_WBFBV212MOCFPModule(BaseAPIEx_WBFKey *transport, CommandRunner runner = CommandRunner());
    ~FPAPI_WBFBV212MOCFPModule() override;

    using FPAPI_WBFMOCFPModule::enrollFP;
    uint32_t enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *message) override;

    // Runs the program at the absolute path with argv (argv[0] included),
    // without a shell, standard error discarded, killed after timeoutMs; the
    // first line of its output (at most 255 characters, cut at "\n") into
    // output. COSAPI_DEV_RUN_COMMAND_FAIL when it cannot start, is killed or
    // ends by a signal, exits non-zero, or prints an empty line.
    static uint32_t invoke_linux_cmd(const std::string &path, const std::vector<std::string> &argv,
                                     unsigned timeoutMs, std::string &output);

private:
    CommandRunner m_runner;
};
