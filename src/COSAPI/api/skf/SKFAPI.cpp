/*
 * Defines the body that the pure virtual SKFAPI destructor needs for derived classes to be
 * destroyed.
 */
#include "COSAPI/api/skf/SKFAPI.h"

SKFAPI::~SKFAPI() = default;
