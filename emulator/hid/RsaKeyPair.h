// An RSA key pair of an emulated device (public exponent 65537), straight from
// OpenSSL's EVP interface: the modulus, PKCS#1 v1.5 SHA-256 signatures and the
// raw private-key operation.
#pragma once

#include <cstdint>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace bvemu {

class RsaKeyPair {
public:
    // A fresh pair of the given size in bits (a multiple of 8).
    explicit RsaKeyPair(int bits);
    ~RsaKeyPair();
    RsaKeyPair(const RsaKeyPair &) = delete;
    RsaKeyPair &operator=(const RsaKeyPair &) = delete;

    // One pair per size and slot for the whole process (key generation is slow).
    static const RsaKeyPair &shared(int bits, int slot = 0);

    bool valid() const { return m_key != nullptr; }
    // Big-endian, bits / 8 bytes.
    std::vector<uint8_t> modulus() const;
    // PKCS#1 v1.5 over SHA-256 of the message; empty on failure.
    std::vector<uint8_t> sign(const std::vector<uint8_t> &message) const;
    // The raw private-key operation on one block of the modulus's size.
    bool rawDecrypt(const std::vector<uint8_t> &block, std::vector<uint8_t> *plain) const;

private:
    EVP_PKEY *m_key = nullptr;
    int m_bits;
};

}  // namespace bvemu
