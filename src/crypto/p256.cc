#include "crypto/p256.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

namespace velmora::crypto {
namespace {

constexpr char kGroup[] = "prime256v1";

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
P256Key::P256Key(P256Key&&) noexcept = default;
P256Key& P256Key::operator=(P256Key&&) noexcept = default;
P256Key::~P256Key() = default;

std::optional<P256Key> P256Key::generate() {
  Owned<EVP_PKEY> pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kGroup));
  if (!pkey) return std::nullopt;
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
  if (!group || !bn_ctx || BN_is_zero(priv.get()) || BN_cmp(priv.get(), EC_GROUP_get0_order(group.get())) >= 0) {
    return std::nullopt;
  }
  // OpenSSL does not derive the public half from imported data; it is
  // computed here, as scalar times the generator.
  const Owned<EC_POINT> pub(EC_POINT_new(group.get()));
  std::string point(kP256PointBytes, '\0');
  if (!pub || EC_POINT_mul(group.get(), pub.get(), priv.get(), nullptr, nullptr, bn_ctx.get()) != 1 ||
      EC_POINT_point2oct(group.get(), pub.get(), POINT_CONVERSION_UNCOMPRESSED,
                         reinterpret_cast<unsigned char*>(point.data()), point.size(),
                         bn_ctx.get()) != kP256PointBytes) {
    return std::nullopt;
  }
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
  if (EVP_PKEY_get_bn_param(impl_->pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) == 1) {
    const Owned<BIGNUM> priv(raw);
    (void)BN_bn2binpad(priv.get(), out.data(), static_cast<int>(out.size()));  // fits: the scalar is below n
  }
  return out;
}

std::optional<Secret<32>> P256Key::ecdh(std::string_view peer_point) const {
  if (peer_point.size() != kP256PointBytes || peer_point[0] != 0x04) return std::nullopt;
  // Importing the point checks that it lies on the curve.
  const Owned<EVP_PKEY> peer = key_from(EVP_PKEY_PUBLIC_KEY, [&](OSSL_PARAM_BLD* bld) {
    return OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, peer_point.data(), peer_point.size()) == 1;
  });
  if (!peer) return std::nullopt;
  const Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, impl_->pkey.get(), nullptr));
  Secret<32> shared;
  std::size_t len = shared.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != shared.size()) {
    return std::nullopt;
  }
  return shared;
}

}  // namespace velmora::crypto
