// Status bytes and words from device replies through every receive parser:
// each must answer 0 or a defined COSAPI code, whatever the input.
#include <cstddef>
#include <cstdint>

#include "COSAPI/transport/RecvParser.h"

namespace {

void check(uint32_t code) {
    if (code != COSAPI_OK && (code < COSAPI_FIRST_ERROR || code > COSAPI_LAST_ERROR)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (size_t i = 0; i + 1 < size; i += 2) {
        const unsigned char a = data[i], b = data[i + 1];
        check(RecvParser_SModule::receiveData2COSRet(a));
        check(RecvParser_SKF::receiveData2COSRet(static_cast<uint16_t>((a << 8) | b)));
        check(RecvParser_SKF::fpState2COSRet(b));
        check(RecvParser_Quorin::receiveData2COSRet(a, b));
        check(RecvParser_QuorinEx::receiveData2COSRet(a, b));
        check(RecvParser_LockModule::receiveData2COSRet(a));
        check(RecvParser_Simplest::receiveData2COSRet(b));
    }
    return 0;
}
