/*
 * Turns known-answer files into VectorRecord values and converts between hex text and bytes.
 * readVectorFile collects field lines into one current record, which it stores when a blank or
 * header line ends it. Headers and the section live on the current record and are never cleared,
 * so each header stays in force for later records until it is overwritten. Names are upper-cased
 * both when read and when looked up, so lookups ignore case.
 */
#include "VectorFile.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <stdexcept>

namespace bvtest {
namespace {

std::string trim(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string upper(std::string s) {
    for (auto &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Whitespace anywhere is dropped before the pairing, so "0a 1B" gives two bytes. An odd digit
// count throws. stoul reads as many hex digits as it can, so only a pair with no leading hex digit
// throws.
Bytes fromHex(const std::string &hex) {
    std::string digits;
    for (char c : hex)
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() % 2 != 0) throw std::runtime_error("odd hex length: " + hex);
    Bytes out(digits.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    return out;
}

// Writes the high nibble first, in lower case: 0xA5 becomes "a5".
std::string toHex(const unsigned char *data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0F];
    }
    return out;
}

// A field and a header share one namespace: either kind makes the name present.
bool VectorRecord::has(const std::string &name) const {
    return fields.count(upper(name)) != 0 || headers.count(upper(name)) != 0;
}

std::string VectorRecord::text(const std::string &name) const {
    auto f = fields.find(upper(name));
    if (f != fields.end()) return f->second;
    auto h = headers.find(upper(name));
    return h != headers.end() ? h->second : std::string();
}

// std::stol throws when the name is absent, because text then returns an empty string.
long VectorRecord::number(const std::string &name) const { return std::stol(text(name)); }

std::vector<VectorRecord> readVectorFile(const std::string &path, const std::vector<std::string> &sticky) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::set<std::string> carried;
    for (const auto &s : sticky) carried.insert(upper(s));

    // When the path has no '/', npos + 1 wraps to 0, so the whole path becomes the base name.
    const std::string base = path.substr(path.find_last_of('/') + 1);
    std::vector<VectorRecord> records;
    VectorRecord current;
    current.file = base;
    std::map<std::string, std::string> kept;
    // Only a record with at least one field is stored. Sticky values fill just the fields the
    // record did not set itself. Clearing line lets the next field line set it again.
    auto flush = [&] {
        if (!current.fields.empty()) {
            for (const auto &k : kept)
                if (!current.fields.count(k.first)) current.fields[k.first] = k.second;
            records.push_back(current);
        }
        current.fields.clear();
        current.line = 0;
    };

    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        std::string line = trim(raw);
        // Comment lines neither end a record nor start one.
        if (!line.empty() && line[0] == '#') continue;
        if (line.empty()) {
            flush();
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            flush();
            const std::string inner = line.substr(1, line.size() - 2);
            if (inner.find('=') == std::string::npos) {
                current.section = upper(trim(inner));
                continue;
            }
            size_t start = 0;
            // The loop runs once for each comma-separated part, including the last. For "a=1,b=2"
            // the starts are 0, then 4, then 8, which ends the loop. Parts without '=' are
            // ignored.
            while (start <= inner.size()) {
                size_t comma = inner.find(',', start);
                if (comma == std::string::npos) comma = inner.size();
                const std::string part = inner.substr(start, comma - start);
                const size_t eq = part.find('=');
                if (eq != std::string::npos) current.headers[upper(trim(part.substr(0, eq)))] = trim(part.substr(eq + 1));
                start = comma + 1;
            }
            continue;
        }
        // The first field line of a record gives the line number that where() reports.
        if (current.fields.empty()) current.line = lineNo;
        const size_t eq = line.find('=');
        const std::string name = upper(trim(eq == std::string::npos ? line : line.substr(0, eq)));
        const std::string value = eq == std::string::npos ? std::string() : trim(line.substr(eq + 1));
        current.fields[name] = value;
        // The record already holds its own value. Remembering it here only affects later records
        // that lack the field.
        if (carried.count(name)) kept[name] = value;
    }
    flush();
    return records;
}

std::string vectorPath(const std::string &relative) { return std::string(BV_VECTORS_DIR) + "/" + relative; }

}  // namespace bvtest
