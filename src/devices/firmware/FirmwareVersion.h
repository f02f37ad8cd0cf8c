// Module version texts and the decisions taken on them before a firmware
// update.
//
// A version text is one leading character (not looked at), then four
// components, each ended by its own delimiter: major ".", minor ".", build "_"
// and suffix "|"; whatever follows the "|" is ignored, e.g. "V3.0.69_01|".
// A component is the text up to the first occurrence of its delimiter: 1 to 15
// characters read as an unsigned decimal number (leading blanks and a sign
// accepted, trailing characters ignored) of which the low 8 bits count.
#pragma once

// True with the four components when `text` follows the grammar. False when
// an argument is null or a component is missing, empty, longer than 15
// characters or not a number; outputs already written stay written.
bool parse_ver_string(const char *text, unsigned char *major, unsigned char *minor, unsigned char *build,
                      unsigned char *suffix);

// True when a module at `moduleVersion` must go to its loader and receive the
// image labelled `tableVersion`: same major and minor with another build (in
// either direction), or a 6.7 module facing a 6.3 image. False when either
// text is null or does not parse. The suffix takes part in no comparison.
bool check_need_update(const char *tableVersion, const char *moduleVersion);

// True when the raw boot loader must receive the image: major, minor or build
// differ. False when either text is null or does not parse.
bool check_need_download(const char *tableVersion, const char *moduleVersion);

// The to-loader protocol (1, 2 or 3) a module at `moduleVersion` speaks: 2 for
// 3.0.x and 3.1.x with a build above 67, 1 for other 3.x, 3 for 9.x, 1 for
// every other major. False with `version` untouched when the text does not
// parse.
bool get_to_loader_version(const char *moduleVersion, unsigned char &version);
