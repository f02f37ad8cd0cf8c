/*
 * Owns one connection's transport and API objects and tears them down in a fixed order. Workers
 * are stopped while everything still exists, then the transport is deleted first and the API
 * objects after it.
 */
#include "COSAPI/COSInstance.h"

#include <utility>

// Members are initialised in declaration order, not parameter order; this does no harm because
// each initialiser only moves its own pointer.
COSInstance::COSInstance(std::unique_ptr<BaseAPIEx> baseAPI, std::unique_ptr<DevAPI> devAPI,
                         std::unique_ptr<EWalletAPI> ewalletAPI, std::unique_ptr<FPAPI> fpAPI,
                         std::unique_ptr<AuthAPI> authAPI, std::unique_ptr<SKFAPI> skfAPI,
                         std::unique_ptr<DiskAPI> diskAPI, std::unique_ptr<TestAPI> testAPI,
                         std::unique_ptr<ReaderAPI> readerAPI, std::unique_ptr<QELMAPI> qelmAPI,
                         std::unique_ptr<TaxAPI> taxAPI, std::unique_ptr<PrinterAPI> printerAPI,
                         std::unique_ptr<KVRNAPI> kvrnAPI, std::unique_ptr<SPIAPI> spiAPI)
    : m_baseAPI(std::move(baseAPI)),
      m_ewalletAPI(std::move(ewalletAPI)),
      m_fpAPI(std::move(fpAPI)),
      m_authAPI(std::move(authAPI)),
      m_devAPI(std::move(devAPI)),
      m_skfAPI(std::move(skfAPI)),
      m_diskAPI(std::move(diskAPI)),
      m_testAPI(std::move(testAPI)),
      m_readerAPI(std::move(readerAPI)),
      m_qelmAPI(std::move(qelmAPI)),
      m_taxAPI(std::move(taxAPI)),
      m_printerAPI(std::move(printerAPI)),
      m_kvrnAPI(std::move(kvrnAPI)),
      m_spiAPI(std::move(spiAPI)) {}

void COSInstance::stopWorkers() {
    // Only the fingerprint API is asked here, and a null member is skipped.
    if (m_fpAPI) m_fpAPI->stopWorkers();
}

COSInstance::~COSInstance() {
    stopWorkers();
    // The explicit resets are needed because implicit destruction runs in reverse declaration
    // order, which would delete the transport last instead of first.
    m_baseAPI.reset();
    m_devAPI.reset();
    m_ewalletAPI.reset();
    m_fpAPI.reset();
    m_authAPI.reset();
    m_skfAPI.reset();
    m_diskAPI.reset();
    m_testAPI.reset();
    m_readerAPI.reset();
    m_qelmAPI.reset();
    m_taxAPI.reset();
    m_printerAPI.reset();
    m_kvrnAPI.reset();
    m_spiAPI.reset();
}
