/*
 * Gives the pure virtual destructor the body every derived destructor calls.
 */
#include "COSAPI/api/ewallet/EWalletAPI.h"

EWalletAPI::~EWalletAPI() = default;
