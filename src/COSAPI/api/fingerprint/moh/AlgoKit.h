// The sensor vendor's fingerprint algorithm kit, as the match-on-host module
// classes use it: its records, its result values and one table of its
// functions, loaded at run time from the library that the storage settings
// name (algoKitPath). Nothing of the kit is linked into the device library.
//
// The kit keeps one global session that is not re-entrant: only one module
// object at a time may use it, from one thread at a time.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

extern "C" {

/* Feature extraction: the class fills every field but outputLength, which the kit sets. */
typedef struct _extract_info {
    unsigned char *image;   /* target-size image */
    unsigned char *output;  /* feature blob buffer */
    void *reserved;         /* null */
    int width;
    int height;
    int areaWidth;          /* the width again */
    int areaHeight;         /* the height again */
    int outputCapacity;
    int outputLength;       /* 0 in; the blob's length out */
} _extract_info;

/* The templates one verification compares against (the kit takes at most five). */
typedef struct _verify_init_ {
    unsigned char **templates;
    int *lengths;
    int count;
} _verify_init_;

/* One comparison of a probe blob. */
typedef struct _verify_info_ {
    unsigned char *probe;
    unsigned char *updatedTemplate;  /* buffer for a re-packed template */
    int probeLength;
    int updatedLength;               /* 0 in; set by the kit */
    int word0;                       /* 0 */
    int word1;                       /* -1 */
    int updated;                     /* 0 in; non-zero when the kit re-packed the template */
    int extractResult;               /* what extract_feature returned */
    int word4;                       /* -1 */
    int word5;                       /* 0 */
    int word6;                       /* 1 */
    int word7;                       /* 0 */
    int word8;                       /* 0 */
    int word9;                       /* -1 */
} _verify_info_;

}  // extern "C"

static_assert(sizeof(_extract_info) == 48, "kit record layout");
static_assert(sizeof(_verify_init_) == 24, "kit record layout");
static_assert(sizeof(_verify_info_) == 64, "kit record layout");

namespace cosapi {
namespace algokit {

// Kit results the module classes act on.
constexpr int G3_ENROLL_CONTINUE = 1;
constexpr int G3_ENROLL_DONE = 2;
constexpr int G3_ENROLL_REDUNDANT = 3;
constexpr int G3_ENROLL_REDUNDANT_COUNTED = 4;
constexpr int G3_VERIFY_NO_MATCH = 104;

// Sensor types.
constexpr int SENSOR_ET520 = 19;
constexpr int SENSOR_ET528 = 29;

// Enrolment options (set_enroll_context).
constexpr int kOptionEnrollImages = 1215;
constexpr int kOptionCountRedundant = 1229;
// Table id of the image-match predictor weights (g3api_load_table).
constexpr int kImageMatchTableId = 2101;

// Buffer sizes the classes hand the kit.
constexpr int kFeatureCapacity = 40960;
constexpr int kUpdatedTemplateCapacity = 286720;
constexpr int kDecisionDataLength = 64;

// The kit's functions and its weight table, as one table.
struct Functions {
    int (*algorithm_initialization_by_sensor)(unsigned char *decision, int length, int sensorType, int reserved);
    int (*algorithm_uninitialization)(unsigned char *decision, int length);
    int (*g3api_load_table)(int tableId, const void *table);
    void *(*enroll_init)(void);
    int (*set_enroll_context)(void *context, int option, int value);
    int (*enroll_ex)(unsigned char *image, int width, int height, void *context, int *progress, int reserved1,
                     int reserved2, int *out1, int *out2, int *out3, int *out4, int *out5);
    unsigned char *(*get_enroll_template)(void *context, int *length);
    int (*enroll_uninit)(void *context);
    int (*verify_init)(_verify_init_ *info);
    int (*extract_feature)(_extract_info *info);
    int (*verify)(_verify_info_ *info);
    int (*verify_uninit)(void);
    const void *WGT_IMAGE_MATCH_PREDICT;  // the weight table (a data symbol of the kit)
};

// A loaded kit. The library stays loaded while the object lives.
class AlgoKit {
public:
    // Loads the kit named by the algoKitPath setting. No kit (the path is not
    // absolute, the library is missing or cannot be loaded, a function or the
    // weight table is missing): null, with COSAPI_NOT_SUPPORTED in rc and one
    // log line saying why.
    static std::unique_ptr<AlgoKit> load(uint32_t *rc);
    static std::unique_ptr<AlgoKit> load(const std::string &path, uint32_t *rc);

    ~AlgoKit();
    AlgoKit(const AlgoKit &) = delete;
    AlgoKit &operator=(const AlgoKit &) = delete;

    const Functions &fn() const { return m_fn; }

private:
    AlgoKit(void *handle, const Functions &functions) : m_handle(handle), m_fn(functions) {}
    void *m_handle;
    Functions m_fn;
};

}  // namespace algokit
}  // namespace cosapi
