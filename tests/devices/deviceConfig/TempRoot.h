// A scratch folder that stands in for "/" while a test runs: every fixed
// path of the driver resolves under it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bvbio_paths.h"

namespace bvtest {

class TempRoot {
public:
    TempRoot() {
        char pattern[] = "/tmp/bvroot.XXXXXX";
        const char *dir = ::mkdtemp(pattern);
        if (!dir) throw std::runtime_error("mkdtemp failed");
        m_root = dir;
        m_previous = bvbio::setPathRootForTesting(m_root);
    }
    ~TempRoot() {
        bvbio::setPathRootForTesting(m_previous);
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;

    const std::string &root() const { return m_root; }

    // Where a fixed path lands under the scratch root.
    std::string at(const char *fixedPath) const { return bvbio::path(fixedPath); }

    // Writes a file at a fixed path, creating its folders.
    void write(const char *fixedPath, const std::string &bytes) const {
        const std::filesystem::path p(at(fixedPath));
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << p;
    }

    void remove(const char *fixedPath) const {
        std::error_code ec;
        std::filesystem::remove(at(fixedPath), ec);
    }

private:
    std::string m_root;
    std::string m_previous;
};

inline std::string readWhole(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fixture files of the configuration tests, read from the source tree.
inline std::string fixture(const std::string &name) {
    const char *source = std::getenv("BV_SOURCE_DIR");
    const std::string file = std::string(source ? source : ".") + "/tests/devices/deviceConfig/fixtures/" + name;
    std::string text = readWhole(file);
    if (text.empty()) ADD_FAILURE() << "missing fixture " << file;
    return text;
}

}  // namespace bvtest
