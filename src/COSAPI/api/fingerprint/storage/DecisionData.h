// The algorithm kit's decision data on the host: one 64-byte block per
// sensor, stored plain in "dec_data.bin" under the algorithm folder (a
// setting). The host never interprets the block. The match-on-host module
// classes read it when a kit session starts and write it back after a
// completed enrolment.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace cosapi {
namespace storage {

constexpr size_t kDecisionDataLength = 64;
constexpr char kDecisionDataFile[] = "dec_data.bin";

// The decision folder of a sensor: "%s/%s/" of the algorithm folder and the
// sensor name (so "/etc/bvfingeralg/" and "ET520" give "/etc/bvfingeralg//ET520/").
std::string decisionDataDir(const std::string &sensorName);
// The folder of the serial module with fixed geometry: "%s/bvfingeralg/%s/" of
// the algorithm folder and "./ET520/".
std::string decisionDataDirFixedSerial();

// A new 64-byte block in *data (the caller frees it with freeDecisionData):
// the file's content, or 64 zero bytes when the file cannot be opened. A file
// of another size: COSAPI_IN_DATA_INVALID; a path over 2047 characters:
// COSAPI_ARGUMENTBAD; other read failures as LocalStorage::readFile answers.
uint32_t readDecisionData(const std::string &folder, unsigned char **data, size_t *length);
// Creates the folder (a failure is returned) and stores the block (private, atomic).
uint32_t writeDecisionData(const std::string &folder, const unsigned char *data, size_t length);
// Frees a block and nulls the pointer; a null argument: COSAPI_ARGUMENTBAD.
uint32_t freeDecisionData(unsigned char **data);

}  // namespace storage
}  // namespace cosapi
