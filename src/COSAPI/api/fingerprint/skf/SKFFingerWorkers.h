// The polling workers of the threaded SKF fingerprint keys: the status
// workers of the module families (MOCStatusWorkers: the threads, what they
// publish, the stop) with the steps of the SKF command set, over the same
// module-command seam (the serial line and the USB key are its transports).
//
//   enrolment     F5 P1 0 written, its reply read; the state byte published,
//                 again and again while it is one of the in-progress states
//                 (those of the module families).
//   verification  one F5 P1 0; on a match (state 0 or F8) the matched
//                 indexes with F5 P1 1, kept before the state is published;
//                 every failure of the first exchange is COSAPI_UNKOWN.
//   pushed        the UART key pushes its state reports: the workers only
//                 read them; a report that does not unwrap ends the
//                 operation with two aborts (COSAPI_DEV_OP_CANCEL for the
//                 enrolment, COSAPI_UNKOWN for the verification).
//
// Every read waits in slices (cosapi::threaded::workerReadSliceMs) between
// which the worker looks at its stop flag, so stop() (and the destructor)
// end a worker whose token never answers; the abort is the F4 APDU written
// alone with a 1000 ms time-out. Commands go under the transport's active
// channel key.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "COSAPI/api/fingerprint/MOCStatusWorkers.h"

class CmdSet;
class CmdSet_Apdu;

namespace cosapi {
namespace skf {
class TokenLink;
}
}  // namespace cosapi

class SKFFingerWorkers final : public MOCStatusWorkers {
public:
    // sets: the link whose APDU set class the commands are composed in.
    SKFFingerWorkers(ModuleExchange *transport, const cosapi::skf::TokenLink &sets, bool pushedStates);
    ~SKFFingerWorkers() override;

    // One command under the active channel key, the caller's context as it
    // is; its status word mapped.
    uint32_t command(void *handle, void *context, unsigned char ins, const unsigned char *data = nullptr,
                     size_t length = 0);
    // Writes 80 F4 without reading a reply, in a copy of the context with a
    // 1000 ms time-out; the write's code.
    uint32_t abort(void *handle, const void *context) override;

    // The matched indexes of the last verification; read them only after
    // verifyStatus has answered 0 or COSAPI_DEV_FP_VERIFY_OK_WITHOUT_AUTH.
    const std::vector<uint16_t> &matched() const { return m_matched; }
    // Before a verification worker starts (none running).
    void clearMatched() { m_matched.clear(); }

protected:
    uint32_t enrollStep(void *handle, const _cosDeviceContext &context, bool *answered) override;
    uint32_t verifyStep(void *handle, const _cosDeviceContext &context, uint16_t *matched, uint16_t *detail) override;

private:
    // F5 with p1 written (unless the token pushes its states and ask is
    // false), then one reply read in slices; the transport's code.
    uint32_t askState(void *handle, const _cosDeviceContext &context, unsigned char p1, bool ask, CmdSet_Apdu &reply);
    // The two aborts after a report that does not unwrap.
    void abortTwice(void *handle, const _cosDeviceContext &context);

    const cosapi::skf::TokenLink &m_sets;
    const bool m_pushed;
    std::vector<uint16_t> m_matched;
};
