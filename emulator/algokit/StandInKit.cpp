#include "emulator/algokit/StandInKit.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <memory>
#include <mutex>
#include <vector>

// extern "C" keeps the names unmangled so they can be found by name with dlsym, and default
// visibility exports them even when the library is built with hidden visibility.
#define KIT_EXPORT extern "C" __attribute__((visibility("default")))

namespace standin {

namespace {

using Bytes = std::vector<unsigned char>;

// Packed templates start with kTemplateMagic and features with kFeatureMagic; Template::parse and
// verify refuse data that lacks them.
constexpr unsigned char kTemplateMagic[4] = {'S', 'K', 'T', '1'};
constexpr unsigned char kFeatureMagic[4] = {'S', 'K', 'F', '1'};
constexpr size_t kDigestLength = 32;
// verify_init accepts between 1 and kMaxTemplates templates per verification.
constexpr int kMaxTemplates = 5;

// Only used for the one-session refusals, so a test log shows why a second session, enrol context
// or verification was turned down.
void loud(const char *what) { std::fprintf(stderr, "algokit stand-in: %s\n", what); }

// Hashes a followed by b into out, which must hold kDigestLength bytes; b is skipped when bLength
// is zero, so callers pass nullptr for it then.
void sha256(const unsigned char *a, size_t aLength, const unsigned char *b, size_t bLength, unsigned char *out) {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    unsigned int length = 0;
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx, a, aLength) != 1 || (bLength && EVP_DigestUpdate(ctx, b, bLength) != 1) ||
        EVP_DigestFinal_ex(ctx, out, &length) != 1) {
        // The zero fill keeps out defined when any step fails, including a failed context
        // allocation.
        std::memset(out, 0, kDigestLength);
    }
    // Reached on every path; EVP_MD_CTX_free accepts nullptr.
    EVP_MD_CTX_free(ctx);
}

// A template: magic, update counter (little-endian), label count, labels, digest.
struct Template {
    // Raised by verify each time it re-packs this template for the caller.
    uint32_t updates = 0;
    // One byte per distinct image label, in first-seen order; pack stores their count in a single
    // byte.
    Bytes labels;
    // Each counted enroll_ex image replaces this with SHA-256 of the current digest followed by
    // the image.
    unsigned char digest[kDigestLength] = {};

    // Layout: 4 magic bytes, updates little-endian in bytes 4 to 7, the label count at byte 8, the
    // labels, then the 32-byte digest; two labels give 9 + 2 + 32 = 43 bytes, exactly the length
    // parse demands.
    Bytes pack() const {
        Bytes out(kTemplateMagic, kTemplateMagic + 4);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(updates >> (8 * i)));
        out.push_back(static_cast<unsigned char>(labels.size()));
        out.insert(out.end(), labels.begin(), labels.end());
        out.insert(out.end(), digest, digest + kDigestLength);
        return out;
    }
    // Accepts only the exact length pack would produce for the stored label count; with count 3
    // the length must be 9 + 3 + 32 = 44. out is written only after both checks pass.
    static bool parse(const unsigned char *bytes, int length, Template &out) {
        // The minimum of 9 guarantees byte 8, the label count, can be read.
        if (bytes == nullptr || length < 9 || std::memcmp(bytes, kTemplateMagic, 4) != 0) return false;
        const size_t count = bytes[8];
        if (static_cast<size_t>(length) != 9 + count + kDigestLength) return false;
        out.updates = static_cast<uint32_t>(bytes[4]) | static_cast<uint32_t>(bytes[5]) << 8 |
                      static_cast<uint32_t>(bytes[6]) << 16 | static_cast<uint32_t>(bytes[7]) << 24;
        out.labels.assign(bytes + 9, bytes + 9 + count);
        std::memcpy(out.digest, bytes + 9 + count, kDigestLength);
        return true;
    }
};

struct EnrolContext {
    // Images to take, set through kOptionEnrollImages to 1..100; enroll_ex answers -1030 while it
    // is still 0.
    int wanted = 0;
    int countRedundant = 0;
    // Counted images so far; a repeat of the previous image is not counted.
    int taken = 0;
    // Copy of the last counted image, compared with the next one to spot a repeat.
    Bytes previous;
    Template built;
    Bytes packed;  // valid once the enrolment is done, until enroll_uninit
};

// The kit's global state: one session, at most one enrol context and one verification.
struct State {
    std::mutex lock;
    bool session = false;
    // Set by g3api_load_table; enroll_init and verify_init need it, and each new session clears
    // it.
    bool tableLoaded = false;
    int sensorType = 0;
    // Matches across the session; every kUpdateEvery-th one re-packs the matched template. Only
    // algorithm_initialization_by_sensor resets it.
    unsigned matches = 0;
    // Owns the one enrol context; its raw address is the handle callers pass back, and every enrol
    // call compares against it.
    std::unique_ptr<EnrolContext> enrol;
    bool verifying = false;
    // Parsed templates of the current verification; emptied by verify_uninit and
    // algorithm_uninitialization.
    std::vector<Template> templates;
    std::map<std::string, int> forced;  // function name -> result of its next call
    int lastEnrollWidth = 0;             // the size of the last image enroll_ex was given
    int lastEnrollHeight = 0;
};

// A function-local static, built on first use with thread-safe initialisation and shared by every
// entry point.
State &state() {
    static State s;
    return s;
}

// True (with the result) when a test asked the next call of `function` to fail.
bool forcedResult(State &s, const char *function, int *result) {
    auto it = s.forced.find(function);
    if (it == s.forced.end()) return false;
    *result = it->second;
    // Erased after one use, so a forced result affects only the next call of that function;
    // callers already hold s.lock.
    s.forced.erase(it);
    return true;
}

}  // namespace

// Returns the mean pixel value divided by 16, truncated: an image whose pixels are all 40 has mean
// 40 and label 2. A null or empty image gives -1.
int imageLabel(const unsigned char *image, size_t size) {
    if (image == nullptr || size == 0) return -1;
    uint64_t sum = 0;
    // The sum is 64-bit so large images do not overflow it.
    for (size_t i = 0; i < size; ++i) sum += image[i];
    // Dividing the sum by size and then by 16 equals the floor of mean / 16, so 8-bit pixels
    // always give a label from 0 to 15.
    return static_cast<int>(sum / size / 16);
}

}  // namespace standin

using namespace standin;

// The image-match predictor weights: opaque to the caller, checked by address.
KIT_EXPORT const unsigned char WGT_IMAGE_MATCH_PREDICT[256] = {
    0x57, 0x47, 0x54, 0x31, 0x01, 0x02, 0x03, 0x05, 0x08, 0x0D, 0x15, 0x22, 0x37, 0x59, 0x90, 0xE9,
};

// Opens the one session. Order of checks: forced result, then decision block and length, then
// sensor type (only 19 or 29, else -1029), then the single-session rule. A fresh session drops the
// loaded table and the match counter, so update counting restarts.
KIT_EXPORT int algorithm_initialization_by_sensor(unsigned char *decision, int length, int sensorType, int) {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    int forced = 0;
    if (forcedResult(s, "algorithm_initialization_by_sensor", &forced)) return forced;
    if (decision == nullptr || length != kDecisionLength) return kArgumentBad;
    if (sensorType != 19 && sensorType != 29) return -1029;
    if (s.session) {
        loud("a second session was refused: the kit keeps one session at a time");
        return kStateInvalid;
    }
    s.session = true;
    s.tableLoaded = false;
    s.sensorType = sensorType;
    s.matches = 0;
    return 0;
}

// Closes the session and rewrites the 64-byte decision block in place: the block's first four
// bytes become the old little-endian counter plus one and bytes 4 to 35 the digest of the old
// block, while bytes 36 to 63 stay. A block starting 05 00 00 00 comes back starting 06 00 00 00.
KIT_EXPORT int algorithm_uninitialization(unsigned char *decision, int length) {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.session) return kStateInvalid;
    if (decision == nullptr || length != kDecisionLength) return kArgumentBad;
    unsigned char digest[32];
    // The digest is taken first because the lines below overwrite bytes it covers.
    sha256(decision, kDecisionLength, nullptr, 0, digest);
    uint32_t counter = static_cast<uint32_t>(decision[0]) | static_cast<uint32_t>(decision[1]) << 8 |
                       static_cast<uint32_t>(decision[2]) << 16 | static_cast<uint32_t>(decision[3]) << 24;
    // Unsigned arithmetic: a counter of 0xFFFFFFFF wraps to 0.
    ++counter;
    for (int i = 0; i < 4; ++i) decision[i] = static_cast<unsigned char>(counter >> (8 * i));
    std::memcpy(decision + 4, digest, sizeof(digest));
    s.session = false;
    s.tableLoaded = false;
    // Ends any enrol context and verification still open, returning the kit to its state before
    // the session.
    s.enrol.reset();
    s.verifying = false;
    s.templates.clear();
    return 0;
}

// Accepts only table id kImageMatchTableId together with the address of WGT_IMAGE_MATCH_PREDICT
// itself; the table's bytes are never read.
KIT_EXPORT int g3api_load_table(int tableId, const void *table) {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    int forced = 0;
    if (forcedResult(s, "g3api_load_table", &forced)) return forced;
    if (!s.session) return kStateInvalid;
    if (tableId != kImageMatchTableId || table != WGT_IMAGE_MATCH_PREDICT) return kArgumentBad;
    s.tableLoaded = true;
    return 0;
}

// Returns the new context's address as the handle, or nullptr without a session and loaded table,
// or while a context is already open.
KIT_EXPORT void *enroll_init(void) {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.session || !s.tableLoaded) return nullptr;
    if (s.enrol) {
        loud("a second enrol context was refused");
        return nullptr;
    }
    s.enrol.reset(new EnrolContext);
    return s.enrol.get();
}

// kOptionEnrollImages sets the image count (1 to 100, else -1029); kOptionCountRedundant is stored
// as given; any other option is kArgumentBad.
KIT_EXPORT int set_enroll_context(void *context, int option, int value) {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (context == nullptr || context != s.enrol.get()) return kArgumentBad;
    if (option == kOptionEnrollImages) {
        if (value < 1 || value > 100) return -1029;
        s.enrol->wanted = value;
        return 0;
    }
    if (option == kOptionCountRedundant) {
        s.enrol->countRedundant = value;
        return 0;
    }
    return kArgumentBad;
}

// Takes one image per call and answers kEnrollContinue until the wanted count is reached, then
// packs the template and answers kEnrollDone; later calls keep answering kEnrollDone without
// change. With wanted 4 and four distinct images, the answers are 1, 1, 1, 2 with progress 25, 50,
// 75, 100.
KIT_EXPORT int enroll_ex(unsigned char *image, int width, int height, void *context, int *progress, int, int,
                         int *, int *, int *, int *, int *) {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    int forced = 0;
    if (forcedResult(s, "enroll_ex", &forced)) return forced;
    // Recorded before the remaining checks, so standin_last_enroll_size reports the size even for
    // calls those checks refuse.
    s.lastEnrollWidth = width;
    s.lastEnrollHeight = height;
    if (!s.session) return kStateInvalid;
    if (context == nullptr || context != s.enrol.get() || image == nullptr || width <= 0 || height <= 0) {
        return kArgumentBad;
    }
    EnrolContext &e = *s.enrol;
    if (e.wanted <= 0) return -1030;
    if (e.taken >= e.wanted) return kEnrollDone;
    // The image must hold width * height bytes, one per pixel; the product is taken in size_t.
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Only the immediately previous image counts as a repeat; an earlier image sent again is taken
    // as new.
    if (e.previous.size() == size && std::equal(e.previous.begin(), e.previous.end(), image)) {
        return kEnrollRedundant;
    }
    e.previous.assign(image, image + size);
    ++e.taken;
    const unsigned char label = static_cast<unsigned char>(imageLabel(image, size));
    // labels acts as a set: a second image with an already seen label adds nothing.
    if (std::find(e.built.labels.begin(), e.built.labels.end(), label) == e.built.labels.end()) {
        e.built.labels.push_back(label);
    }
    unsigned char chained[32];
    // The new digest is SHA-256 of the old digest followed by the image, so it depends on every
    // counted image and on their order.
    sha256(e.built.digest, sizeof(e.built.digest), image, size, chained);
    std::memcpy(e.built.digest, chained, sizeof(chained));
    // Integer division: with wanted 3 and taken 1, progress is 33.
    if (progress) *progress = e.taken * 100 / e.wanted;
    if (e.taken < e.wanted) return kEnrollContinue;
    // packed is filled only here, and get_enroll_template returns nullptr until it is.
    e.packed = e.built.pack();
    return kEnrollDone;
}

// Returns a pointer into the context's packed bytes, valid until enroll_uninit or
// algorithm_uninitialization destroys the context.
KIT_EXPORT unsigned char *get_enroll_template(void *context, int *length) {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (context == nullptr || context != s.enrol.get() || length == nullptr || s.enrol->packed.empty()) {
        return nullptr;
    }
    *length = static_cast<int>(s.enrol->packed.size());
    return s.enrol->packed.data();
}

KIT_EXPORT int enroll_uninit(void *context) {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (context == nullptr || context != s.enrol.get()) return kArgumentBad;
    s.enrol.reset();
    return 0;
}

// Parses every template into a local vector and swaps it into the state only when all parse, so
// one bad template answers kDataInvalid and leaves the kit unchanged.
KIT_EXPORT int verify_init(_verify_init_ *info) {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    int forced = 0;
    if (forcedResult(s, "verify_init", &forced)) return forced;
    if (!s.session || !s.tableLoaded) return kStateInvalid;
    if (info == nullptr || info->templates == nullptr || info->lengths == nullptr || info->count < 1 ||
        info->count > kMaxTemplates) {
        return kArgumentBad;
    }
    if (s.verifying) {
        loud("a second verification was refused");
        return kStateInvalid;
    }
    std::vector<Template> loaded(static_cast<size_t>(info->count));
    for (int i = 0; i < info->count; ++i) {
        if (!Template::parse(info->templates[i], info->lengths[i], loaded[static_cast<size_t>(i)])) {
            return kDataInvalid;
        }
    }
    s.templates.swap(loaded);
    s.verifying = true;
    return 0;
}

// Writes the kFeatureLength-byte feature: the 4-byte magic, the image's label at byte 4 and the
// image's SHA-256 at bytes 5 to 36. It needs only a session, not a loaded table or an open
// verification.
KIT_EXPORT int extract_feature(_extract_info *info) {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    int forced = 0;
    if (forcedResult(s, "extract_feature", &forced)) return forced;
    if (!s.session) return kStateInvalid;
    if (info == nullptr || info->image == nullptr || info->output == nullptr || info->width <= 0 ||
        info->height <= 0 || info->outputCapacity < static_cast<int>(kFeatureLength)) {
        return kArgumentBad;
    }
    const size_t size = static_cast<size_t>(info->width) * static_cast<size_t>(info->height);
    std::memcpy(info->output, kFeatureMagic, 4);
    info->output[4] = static_cast<unsigned char>(imageLabel(info->image, size));
    sha256(info->image, size, nullptr, 0, info->output + 5);
    info->outputLength = static_cast<int>(kFeatureLength);
    return 0;
}

// Compares only the probe's label byte: the first loaded template whose labels contain it is the
// match, and the probe's digest plays no part.
KIT_EXPORT int verify(_verify_info_ *info) {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    int forced = 0;
    if (forcedResult(s, "verify", &forced)) return forced;
    if (!s.session || !s.verifying) return kStateInvalid;
    if (info == nullptr || info->probe == nullptr) return kArgumentBad;
    if (info->probeLength != static_cast<int>(kFeatureLength) || std::memcmp(info->probe, kFeatureMagic, 4) != 0) {
        return kDataInvalid;
    }
    const unsigned char label = info->probe[4];
    for (Template &t : s.templates) {
        if (std::find(t.labels.begin(), t.labels.end(), label) == t.labels.end()) continue;
        ++s.matches;
        // matches counts even when no buffer is given, so if the third match comes without
        // updatedTemplate, the next update waits for the sixth.
        if (s.matches % kUpdateEvery == 0 && info->updatedTemplate != nullptr) {
            // The kit's own copy is raised, so later re-packs carry the higher counter.
            ++t.updates;
            const Bytes packed = t.pack();
            std::memcpy(info->updatedTemplate, packed.data(), packed.size());
            info->updatedLength = static_cast<int>(packed.size());
            info->words[2] = 1;
        }
        return 0;
    }
    return kVerifyNoMatch;
}

// Ends the verification and drops its templates; answers kStateInvalid when none is open.
KIT_EXPORT int verify_uninit(void) {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.verifying) return kStateInvalid;
    s.verifying = false;
    s.templates.clear();
    return 0;
}

// Test hook, not part of the kit's interface: the next call of the named
// function (algorithm_initialization_by_sensor, g3api_load_table, enroll_ex,
// verify_init, extract_feature or verify) answers `result` and does nothing else.
KIT_EXPORT void standin_force_result(const char *function, int result) {
    // A null name is ignored.
    if (function == nullptr) return;
    State &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    // A second call for the same name replaces the pending result rather than queueing another.
    s.forced[function] = result;
}

// Test hook, not part of the kit's interface: the width and height the last
// call of enroll_ex was given.
KIT_EXPORT void standin_last_enroll_size(int *width, int *height) {
    State &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    // Either pointer may be null to skip that value.
    if (width) *width = s.lastEnrollWidth;
    if (height) *height = s.lastEnrollHeight;
}
