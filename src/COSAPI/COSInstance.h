// The transport and API objects of one connected device. The instance is their
// only owner; every API object keeps a plain pointer to the one transport.
// A null member means the device does not offer that interface.
//
// Release order: first the API objects are asked to end any worker threads
// (stopWorkers) while the transport still exists, then the transport is
// deleted, then the API objects. API destructors therefore never call the
// transport. Disconnecting stops the workers earlier still, before the device
// API closes the DeviceIo handle the workers write through.
#pragma once

#include <memory>

#include "COSAPI/api/bank/QELMAPI.h"
#include "COSAPI/api/devmgmt/DevAPI.h"
#include "COSAPI/api/disk/DiskAPI.h"
#include "COSAPI/api/ewallet/EWalletAPI.h"
#include "COSAPI/api/fingerprint/FPAPI.h"
#include "COSAPI/api/kvrn/KVRNAPI.h"
#include "COSAPI/api/pin/AuthAPI.h"
#include "COSAPI/api/printer/PrinterAPI.h"
#include "COSAPI/api/reader/ReaderAPI.h"
#include "COSAPI/api/skf/SKFAPI.h"
#include "COSAPI/api/spi/SPIAPI.h"
#include "COSAPI/api/tax/TaxAPI.h"
#include "COSAPI/api/test/TestAPI.h"
#include "COSAPI/transport/BaseAPIEx.h"

class COSInstance {
public:
    // The device API comes second, right after the transport.
    COSInstance(std::unique_ptr<BaseAPIEx> baseAPI, std::unique_ptr<DevAPI> devAPI,
                std::unique_ptr<EWalletAPI> ewalletAPI, std::unique_ptr<FPAPI> fpAPI,
                std::unique_ptr<AuthAPI> authAPI, std::unique_ptr<SKFAPI> skfAPI, std::unique_ptr<DiskAPI> diskAPI,
                std::unique_ptr<TestAPI> testAPI, std::unique_ptr<ReaderAPI> readerAPI,
                std::unique_ptr<QELMAPI> qelmAPI, std::unique_ptr<TaxAPI> taxAPI,
                std::unique_ptr<PrinterAPI> printerAPI, std::unique_ptr<KVRNAPI> kvrnAPI,
                std::unique_ptr<SPIAPI> spiAPI);
    ~COSInstance();
    COSInstance(const COSInstance &) = delete;

    // Ends the worker threads of the API objects (they write an abort and let
    // go of the device); the instance stays usable and may start them again.
    void stopWorkers();
    COSInstance &operator=(const COSInstance &) = delete;

    std::unique_ptr<BaseAPIEx> m_baseAPI;
    std::unique_ptr<EWalletAPI> m_ewalletAPI;
    std::unique_ptr<FPAPI> m_fpAPI;
    std::unique_ptr<AuthAPI> m_authAPI;
    std::unique_ptr<DevAPI> m_devAPI;
    std::unique_ptr<SKFAPI> m_skfAPI;
    std::unique_ptr<DiskAPI> m_diskAPI;
    std::unique_ptr<TestAPI> m_testAPI;
    std::unique_ptr<ReaderAPI> m_readerAPI;
    std::unique_ptr<QELMAPI> m_qelmAPI;
    std::unique_ptr<TaxAPI> m_taxAPI;
    std::unique_ptr<PrinterAPI> m_printerAPI;
    std::unique_ptr<KVRNAPI> m_kvrnAPI;
    std::unique_ptr<SPIAPI> m_spiAPI;
};
