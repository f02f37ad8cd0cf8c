/*
 * Parses module version texts into four byte-sized components and compares a module's version with
 * a table image's version to decide on an update, a raw download, and the to-loader protocol.
 * parse_ver_string moves one cursor through the text, and readComponent consumes one
 * delimiter-ended component per call. The three decisions parse both texts through the local parse
 * wrapper into Version values and compare only their fields.
 */
#include "devices/firmware/FirmwareVersion.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Sizes the local copy in readComponent, which needs one more byte for the terminator.
constexpr size_t kMaxComponentLength = 15;

// Reads the component starting at *cursor and ended by `delimiter`; moves the
// cursor past the delimiter.
bool readComponent(const char **cursor, char delimiter, unsigned char *value) {
    const char *start = *cursor;
    // strchr finds the first delimiter anywhere ahead. For "V3.0.69_01|" the four calls see "3",
    // "0", "69" and "01" in turn, which gives 3, 0, 69 and 1.
    const char *end = strchr(start, delimiter);
    if (!end) return false;
    const size_t length = static_cast<size_t>(end - start);
    // An empty or over-long component is refused before anything is copied, so the copy below
    // always fits.
    if (length == 0 || length > kMaxComponentLength) return false;
    char text[kMaxComponentLength + 1];
    memcpy(text, start, length);
    text[length] = '\0';
    char *stop = nullptr;
    // strtoul stops at the first non-digit, so a component "12a" reads as 12. Only text with no
    // digit at all is refused by the check below.
    const unsigned long number = strtoul(text, &stop, 10);
    if (stop == text) return false;  // no digits
    *value = static_cast<unsigned char>(number & 0xFFu);
    *cursor = end + 1;
    return true;
}

struct Version {
    unsigned char major = 0, minor = 0, build = 0, suffix = 0;
};

bool parse(const char *text, Version &v) { return parse_ver_string(text, &v.major, &v.minor, &v.build, &v.suffix); }

}  // namespace

bool parse_ver_string(const char *text, unsigned char *major, unsigned char *minor, unsigned char *build,
                      unsigned char *suffix) {
    if (!text || !major || !minor || !build || !suffix) return false;
    if (text[0] == '\0') return false;  // not even the leading character
    // The first character is skipped whatever it is. The check above keeps the cursor inside the
    // string.
    const char *cursor = text + 1;
    return readComponent(&cursor, '.', major) && readComponent(&cursor, '.', minor) &&
           readComponent(&cursor, '_', build) && readComponent(&cursor, '|', suffix);
}

bool check_need_update(const char *tableVersion, const char *moduleVersion) {
    if (!tableVersion || !moduleVersion) return false;
    Version table, module;
    if (!parse(tableVersion, table) || !parse(moduleVersion, module)) return false;
    // This pairing is accepted whatever the builds are. It is tested before the general rule,
    // which would refuse it for having different minors.
    if (module.major == 6 && module.minor == 7 && table.major == 6 && table.minor == 3) return true;
    return table.major == module.major && table.minor == module.minor && table.build != module.build;
}

bool check_need_download(const char *tableVersion, const char *moduleVersion) {
    if (!tableVersion || !moduleVersion) return false;
    Version table, module;
    if (!parse(tableVersion, table) || !parse(moduleVersion, module)) return false;
    return table.major != module.major || table.minor != module.minor || table.build != module.build;
}

bool get_to_loader_version(const char *moduleVersion, unsigned char &version) {
    Version module;
    if (!parse(moduleVersion, module)) return false;
    if (module.major == 3) {
        // For "V3.1.68_00|" the build 68 is above 67, so the result is 2. For "V3.2.70_00|" the
        // minor 2 is above 1, so the result is 1.
        version = (module.minor <= 1 && module.build > 67) ? 2 : 1;
    } else if (module.major == 9) {
        version = 3;
    } else {
        version = 1;
    }
    return true;
}
