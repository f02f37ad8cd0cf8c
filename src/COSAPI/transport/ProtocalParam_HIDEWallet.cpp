/*
 * Fills both e-wallet report tags with the four bytes BRVL; every other field keeps its member
 * initialiser.
 */
#include "COSAPI/transport/ProtocalParam_HIDEWallet.h"

#include <iterator>

namespace {

constexpr unsigned char kBrvl[] = {'B', 'R', 'V', 'L'};

}  // namespace

ProtocalParam_HIDEWallet::ProtocalParam_HIDEWallet()
    : sendTag(std::begin(kBrvl), std::end(kBrvl)), recvTag(std::begin(kBrvl), std::end(kBrvl)) {}
