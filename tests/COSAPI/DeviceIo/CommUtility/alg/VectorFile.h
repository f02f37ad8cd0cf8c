// Reader of the known-answer files in the NIST CAVP response format (and the
// files written to be read the same way): "[SECTION]" or "[Name = value, ...]"
// header lines, records of "NAME = hex" lines separated by blank lines, and
// '#' comments. A bare word on its own line (such as FAIL) becomes a field
// with an empty value.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace bvtest {

using Bytes = std::vector<unsigned char>;

Bytes fromHex(const std::string &hex);
std::string toHex(const unsigned char *data, size_t length);
inline std::string toHex(const Bytes &bytes) { return toHex(bytes.data(), bytes.size()); }

struct VectorRecord {
    std::string file;     // base name, for messages
    int line = 0;         // first line of the record
    std::string section;  // last bare header, e.g. "ENCRYPT"
    std::map<std::string, std::string> headers;  // "[Name = value]" headers in force
    std::map<std::string, std::string> fields;

    bool has(const std::string &name) const;
    // The field, else the header of that name; empty when neither.
    std::string text(const std::string &name) const;
    Bytes bytes(const std::string &name) const { return fromHex(text(name)); }
    long number(const std::string &name) const;
    std::string where() const { return file + ":" + std::to_string(line); }
};

// Reads every record of the file. Fields that a format carries over from one
// record to the next (listed in `sticky`) keep their last value.
std::vector<VectorRecord> readVectorFile(const std::string &path, const std::vector<std::string> &sticky = {});

// BV_VECTORS_DIR + "/" + relative.
std::string vectorPath(const std::string &relative);

}  // namespace bvtest
