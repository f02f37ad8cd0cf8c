// Parameters of one CCID exchange: none. APDU sets need a record all the same;
// byte streams do not.
#pragma once

#include "COSAPI/transport/CmdProtocal.h"

class ProtocalParam_CCIDKey : public ProtocalParam {};
