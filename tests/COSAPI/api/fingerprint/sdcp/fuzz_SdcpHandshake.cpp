// The handshake-answer parser and the descrambler over arbitrary module bytes.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "COSAPI/api/fingerprint/FPAPI_WBFMOCSecureFPModule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<unsigned char> bytes(data, data + size);
    FPAPI_WBFMOCSecureFPModule::HandshakeAnswer answer;
    if (FPAPI_WBFMOCSecureFPModule::parseHandshakeAnswer(bytes.data(), bytes.size(), answer) == 0) {
        // Every field must lie inside the answer.
        const unsigned char *end = bytes.data() + bytes.size();
        if (answer.mac + 32 > end || answer.modelCertificate + answer.modelCertificateLength > end) __builtin_trap();
    }
    if (!bytes.empty()) FPAPI_WBFMOCSecureFPModule::cert_protect_decrypt(bytes.data(), bytes.size());
    return 0;
}
