/*
 * Makes P-256 key pairs and X.509 certificates with OpenSSL and returns them as PEM text.
 * new_certificate fills in the fields both kinds share: a random serial, version 3, the validity
 * window, the public key and the common name. The public makers then set the issuer and extensions
 * and sign. A CA is self-signed and marked CA:TRUE, while a server certificate is built from a CA
 * given as PEM, which from_pem reads back, and is signed with that CA's key. Every OpenSSL object
 * is owned by a unique_ptr with its own free function, so each early error return releases
 * whatever was already made.
 */
#include "certs/test_certs.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "certs/deleter.h"

namespace quillmoor::test {
namespace {

using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BN_free>>;

// Used to backdate notBefore by one hour, so a new certificate is already valid on a clock running
// up to an hour behind.
constexpr long kHour = 60 * 60;

// Converts implicitly to the error of any std::expected<T, std::string>, so each function here
// returns it directly; every message starts with "could not".
std::unexpected<std::string> failure(std::string_view what) {
  return std::unexpected("could not " + std::string(what));
}

// Copies the memory BIO's whole contents; the data pointer stays owned by the BIO, so the copy has
// to be taken before the BIO is freed.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::expected<KeyPair, std::string> to_pem(X509* cert, EVP_PKEY* key) {
  Bio cert_bio(BIO_new(BIO_s_mem()));
  Bio key_bio(BIO_new(BIO_s_mem()));
  // Both PEM writes must succeed; the private key is written unencrypted, with no cipher and no
  // passphrase.
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return failure("write PEM");
  }
  return KeyPair{bio_text(cert_bio.get()), bio_text(key_bio.get())};
}

std::expected<std::pair<Cert, Key>, std::string> from_pem(const KeyPair& pair) {
  // The read-only BIOs point into the caller's strings, which outlive them here because both BIOs
  // are freed when this function returns.
  Bio cert_bio(
      BIO_new_mem_buf(pair.certificate_pem.data(), static_cast<int>(pair.certificate_pem.size())));
  Bio key_bio(
      BIO_new_mem_buf(pair.private_key_pem.data(), static_cast<int>(pair.private_key_pem.size())));
  if (!cert_bio || !key_bio) return failure("read PEM");
  Cert cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  Key key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!cert || !key) return failure("read the CA's PEM");
  return std::pair{std::move(cert), std::move(key)};
}

// A certificate for `key` with a random serial and the validity window, not yet signed.
std::expected<Cert, std::string> new_certificate(EVP_PKEY* key, std::string_view common_name,
                                                 std::chrono::hours validity) {
  Cert cert(X509_new());
  if (!cert) return failure("allocate a certificate");
  // Sixteen random bytes, read as a big-endian integer, make a 128-bit serial.
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return failure("draw a serial number");
  serial[0] &= 0x7f;  // positive
  Bignum serial_number(BN_bin2bn(serial, sizeof serial, nullptr));
  X509_NAME* name = X509_get_subject_name(cert.get());
  // The chain stops at the first failing call; notBefore becomes now minus one hour and notAfter
  // now plus validity, e.g. 30 days gives 2,592,000 seconds.
  if (!serial_number || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      BN_to_ASN1_INTEGER(serial_number.get(), X509_get_serialNumber(cert.get())) == nullptr ||
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kHour) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()),
                      std::chrono::duration_cast<std::chrono::seconds>(validity).count()) ==
          nullptr ||
      X509_set_pubkey(cert.get(), key) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(common_name.data()),
                                 static_cast<int>(common_name.size()), -1, 0) != 1) {
    return failure("fill in a certificate");
  }
  return cert;
}

// Builds the extension from OpenSSL's config text such as "critical,CA:TRUE"; issuer and subject
// are set in the context so that values like "hash" and "keyid:always" can read the keys they
// refer to. X509_add_ext adds its own copy, so the local extension is freed on return.
bool add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

}  // namespace

std::expected<KeyPair, std::string> make_certificate_authority(std::string_view common_name,
                                                               std::chrono::hours validity) {
  // Each CA gets a fresh key on the P-256 curve.
  Key key(EVP_EC_gen("P-256"));
  if (!key) return failure("make a key");
  auto cert = new_certificate(key.get(), common_name, validity);
  if (!cert) return std::unexpected(cert.error());
  X509* c = cert->get();
  // Issuer equals subject for a self-signed certificate, the same certificate serves as issuer in
  // the extension context, and the signature is made with the CA's own key.
  if (X509_set_issuer_name(c, X509_get_subject_name(c)) != 1 ||
      !add_extension(c, c, NID_basic_constraints, "critical,CA:TRUE") ||
      !add_extension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !add_extension(c, c, NID_subject_key_identifier, "hash") ||
      X509_sign(c, key.get(), EVP_sha256()) == 0) {
    return failure("sign the CA certificate");
  }
  return to_pem(c, key.get());
}

std::expected<KeyPair, std::string> issue_server_certificate(const KeyPair& ca,
                                                             const ServerNames& names,
                                                             std::chrono::hours validity) {
  // The CA arrives as PEM, so its certificate and key are parsed back before use.
  auto issuer = from_pem(ca);
  if (!issuer) return std::unexpected(issuer.error());
  const auto& [ca_cert, ca_key] = *issuer;

  std::string alt_names;
  for (const auto& dns : names.dns) alt_names += (alt_names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto& ip : names.ip) alt_names += (alt_names.empty() ? "IP:" : ",IP:") + ip;
  // With both lists empty there is nothing to certify; past this check at least one list has a
  // name, so front() below never reads an empty list.
  if (alt_names.empty()) return failure("issue a certificate without a name");
  // The common name is the first DNS name, or the first address when there are no DNS names.
  const std::string common_name = names.dns.empty() ? names.ip.front() : names.dns.front();

  Key key(EVP_EC_gen("P-256"));
  if (!key) return failure("make a key");
  auto cert = new_certificate(key.get(), common_name, validity);
  if (!cert) return std::unexpected(cert.error());
  X509* c = cert->get();
  // The issuer name and authority key identifier come from the CA certificate, which ties this
  // certificate to the CA when a chain is built; the signature uses the CA's key, not the new one.
  if (X509_set_issuer_name(c, X509_get_subject_name(ca_cert.get())) != 1 ||
      !add_extension(c, ca_cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !add_extension(c, ca_cert.get(), NID_key_usage, "critical,digitalSignature") ||
      !add_extension(c, ca_cert.get(), NID_ext_key_usage, "serverAuth") ||
      !add_extension(c, ca_cert.get(), NID_subject_alt_name, alt_names) ||
      !add_extension(c, ca_cert.get(), NID_authority_key_identifier, "keyid:always") ||
      X509_sign(c, ca_key.get(), EVP_sha256()) == 0) {
    return failure("sign the server certificate");
  }
  // The returned pair holds the new server key, not the CA's.
  return to_pem(c, key.get());
}

std::expected<TestPki, std::string> make_test_pki(std::string_view ca_name) {
  auto ca = make_certificate_authority(ca_name);
  if (!ca) return std::unexpected(ca.error());
  // Any failure in either step is passed up unchanged.
  auto server = issue_server_certificate(*ca);
  if (!server) return std::unexpected(server.error());
  return TestPki{std::move(*ca), std::move(*server)};
}

}  // namespace quillmoor::test
