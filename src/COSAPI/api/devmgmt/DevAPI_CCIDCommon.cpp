/*
 * Out-of-line destructor of the common CCID reader's pass-through device class.
 */
#include "COSAPI/api/devmgmt/DevAPI_CCIDCommon.h"

DevAPI_CCIDCommon::~DevAPI_CCIDCommon() = default;
