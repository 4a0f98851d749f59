/*
 * Makes and imports P-256 keys, agrees on shared secrets, and signs and verifies ES256. OpenSSL
 * holds the keys and does everything but the signing, which libgcrypt does with deterministic
 * nonces. Generating and importing both end in a P256Key that pairs the OpenSSL key with its
 * uncompressed public point. es256_sign goes through the import to get its scalar checked and the
 * public point computed. Signatures are r then s, 32 big-endian bytes each, and take DER form only
 * on the way into OpenSSL's verifier.
 */
#include "crypto/p256.h"

#include <gcrypt.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <mutex>

#include "crypto/hash.h"

namespace velmora::crypto {
namespace {

// OpenSSL's name for the curve that es256_sign calls "NIST P-256" for libgcrypt. The two must stay
// the same curve, because a point computed by one library is handed to the other.
constexpr char kGroup[] = "prime256v1";

// One deleter for the OpenSSL handles used here, chosen by pointer type. Numbers are cleared
// before they are freed because some hold a private scalar.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

std::optional<std::string> encoded_public(EVP_PKEY* pkey) {
  std::string out(kP256PointBytes, '\0');
  std::size_t len = 0;
  // A compressed point would be 33 bytes starting with 02 or 03. The checks on length and first
  // byte keep such a form out of public_point_.
  if (EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                      reinterpret_cast<unsigned char*>(out.data()), out.size(), &len) != 1 ||
      len != kP256PointBytes || out[0] != 0x04) {
    return std::nullopt;
  }
  return out;
}

// An EVP key from the parameters `fill` adds beside the group name.
template <typename Fill>
Owned<EVP_PKEY> key_from(int selection, Fill fill) {
  const Owned<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
  if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroup, 0) != 1 ||
      !fill(bld.get())) {
    return nullptr;
  }
  // The builder holds only pointers to what was pushed; this call copies the values into the
  // block. What `fill` pushes must therefore outlive `fill` itself, up to this point.
  const Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
  const Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* pkey = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &pkey, selection, params.get()) != 1) {
    return nullptr;
  }
  return Owned<EVP_PKEY>(pkey);
}

}  // namespace

struct P256Key::Impl {
  Owned<EVP_PKEY> pkey;
};

P256Key::P256Key(std::unique_ptr<Impl> impl, std::string public_point)
    : impl_(std::move(impl)), public_point_(std::move(public_point)) {}
// Defaulted here, where Impl is a complete type, as unique_ptr needs to destroy it. A moved-from
// key has a null impl_, so private_scalar and ecdh must not be called on it.
P256Key::P256Key(P256Key&&) noexcept = default;
P256Key& P256Key::operator=(P256Key&&) noexcept = default;
P256Key::~P256Key() = default;

std::optional<P256Key> P256Key::generate() {
  Owned<EVP_PKEY> pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kGroup));
  if (!pkey) return std::nullopt;
  // The point is read back once and stored, so later uses of the public half need no call into
  // OpenSSL.
  std::optional<std::string> point = encoded_public(pkey.get());
  if (!point) return std::nullopt;
  auto impl = std::make_unique<Impl>();
  impl->pkey = std::move(pkey);
  return P256Key(std::move(impl), std::move(*point));
}

std::optional<P256Key> P256Key::from_private(const Secret<32>& scalar) {
  // A secure number: OpenSSL keeps its copies of it (the parameter block
  // below) in the secure heap, which it clears when they are freed.
  const Owned<BIGNUM> priv(BN_secure_new());
  if (!priv || BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), priv.get()) == nullptr) return std::nullopt;
  const Owned<EC_GROUP> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  const Owned<BN_CTX> bn_ctx(BN_CTX_new());
  // A private scalar lies between 1 and n - 1, n being the group's order. Zero would give the
  // point at infinity, and n + 1 would give the same public key as 1.
  if (!group || !bn_ctx || BN_is_zero(priv.get()) || BN_cmp(priv.get(), EC_GROUP_get0_order(group.get())) >= 0) {
    return std::nullopt;
  }
  // OpenSSL does not derive the public half from imported data; it is
  // computed here, as scalar times the generator.
  const Owned<EC_POINT> pub(EC_POINT_new(group.get()));
  // The uncompressed form is the byte 04, then x and y of 32 bytes each: 65 in all.
  std::string point(kP256PointBytes, '\0');
  if (!pub || EC_POINT_mul(group.get(), pub.get(), priv.get(), nullptr, nullptr, bn_ctx.get()) != 1 ||
      EC_POINT_point2oct(group.get(), pub.get(), POINT_CONVERSION_UNCOMPRESSED,
                         reinterpret_cast<unsigned char*>(point.data()), point.size(),
                         bn_ctx.get()) != kP256PointBytes) {
    return std::nullopt;
  }
  // The lambda hands over pointers to `priv` and `point`; both live past key_from, which is done
  // with them when it returns. `point` can therefore be moved into the result afterwards.
  Owned<EVP_PKEY> pkey = key_from(EVP_PKEY_KEYPAIR, [&](OSSL_PARAM_BLD* bld) {
    return OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) == 1 &&
           OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) == 1;
  });
  if (!pkey) return std::nullopt;
  auto impl = std::make_unique<Impl>();
  impl->pkey = std::move(pkey);
  return P256Key(std::move(impl), std::move(point));
}

Secret<32> P256Key::private_scalar() const {
  Secret<32> out;
  BIGNUM* raw = nullptr;
  // With `raw` null, OpenSSL allocates the number and the caller owns it; the Owned below clears
  // it on release. The padded write keeps the width fixed: a scalar that fits in 31 bytes comes
  // out with one leading zero byte.
  if (EVP_PKEY_get_bn_param(impl_->pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) == 1) {
    const Owned<BIGNUM> priv(raw);
    (void)BN_bn2binpad(priv.get(), out.data(), static_cast<int>(out.size()));  // fits: the scalar is below n
  }
  return out;
}

std::optional<Secret<32>> P256Key::ecdh(std::string_view peer_point) const {
  // Only the uncompressed form is taken. The length is tested first, so reading the first byte of
  // an empty view cannot happen.
  if (peer_point.size() != kP256PointBytes || peer_point[0] != 0x04) return std::nullopt;
  // Importing the point checks that it lies on the curve.
  const Owned<EVP_PKEY> peer = key_from(EVP_PKEY_PUBLIC_KEY, [&](OSSL_PARAM_BLD* bld) {
    return OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, peer_point.data(), peer_point.size()) == 1;
  });
  if (!peer) return std::nullopt;
  const Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, impl_->pkey.get(), nullptr));
  Secret<32> shared;
  // `len` goes in as the room available and comes back as the bytes written. The secret is the
  // bare x coordinate of the product point, not hashed, and is 32 bytes on this curve.
  std::size_t len = shared.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != shared.size()) {
    return std::nullopt;
  }
  return shared;
}

}  // namespace velmora::crypto

namespace velmora::crypto {
namespace {

void gcrypt_ready() {
  // libgcrypt wants the version check before its other calls and the end of initialization
  // announced last. call_once makes concurrent first signers wait until that sequence is done.
  static std::once_flag once;
  std::call_once(once, [] {
    (void)gcry_check_version(nullptr);
    // Keys pass through libgcrypt briefly and are wiped here; its locked
    // pool is not needed for that, and without it no warning is printed.
    (void)gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    (void)gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

struct SexpFree {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpFree>;
struct MpiFree {
  void operator()(gcry_mpi_t m) const { gcry_mpi_release(m); }
};
using Mpi = std::unique_ptr<gcry_mpi, MpiFree>;

// The named value of a signature as 32 big-endian bytes at `out`.
bool take_part(gcry_sexp_t sig, const char* name, unsigned char* out) {
  // Finds the list "(r value)" or "(s value)" inside the signature. Element 0 is the name, so the
  // number is element 1.
  const Sexp token(gcry_sexp_find_token(sig, name, 0));
  if (!token) return false;
  const Mpi value(gcry_sexp_nth_mpi(token.get(), 1, GCRYMPI_FMT_USG));
  if (!value) return false;
  std::size_t len = 0;
  unsigned char buf[32];
  if (gcry_mpi_print(GCRYMPI_FMT_USG, buf, sizeof buf, &len, value.get()) != 0 || len > 32) return false;
  // The unsigned print drops leading zeros, so the value is set against the right end. If r takes
  // 31 bytes, out[0] stays 0 and the bytes fill out[1] to out[31].
  std::fill(out, out + 32, 0);
  std::copy(buf, buf + len, out + (32 - len));
  wipe(buf, sizeof buf);
  return true;
}

}  // namespace

std::optional<Es256Signature> es256_sign(const Secret<32>& scalar, std::string_view message) {
  const std::optional<P256Key> key = P256Key::from_private(scalar);  // checks the range
  if (!key) return std::nullopt;
  gcrypt_ready();
  gcry_sexp_t raw_key = nullptr;
  // Each %b takes two arguments, an int length and a pointer, hence the casts. Here q is the
  // public point and d the scalar.
  if (gcry_sexp_build(&raw_key, nullptr, "(private-key (ecc (curve \"NIST P-256\") (q %b) (d %b)))",
                      static_cast<int>(key->public_point().size()), key->public_point().data(),
                      static_cast<int>(scalar.size()), scalar.data()) != 0) {
    return std::nullopt;
  }
  const Sexp sk(raw_key);
  Sha256 hasher;
  const Sha256Digest digest = hasher.update(message).finish();
  gcry_sexp_t raw_data = nullptr;
  // The rfc6979 flag derives the nonce from the key and the digest, so the same key and message
  // give the same signature. The hash named here must be the one that made the digest, since the
  // derivation uses it too.
  if (gcry_sexp_build(&raw_data, nullptr, "(data (flags rfc6979) (hash sha256 %b))", static_cast<int>(digest.size()),
                      digest.data()) != 0) {
    return std::nullopt;
  }
  const Sexp data(raw_data);
  gcry_sexp_t raw_sig = nullptr;
  if (gcry_pk_sign(&raw_sig, data.get(), sk.get()) != 0) return std::nullopt;
  const Sexp sig(raw_sig);
  Es256Signature out{};
  if (!take_part(sig.get(), "r", out.data()) || !take_part(sig.get(), "s", out.data() + 32)) return std::nullopt;
  return out;
}

bool es256_verify(std::string_view public_point, std::string_view message, const Es256Signature& signature) {
  if (public_point.size() != kP256PointBytes || public_point[0] != 0x04) return false;
  const Owned<EVP_PKEY> pub = key_from(EVP_PKEY_PUBLIC_KEY, [&](OSSL_PARAM_BLD* bld) {
    return OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, public_point.data(), public_point.size()) ==
           1;
  });
  // A point that is not on the curve fails the import and ends here as an invalid signature.
  if (!pub) return false;
  // OpenSSL verifies the DER form.
  ECDSA_SIG* sig = ECDSA_SIG_new();
  if (sig == nullptr) return false;
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  // On success the signature object takes over r and s, and freeing it frees them. Only on this
  // failure path do they still belong to this function; BN_free accepts the null one if an
  // allocation failed.
  if (r == nullptr || s == nullptr || ECDSA_SIG_set0(sig, r, s) != 1) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    return false;
  }
  // A null `der` makes the encoder allocate the buffer, which is released below with OPENSSL_free.
  // The length varies because DER drops leading zeros and adds one where the top bit is set.
  unsigned char* der = nullptr;
  const int der_len = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (der_len <= 0) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The verifier hashes the message itself, so it gets the message and not a digest. Only an
  // answer of 1 counts: a mismatch and an internal error both come out as false.
  const bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pub.get()) == 1 &&
                  EVP_DigestVerify(ctx, der, static_cast<std::size_t>(der_len),
                                   reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  OPENSSL_free(der);
  return ok;
}

}  // namespace velmora::crypto
