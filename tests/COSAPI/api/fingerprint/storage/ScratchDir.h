// A scratch folder for the host-store tests, removed with everything in it
// when the test ends, and small file helpers.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace bvtest {

// Owns one folder made by mkdtemp under /tmp; copying is forbidden, so only one object ever
// removes it.
class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp rewrites the XXXXXX of this writable array in place; the result points into it,
        // so it is copied into m_path before the array goes out of scope.
        char pattern[] = "/tmp/bvstore.XXXXXX";
        const char *dir = ::mkdtemp(pattern);
        if (!dir) throw std::runtime_error("mkdtemp failed");
        m_path = std::string(dir) + "/";
    }
    ~ScratchDir() {
        // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    // The folder, with its trailing slash.
    const std::string &path() const { return m_path; }
    // A plain join, which works because m_path ends with a slash.
    std::string at(const std::string &name) const { return m_path + name; }

private:
    std::string m_path;
};

// A file that cannot be opened gives an empty vector, because the stream fails at once.
inline std::vector<unsigned char> readBytes(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string &file, const std::vector<unsigned char> &bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.good()) throw std::runtime_error("cannot write " + file);
}

// Byte i is seed + 7i modulo 256: pattern(3) is {1, 8, 15}, and pattern(3, 9) is {9, 16, 23}.
inline std::vector<unsigned char> pattern(size_t length, unsigned char seed = 1) {
    std::vector<unsigned char> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 7);
    return bytes;
}

// lstat reports a link's own mode and not its target's. 0xFFFFFFFF stands for a path that cannot
// be examined, a value no masked mode can equal.
inline unsigned int modeOf(const std::string &path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return 0xFFFFFFFFu;
    return st.st_mode & 07777;
}

// Names of the entries of a folder, sorted.
inline std::vector<std::string> entries(const std::string &folder) {
    std::vector<std::string> names;
    // With the error_code, a missing folder gives an empty list, and sorting makes comparisons
    // independent of the directory's order.
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace bvtest
