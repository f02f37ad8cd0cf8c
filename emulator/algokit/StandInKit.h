// A stand-in for the sensor vendor's fingerprint algorithm kit, for tests
// only: built as a shared library of its own that tests load by path; it is
// never linked into, or installed with, the driver.
//
// It speaks the kit's interface (the functions below, the weight table
// WGT_IMAGE_MATCH_PREDICT and the three records) with a behaviour that is
// simple and deterministic:
//  - A finger image carries its finger's label L (0 to 15) in its brightness:
//    the kit reads L as the image's mean pixel value divided by 16. Images
//    whose pixels all lie in [16L, 16L + 15] keep their label through crop,
//    transposition and area resampling; the pattern inside the band tells
//    presses apart.
//  - enroll_ex answers 1 until the configured number of images (option 1215)
//    has been taken, then 2; an image equal to the previous one answers 3 and
//    is not counted.
//  - A template is "SKT1", an update counter, the labels of its images and a
//    SHA-256 chained over its images. verify answers 0 when the probe's label
//    is in a loaded template, else 104; every third match of a session
//    re-packs the template (its update counter plus one) and sets the updated flag.
//  - algorithm_uninitialization changes the 64-byte decision block (a counter
//    in its first four bytes, a digest of the old block after it).
//  - A test can make the next call of one function answer a result of its
//    choice: standin_force_result (looked up with dlsym, see below), and read
//    the size of the last image enroll_ex was given: standin_last_enroll_size.
//  - One session at a time: a second algorithm_initialization_by_sensor, a
//    second enrol context or a second verification fails with -1022 and a
//    line on standard error.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

typedef struct _extract_info {
    unsigned char *image;
    unsigned char *output;
    void *reserved;
    int width;
    int height;
    int areaWidth;
    int areaHeight;
    int outputCapacity;
    int outputLength;
} _extract_info;

typedef struct _verify_init_ {
    unsigned char **templates;
    int *lengths;
    int count;
} _verify_init_;

typedef struct _verify_info_ {
    unsigned char *probe;
    unsigned char *updatedTemplate;
    int probeLength;
    int updatedLength;
    int words[10];  // [2] is the updated flag
} _verify_info_;

}  // extern "C"

static_assert(offsetof(_extract_info, width) == 24 && offsetof(_extract_info, outputLength) == 44 &&
                  sizeof(_extract_info) == 48,
              "extract record layout");
static_assert(offsetof(_verify_init_, count) == 16 && sizeof(_verify_init_) == 24, "verify-init record layout");
static_assert(offsetof(_verify_info_, probeLength) == 16 && offsetof(_verify_info_, words) == 24 &&
                  sizeof(_verify_info_) == 64,
              "verify record layout");

extern "C" {
// The next call of `function` answers `result` and does nothing else.
typedef void (*StandinForceResult)(const char *function, int result);
// The width and height the last call of enroll_ex was given.
typedef void (*StandinLastEnrollSize)(int *width, int *height);
}

namespace standin {

constexpr int kEnrollContinue = 1;
constexpr int kEnrollDone = 2;
constexpr int kEnrollRedundant = 3;
constexpr int kVerifyNoMatch = 104;
constexpr int kStateInvalid = -1022;
constexpr int kArgumentBad = -1028;
constexpr int kDataInvalid = -1008;

constexpr int kOptionEnrollImages = 1215;
constexpr int kOptionCountRedundant = 1229;
constexpr int kImageMatchTableId = 2101;
constexpr int kDecisionLength = 64;

constexpr size_t kFeatureLength = 4 + 1 + 32;  // "SKF1", label, image digest
constexpr unsigned kUpdateEvery = 3;

// The label of an image: mean pixel value / 16.
int imageLabel(const unsigned char *image, size_t size);

}  // namespace standin
