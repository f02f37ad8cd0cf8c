// The e-wallet interface: a slot of every device's object set that no device
// family of this library fills.
#pragma once

class EWalletAPI {
public:
    virtual ~EWalletAPI() = 0;

protected:
    EWalletAPI() = default;
    EWalletAPI(const EWalletAPI &) = delete;
    EWalletAPI &operator=(const EWalletAPI &) = delete;
};
