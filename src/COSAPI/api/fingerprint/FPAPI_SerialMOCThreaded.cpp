/*
 * Adds to the threaded abort a read that drops the module's reply when no status worker is waiting
 * for it, and instantiates the template for both serial bases.
 */
#include "COSAPI/api/fingerprint/FPAPI_SerialMOCThreaded.h"

#include "COSAPI/api/fingerprint/FPAPI_SerialMOCDataFPModule.h"
#include "COSAPI/api/fingerprint/FPAPI_SerialMOCFPModule.h"
#include "COSAPI/transport/CmdSet.h"

extern template class FPAPI_WBFMOCThreaded<FPAPI_SerialMOCFPModule>;
extern template class FPAPI_WBFMOCThreaded<FPAPI_SerialMOCDataFPModule>;

template <class Base>
FPAPI_SerialMOCThreaded<Base>::~FPAPI_SerialMOCThreaded() = default;

template <class Base>
uint32_t FPAPI_SerialMOCThreaded<Base>::abortFP(void *handle, void *context) {
    uint32_t rc = this->ready();
    if (rc != COSAPI_OK) return rc;
    // A waiting worker reads what the module answers; otherwise it is read here.
    const bool workerWaits = this->workers().running();
    rc = FPAPI_WBFMOCThreaded<Base>::abortFP(handle, context);
    if (rc != COSAPI_OK || workerWaits) return rc;
    CmdSet_SModule dropped;
    (void)this->link()->moduleRead(handle, context, ModuleCall::within(cosapi::threaded::workerWriteTimeoutMs()),
                                   dropped);
    return rc;
}

template class FPAPI_SerialMOCThreaded<FPAPI_SerialMOCFPModule>;
template class FPAPI_SerialMOCThreaded<FPAPI_SerialMOCDataFPModule>;
