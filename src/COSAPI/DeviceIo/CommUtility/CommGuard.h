// The one exception boundary of the library's flat interface.
//
// Only the entry points that C code calls (COSAPI_*, CommUtil_*, DeviceIo_*,
// the driver's ops_* and framework callbacks) and the entry functions of
// threads catch; everything inside lets an exception travel up to them. Each
// layer runs its entries through guardEntry with its own two codes:
// std::bad_alloc and std::length_error (no container can hold the size)
// become its host-memory code, anything else its "unknown" code.
#pragma once

#include <stdint.h>

#include <new>
#include <stdexcept>

namespace commutil {

template <class Body>
uint32_t guardEntry(uint32_t hostMemory, uint32_t unknown, Body &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return hostMemory;
    } catch (const std::length_error &) {
        return hostMemory;
    } catch (...) {
        return unknown;
    }
}

}  // namespace commutil
