// Fingerprint interface of the USB match-on-host modules (the G3 editions).
//
// The module only captures: 0x20 starts a capture, 0x21 hands back a raw grey
// image. Everything else happens on the host: the image is brought to the
// geometry the algorithm kit expects (centred crop, transposition, area
// resampling), an enrolment feeds the kit image by image and stores the
// finished template as the finger index's file (LocalStorage_MOH), and a
// verification runs the kit against each candidate's stored template in turn.
// The kit's 64-byte decision block lives in "dec_data.bin" of the sensor's
// decision folder; it is loaded when a kit session opens and saved after a
// completed enrolment.
//
// The kit is a library loaded at run time (AlgoKit, the algoKitPath storage
// setting); without it the operations that open a kit session answer
// COSAPI_NOT_SUPPORTED. The kit keeps one global session that is not
// re-entrant: one object of this class at a time may use it, and the caller
// serialises the object's operations.
//
// Calling order: enrollFP, then getEnrollFPState until a final code; verifyFP,
// then getVerifyFPState until a final code. Every final code of a poll (success
// included) aborts the module's capture and closes the kit session.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "COSAPI/api/fingerprint/FPAPI.h"
#include "COSAPI/api/fingerprint/moh/AlgoKit.h"
#include "COSAPI/api/fingerprint/storage/LocalStorage_BMP.h"
#include "COSAPI/api/fingerprint/storage/LocalStorage_MOH.h"
#include "COSAPI/transport/ModuleExchange.h"
#include "COSAPI/transport/RecvParser.h"

class BaseAPIEx_WBFKey;
class CmdSet_SModule;

class FPAPI_WBFMOHG3FPModule : public FPAPI {
public:
    // Time-outs of the module's commands, in milliseconds.
    static constexpr uint64_t kCaptureTimeout = 4000;
    static constexpr uint64_t kCalibrateTimeout = 5000;
    static constexpr uint64_t kAbortTimeout = 1000;
    static constexpr uint64_t kImageTimeout = 60000;
    // Bytes of the sensor-parameter command.
    static constexpr size_t kSensorConfigLength = 16;

    // The transport is kept, not owned; null makes the operations that talk to
    // the module answer COSAPI_BASEAPI_INVALID. Sizes read width x height.
    FPAPI_WBFMOHG3FPModule(BaseAPIEx_WBFKey *transport, const char *sensorName, uint32_t sensorType,
                           uint64_t enrollImageCount, uint64_t rawWidth, uint64_t rawHeight, uint64_t cropWidth,
                           uint64_t cropHeight, uint64_t targetWidth, uint64_t targetHeight, uint8_t transpose,
                           uint8_t resample, uint8_t crop);
    ~FPAPI_WBFMOHG3FPModule() override;

    using FPAPI::abortFP;
    using FPAPI::deleteFP;
    using FPAPI::enrollFP;
    using FPAPI::getEnrollFPState;
    using FPAPI::getFPList;
    using FPAPI::getVerifyFPState;
    using FPAPI::verifyFP;

    // Starts the enrolment of the message's index record: a fresh kit session
    // with an enrol context, then a capture.
    uint32_t enrollFP(void *handle, void *context, const _COSAPI_EnrollFPMessage *message) override;
    // Fetches one image and feeds it to the kit: COSAPI_DEV_FP_GOOD_FINGER while
    // the kit needs more; 0 once the template file is written (a given record
    // becomes an index record of the enrolled finger).
    uint32_t getEnrollFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *param,
                              _COSAPI_FPRecord *record) override;
    // Takes the candidates (kind 1: an index range; kind 2: a record list) and
    // starts a capture.
    uint32_t verifyFP(void *handle, void *context, const _COSAPI_VerifyFPMessage *message) override;
    // Fetches one image and matches it against every candidate: 0 with the
    // number of matches in count (the first `count` of them in results), or
    // COSAPI_DEV_FP_COMMON_ERROR when none matches. The image of a finger that
    // was on the sensor before the module reported waiting once is dropped
    // (COSAPI_DEV_WAITING).
    uint32_t getVerifyFPState(void *handle, void *context, const _COSAPI_GetFPStatusParam *param,
                              _COSAPI_VerifyFPResult *results, size_t *count) override;
    // Closes the kit session (decision data not saved) and aborts the capture.
    uint32_t abortFP(void *handle, void *context) override;
    uint32_t calibrateFP(void *handle, void *context) override;
    // The stored fingers (LocalStorage_MOH::getRecordList).
    uint32_t getFPList(void *handle, void *context, _COSAPI_FPRecord *records, size_t *count) override;
    // Removes the listed fingers' files in order (the first failure ends the
    // call), or every stored finger for a null list.
    uint32_t deleteFP(void *handle, void *context, const _COSAPI_FPRecord *records, size_t count) override;
    // Mode 1 right after an enrolment image: that raw image, handed out once.
    // Otherwise modes 0, 1, 2 (0x43 to 0x45) and 4 (0x22) read the module.
    uint32_t getSensorImage(void *handle, void *context, unsigned char mode, unsigned char *buffer,
                            size_t *length) override;
    // The low byte of each of the three values (0x47, then 13 zero bytes).
    uint32_t setFPSensorParam(void *handle, void *context, const _COSAPI_FPSensorParam *param) override;
    // The first three bytes of the module's answer (0x46).
    uint32_t getFPSensorParam(void *handle, void *context, _COSAPI_FPSensorParam *param) override;

    // A kit result as a COSAPI code.
    static uint32_t egis_ret_convert(int result);

    // Frees what free_* and the record helpers allocated with malloc; null is fine.
    static void free_data(void *data);

    // The sensor's decision folder, and its block read into / written from the session.
    virtual std::string get_decision_data_file_dir() const;
    uint32_t read_decision_data();
    uint32_t write_decision_data() const;

    // Opens the kit session when it is not open (decision data loaded, weight
    // table registered), then an enrol context when asked and none exists.
    uint32_t init_algorithm(uint8_t withEnrolContext);
    // Ends any enrol context and the session, saving the decision data when
    // asked (a failed save is ignored). Always 0.
    uint32_t uninit_algorithm(uint8_t saveDecisionData);

    // The kit's records, each created with copies of its inputs and released
    // with everything it owns by its free_* (null does nothing).
    static uint32_t init_verify_init_data(const unsigned char *templateBytes, size_t length, _verify_init_ **out);
    static void free_verify_init_data(_verify_init_ *info);
    static uint32_t init_extract_info(const unsigned char *image, size_t width, size_t height, _extract_info **out);
    static void free_extract_info(_extract_info *info);
    static uint32_t init_verify_info(const unsigned char *probe, size_t length, int extractResult,
                                     _verify_info_ **out);
    static void free_verify_info(_verify_info_ *info);

    // The template folder, and the image-dump folder of a name (the root
    // followed by "/TMP/" for null), as NUL-terminated paths. Null out: COSAPI_ARGUMENTBAD; capacity too small:
    // COSAPI_BUFFER_TOO_SMALL.
    static uint32_t getStoragePath(char *out, size_t capacity);
    static uint32_t getBMPSoragePath(const char *name, char *out, size_t capacity);

    // Brings a raw image in place to the target geometry. The buffer holds at
    // least workBufferSize(raw width x raw height) bytes; purpose is not read.
    uint32_t preProcessImage(uint8_t purpose, unsigned char *image);
    // Bytes the working image of an answer of `answerLength` bytes takes.
    size_t workBufferSize(size_t answerLength) const;

    // Frees the candidates.
    void freeVerifyRecords();

    // State, for the device's owner and tests.
    bool kitReady() const { return m_kitReady; }
    bool enrolContextOpen() const { return m_enrollContext != nullptr; }
    size_t candidateCount() const { return m_candidates.size(); }
    uint64_t enrollIndex() const { return m_enrollIndex; }
    const LocalStorage_MOH *templateStore() const { return m_storage.get(); }

protected:
    // A twin on another transport: its seam, and whether the enrolment poll
    // keeps its raw image for the next mode-1 image (the USB modules do); the
    // sensor values as above.
    FPAPI_WBFMOHG3FPModule(ModuleExchange *link, bool keepsEnrollImage, const char *sensorName, uint32_t sensorType,
                           uint64_t enrollImageCount, uint64_t rawWidth, uint64_t rawHeight, uint64_t cropWidth,
                           uint64_t cropHeight, uint64_t targetWidth, uint64_t targetHeight, uint8_t transpose,
                           uint8_t resample, uint8_t crop);

private:
    uint32_t ready() const;
    // One command with a copy of the caller's context whose time-out is set;
    // the status mapped. A non-null reply keeps the answer data.
    uint32_t exchange(void *handle, void *context, uint64_t timeout, unsigned char command,
                      const unsigned char *data, size_t length, CmdSet_SModule *reply);
    // One command with the caller's context as it is.
    uint32_t exchangeAsIs(void *handle, void *context, unsigned char command, const unsigned char *data,
                          size_t length, CmdSet_SModule *reply);
    // Fetches one image (0x21) into a working buffer; a shorter answer than the
    // raw image: COSAPI_RECEIVE_DATA_INVALID.
    uint32_t fetchImage(void *handle, void *context, std::vector<unsigned char> &work,
                        std::vector<unsigned char> *raw);
    uint32_t enrollStep(void *handle, void *context, _COSAPI_FPRecord *record);
    uint32_t verifyStep(void *handle, void *context, _COSAPI_VerifyFPResult *results, size_t *count);
    // Matches the working image against one candidate; *matched says whether it did.
    uint32_t matchCandidate(const _COSAPI_FPRecord &candidate, const std::vector<unsigned char> &image,
                            size_t resultIndex, _COSAPI_VerifyFPResult *results, size_t capacity, bool *matched);
    uint32_t takeCandidates(const _COSAPI_VerifyFPMessage *message);
    uint32_t endEnrollPoll(void *handle, void *context, uint32_t rc);
    uint32_t endVerifyPoll(void *handle, void *context, uint32_t rc);
    uint32_t sendImageAnswer(const CmdSet_SModule &reply, unsigned char *buffer, size_t *length) const;

    ModuleExchange *m_baseAPI;
    std::unique_ptr<RecvParser_SModule> m_recvParser;
    bool m_kitReady = false;
    void *m_enrollContext = nullptr;
    unsigned char *m_decisionData = nullptr;  // the 64-byte block while the session lives
    size_t m_decisionLength = 0;
    std::string m_sensorName;
    uint32_t m_sensorType;
    size_t m_enrollImageCount;
    size_t m_rawWidth, m_rawHeight;
    size_t m_cropWidth, m_cropHeight;
    size_t m_targetWidth, m_targetHeight;
    uint8_t m_transpose, m_resample, m_crop;
    bool m_keepsEnrollImage;
    uint8_t m_imageKept = 0;
    std::vector<unsigned char> m_lastEnrollImage;
    uint64_t m_enrollIndex = 0;
    std::vector<_COSAPI_FPRecord> m_candidates;
    uint8_t m_fingerCleared = 0;
    std::unique_ptr<LocalStorage_MOH> m_storage;
    std::unique_ptr<LocalStorage_BMP> m_enrollDumps;
    std::unique_ptr<LocalStorage_BMP> m_verifyDumps;
    // Loaded on the first session and kept while the object lives.
    std::unique_ptr<cosapi::algokit::AlgoKit> m_kit;
};
