// Helpers of the EC and SM2 tests: hex, digests and a reader for the
// "Key = value" vector files (records split by blank lines, "[section]"
// headers, "#" comments).
#pragma once

#include <openssl/evp.h>

#include <cctype>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace ectest {

using Bytes = std::vector<unsigned char>;

// Hex text to bytes; an odd digit count reads as if a leading 0 were there.
inline Bytes hex(std::string text) {
    // Pairs are parsed two digits at a time with std::stoul in base 16, so "abc" gives {0x0a,
    // 0xbc} and an empty string gives no bytes. A pair whose first character is not a hex digit
    // makes stoul throw std::invalid_argument.
    if (text.size() % 2) text.insert(text.begin(), '0');
    Bytes out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Each byte becomes two lower-case digits, high nibble first, so {0x0a, 0xbc} gives "0abc". An
// empty vector gives an empty string.
inline std::string toHex(const Bytes &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

inline Bytes concat(const Bytes &a, const Bytes &b) {
    Bytes out(a);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Left-pads a big-endian value to width bytes (values are never longer).
inline Bytes pad(const Bytes &value, size_t width) {
    // A value of width bytes or longer comes back unchanged and is never cut. For example, {0x01,
    // 0x02} with width 4 becomes {0, 0, 1, 2}.
    if (value.size() >= width) return value;
    Bytes out(width - value.size(), 0);
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

inline Bytes digest(const char *name, const Bytes &msg) {
    // The buffer starts at the largest digest size and is cut to the length EVP_Digest reports,
    // for example 32 bytes for "SHA256".
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
    // An unknown algorithm name and a failed digest both throw. EVP_MD_free runs on every path and
    // does nothing when md is null.
    if (!md || EVP_Digest(msg.data(), msg.size(), out.data(), &len, md, nullptr) != 1) {
        EVP_MD_free(md);
        throw std::runtime_error(std::string("digest failed: ") + name);
    }
    EVP_MD_free(md);
    out.resize(len);
    return out;
}

// One vector record holds the section it sat under and its fields by key. A key repeated inside
// one record keeps its last value.
struct Record {
    std::string section;
    std::map<std::string, std::string> fields;
    // at() throws std::out_of_range for a missing key, so optional fields need has() first.
    // bytes() runs the value through hex.
    bool has(const std::string &key) const { return fields.count(key) != 0; }
    const std::string &at(const std::string &key) const { return fields.at(key); }
    Bytes bytes(const std::string &key) const { return hex(at(key)); }
};

inline std::string trim(const std::string &s) {
    // The indexes close in from both ends, so an all-space line gives an empty string. The
    // unsigned char cast keeps std::isspace defined for bytes above 0x7f.
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

inline std::vector<Record> readRecords(const std::string &path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<Record> records;
    Record current;
    std::string section;
    // A record is emitted only if it has fields, so runs of blank lines, comment-only blocks and
    // bare headers add nothing. The fresh record takes the current section.
    auto flush = [&]() {
        if (!current.fields.empty()) records.push_back(current);
        current = Record{};
        current.section = section;
    };
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty()) {
            flush();
            continue;
        }
        if (line[0] == '#') continue;
        if (line[0] == '[') {
            flush();
            // The name is the text between '[' and the first ']'. With no ']', find gives npos and
            // the rest of the line is taken.
            section = line.substr(1, line.find(']') - 1);
            current.section = section;
            continue;
        }
        const size_t eq = line.find('=');
        // Lines without '=' are skipped. Only the first '=' splits the line, so a value may itself
        // contain '='.
        if (eq == std::string::npos) continue;
        current.fields[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    // The last record is kept even when the file has no trailing blank line.
    flush();
    return records;
}

}  // namespace ectest
