// A stand-in for the RSA PKCS#1 v1.5 decryption of OpenSSL 3.2 and later on a
// machine whose OpenSSL is older: an OpenSSL provider offering the RSA key
// management and asymmetric cipher, whose decryption answers a ciphertext
// with bad padding as those releases do by default ("implicit rejection":
// success, with bytes derived from the ciphertext), and fails it as OpenSSL
// 3.0 does once the cipher parameter "implicit-rejection" is set to 0.
#pragma once

#include <openssl/crypto.h>
#include <openssl/provider.h>

namespace bvemu {

// While it lives, the calling thread's default library context holds the
// default provider and the stand-in, the stand-in preferred for RSA; the
// thread's previous default context comes back when it is destroyed.
class ImplicitRejectionLibrary {
public:
    ImplicitRejectionLibrary();
    ~ImplicitRejectionLibrary();
    ImplicitRejectionLibrary(const ImplicitRejectionLibrary &) = delete;
    ImplicitRejectionLibrary &operator=(const ImplicitRejectionLibrary &) = delete;

    // False when a provider could not be loaded (nothing changed then).
    bool ready() const { return m_ready; }

    // Decryptions the stand-in ran since this object was made, and how many
    // of them answered a bad padding with derived bytes.
    static int decryptions();
    static int implicitRejections();

private:
    OSSL_LIB_CTX *m_ctx = nullptr;
    OSSL_PROVIDER *m_default = nullptr;
    OSSL_PROVIDER *m_standin = nullptr;
    OSSL_LIB_CTX *m_previous = nullptr;
    bool m_ready = false;
};

}  // namespace bvemu
