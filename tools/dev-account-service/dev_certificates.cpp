/*
 * Makes a throwaway development CA and a server certificate signed by it for one IP address, and
 * returns both certificates and the server key as PEM text. make_key creates P-256 keys, and
 * make_certificate fills in the fields both certificates share: version, random serial, validity
 * window, public key and subject CN. The caller then sets the issuer, adds extensions through
 * add_extension and signs. OpenSSL objects are held in unique_ptrs with Deleter, so every early
 * return frees them. Only the server key is written out as PEM; the CA key is freed when the
 * function returns.
 */
#include "dev_certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace quillmoor::devservice {
namespace {

// Wraps an OpenSSL free function as a unique_ptr deleter, so each alias below frees its object on
// scope exit.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

// 825 days, or 60*60*24*825 = 71,280,000 seconds past now.
constexpr long VALIDITY_SECONDS = 60L * 60 * 24 * 825;

Key make_key() {
  return Key(EVP_EC_gen("P-256"));
}

// The issuer is placed in the context so that "keyid:always" can copy the issuer's subject key
// identifier; the built extension is freed on every path.
bool add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

Certificate make_certificate(EVP_PKEY* key, const char* common_name) {
  Certificate certificate(X509_new());
  // Version value 2 means X.509 v3, which extensions require.
  if (!certificate || X509_set_version(certificate.get(), 2) != 1) return nullptr;
  std::unique_ptr<BIGNUM, Deleter<BN_free>> serial(BN_new());
  // 127 random bits give a non-negative serial that fits in 16 octets.
  if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) == nullptr) {
    return nullptr;
  }
  // notBefore starts an hour back, so a client clock a little behind still accepts the
  // certificate.
  if (X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60 * 60) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(certificate.get()), VALIDITY_SECONDS) == nullptr ||
      X509_set_pubkey(certificate.get(), key) != 1) {
    return nullptr;
  }
  X509_NAME* name = X509_get_subject_name(certificate.get());
  const auto* text = reinterpret_cast<const unsigned char*>(common_name);
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, text, -1, -1, 0) != 1) return nullptr;
  return certificate;
}

// BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied into a string before
// the BIO is freed.
std::expected<std::string, std::string> pem(auto write) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return std::unexpected("cannot write PEM");
  char* data = nullptr;
  long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

std::expected<ServerCertificates, std::string> make_server_certificates(std::string_view ip) {
  Key ca_key = make_key();
  Key server_key = make_key();
  if (!ca_key || !server_key) return std::unexpected("cannot make a P-256 key");

  Certificate ca = make_certificate(ca_key.get(), "Quillmoor development CA");
  // The CA is self-issued; pathlen:0 lets it sign end certificates only, and its "hash" subject
  // key identifier is what the server's authority key identifier later copies.
  if (!ca || X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) != 1 ||
      !add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
      !add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
      X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0) {
    return std::unexpected("cannot make the CA certificate");
  }

  const std::string san = "IP:" + std::string(ip);
  Certificate server = make_certificate(server_key.get(), "Quillmoor development account service");
  if (!server || X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) != 1 ||
      !add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature") ||
      !add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
      !add_extension(server.get(), ca.get(), NID_subject_alt_name, san.c_str()) ||
      !add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
      X509_sign(server.get(), ca_key.get(), EVP_sha256()) == 0) {
    return std::unexpected("cannot make the server certificate");
  }

  auto ca_pem = pem([&](BIO* bio) { return PEM_write_bio_X509(bio, ca.get()); });
  auto server_pem = pem([&](BIO* bio) { return PEM_write_bio_X509(bio, server.get()); });
  // The null cipher writes the key unencrypted.
  auto key_pem = pem([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  if (!ca_pem || !server_pem || !key_pem) return std::unexpected("cannot write PEM");
  return ServerCertificates{*ca_pem, *server_pem, *key_pem};
}

}  // namespace quillmoor::devservice
