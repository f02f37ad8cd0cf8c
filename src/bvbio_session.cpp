/*
 * A single lock for the whole process, created on first use.
 */
#include "bvbio_session.h"

namespace bvbio {

std::shared_mutex &sessionLock() {
    static std::shared_mutex lock;
    return lock;
}

}  // namespace bvbio
