// Module version texts as a module may send them: the parser and the
// decisions on them must hold for any text.
#include <stdlib.h>

#include <cstdint>
#include <string>

#include "devices/firmware/FirmwareVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);  // cut at the first NUL by the calls
    unsigned char major = 0, minor = 0, build = 0, suffix = 0;
    const bool parsed = parse_ver_string(text.c_str(), &major, &minor, &build, &suffix);

    unsigned char protocol = 0;
    if (get_to_loader_version(text.c_str(), protocol) != parsed) abort();
    if (parsed && (protocol < 1 || protocol > 3)) abort();

    // A text that parses needs no update against itself, and is judged the same
    // whichever table label it meets first.
    if (parsed && (check_need_update(text.c_str(), text.c_str()) || check_need_download(text.c_str(), text.c_str())))
        abort();
    if (!parsed && (check_need_update("V3.0.72_01|", text.c_str()) || check_need_download(text.c_str(), "V3.0.72_01|")))
        abort();
    return 0;
}
