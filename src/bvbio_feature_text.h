// Texts the driver makes of the framework's feature entries: its own bounded
// log line of an entry, and whether the framework can print an index name.
//
// Index names come from users (enrolment and rename over D-Bus) and so are
// outside input of any length. The framework's own listing print formats an
// entry's index as "I:%04d(%s)," into a 1024-byte buffer and aborts the
// process when that does not fit: the driver never hands it a name, and never
// lets a name it could not print into the database.
#pragma once

#include <stddef.h>

#include <string>

namespace bvbio {

// The buffer the framework prints an entry's index and name into.
constexpr size_t kFrameworkPrintBuffer = 1024;
// The most bytes of a name (or a driver name) a log line shows.
constexpr size_t kLoggedNameBytes = 64;

// True when the framework's print of `index` with `name` fits its buffer;
// false for a null name.
bool indexNamePrintable(int index, const char *name);

// Where `text` (of `length` bytes) is cut to keep at most `limit` bytes without
// splitting a UTF-8 character: `length` when it fits; text that is no UTF-8 is
// cut at the limit.
size_t utf8CutPoint(const char *text, size_t length, size_t limit);

// `text` cut to at most `limit` bytes without splitting a UTF-8 character
// (text that is no UTF-8 is cut at the limit), marked "...(cut, N bytes)" with
// its whole length when cut; "(null)" for null.
std::string boundedText(const char *text, size_t limit);

// One log line of a feature entry: "uid=%d, biotype=%d, driver=%s, index=%d,
// name=%s, samples=%zu", the two texts bounded by boundedText.
std::string featureLine(int uid, int biotype, const char *driver, int index, const char *name, size_t samples);

}  // namespace bvbio
