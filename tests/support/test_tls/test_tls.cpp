/*
 * Makes a throwaway certificate authority and a server certificate signed by it, so that tests can
 * run real TLS without fixed key files. make_test_certificates creates both keys, fills in and
 * signs both certificates, exports them as PEM and also writes the CA to a temporary file, which a
 * registry removes at exit. test_certificates makes one such set on first use and shares it across
 * the process. The two context methods turn the PEM texts into matching server and client TLS
 * settings.
 */
#include "support/test_tls/test_tls.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include <boost/asio/ip/address.hpp>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace murmurscope::test_support {
namespace {

// Aborts instead of throwing: without certificates no TLS test can mean anything, and the step
// name on stderr tells where it broke.
[[noreturn]] void fail(const char* step) {
  std::fprintf(stderr, "test certificates: %s failed\n", step);
  std::abort();
}

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

KeyPtr make_key() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (key == nullptr) fail("key generation");
  return KeyPtr(key);
}

// `value` uses OpenSSL's configuration syntax. The context names both certificates because some
// values are computed from them: "hash" needs the subject's public key, "keyid" the issuer's key
// identifier.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) fail("certificate extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// Returns an unsigned certificate. The caller signs it after adding the last extension, since the
// signature covers them all. A null `issuer` makes a CA that names itself as its issuer.
CertPtr make_certificate(EVP_PKEY* key, const std::string& common_name, long serial, X509* issuer,
                         EVP_PKEY* issuer_key) {
  CertPtr cert(X509_new());
  if (!cert) fail("X509_new");
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Back-dated a little so that clock differences never make it "not yet valid".
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // Valid for seven days from now, which is enough for certificates made anew in each process.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  // Must come before the extensions, because the subject key identifier is a hash of this key.
  X509_set_pubkey(cert.get(), key);
  // Points into the certificate, so the entry added below changes it in place.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // A client finds the signer by matching this name with the CA's subject, so it is copied from
  // there.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* effective_issuer = issuer ? issuer : cert.get();
  if (issuer == nullptr) {
    add_extension(cert.get(), effective_issuer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), effective_issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The server certificate's authority key identifier is taken from this one, so the CA has to
    // carry it.
    add_extension(cert.get(), effective_issuer, NID_subject_key_identifier, "hash");
  }
  (void)issuer_key;
  return cert;
}

std::string to_pem(X509* cert) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) fail("PEM_write_bio_X509");
  char* data = nullptr;
  long length = BIO_get_mem_data(bio.get(), &data);
  // The data belongs to the BIO and has no terminator, so it is copied by length before the BIO is
  // freed.
  return std::string(data, static_cast<std::size_t>(length));
}

std::string to_pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    fail("PEM_write_bio_PrivateKey");
  }
  char* data = nullptr;
  long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::filesystem::path write_ca_file(const std::string& pem) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "murmurscope-test-ca-XXXXXX").string();
  // mkdtemp replaces the X characters in place and needs a writable, terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  char* dir = mkdtemp(buffer.data());
  if (dir == nullptr) fail("mkdtemp");
  std::filesystem::path path = std::filesystem::path(dir) / "ca.pem";
  std::ofstream out(path, std::ios::binary);
  out << pem;
  if (!out) fail("writing the CA file");
  return path;
}

// Removes the CA files of this process at exit.
struct CaFileRegistry {
  std::mutex mutex;
  std::vector<std::filesystem::path> paths;
  ~CaFileRegistry() {
    std::error_code ignored;
    // Removes the folder, not just the file, because write_ca_file makes a new folder for each.
    for (const auto& path : paths) std::filesystem::remove_all(path.parent_path(), ignored);
  }
};
CaFileRegistry& ca_files() {
  static CaFileRegistry registry;
  return registry;
}

}  // namespace

std::shared_ptr<const TestCertificates> make_test_certificates(
    const std::vector<std::string>& names) {
  // Each call takes two numbers, 1 and 2, then 3 and 4. All the CAs share one name, so repeated
  // serials would make certificates from different calls hard to tell apart.
  static std::mutex serial_mutex;
  static long serial = 1;
  long ca_serial, leaf_serial;
  {
    std::lock_guard lock(serial_mutex);
    ca_serial = serial++;
    leaf_serial = serial++;
  }
  KeyPtr ca_key = make_key();
  CertPtr ca = make_certificate(ca_key.get(), "Murmurscope Test CA", ca_serial, nullptr, nullptr);
  if (X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0) fail("signing the CA");

  KeyPtr leaf_key = make_key();
  std::string common_name = names.empty() ? "localhost" : names.front();
  CertPtr leaf = make_certificate(leaf_key.get(), common_name, leaf_serial, ca.get(), ca_key.get());
  std::string alt_names;
  for (const auto& name : names) {
    boost::system::error_code parse_error;
    (void)boost::asio::ip::make_address(name, parse_error);
    if (!alt_names.empty()) alt_names += ",";
    alt_names += (parse_error ? "DNS:" : "IP:") + name;
  }
  add_extension(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(leaf.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  if (!alt_names.empty()) add_extension(leaf.get(), ca.get(), NID_subject_alt_name, alt_names);
  add_extension(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  // Signed with the CA's key, not its own, which is what lets a client that trusts the CA accept
  // it.
  if (X509_sign(leaf.get(), ca_key.get(), EVP_sha256()) == 0)
    fail("signing the server certificate");

  auto certificates = std::make_shared<TestCertificates>();
  certificates->ca_pem = to_pem(ca.get());
  certificates->server_certificate_pem = to_pem(leaf.get());
  certificates->server_key_pem = to_pem(leaf_key.get());
  certificates->ca_file = write_ca_file(certificates->ca_pem);
  {
    auto& registry = ca_files();
    std::lock_guard lock(registry.mutex);
    registry.paths.push_back(certificates->ca_file);
  }
  return certificates;
}

const TestCertificates& test_certificates() {
  // Calling ca_files() first completes the registry before `shared`, so at exit it is destroyed
  // after it. Initialising a local static is thread-safe, so concurrent first calls still make one
  // set.
  static const std::shared_ptr<const TestCertificates> shared =
      (ca_files(), make_test_certificates({"localhost", "127.0.0.1", "::1"}));
  return *shared;
}

boost::asio::ssl::context TestCertificates::server_context() const {
  boost::asio::ssl::context context(boost::asio::ssl::context::tls_server);
  // Leaves TLS 1.2 and newer.
  context.set_options(boost::asio::ssl::context::default_workarounds |
                      boost::asio::ssl::context::no_sslv2 | boost::asio::ssl::context::no_sslv3 |
                      boost::asio::ssl::context::no_tlsv1 | boost::asio::ssl::context::no_tlsv1_1);
  // The chain holds the server certificate alone; the client must already have the CA from
  // `ca_pem` or `ca_file`.
  context.use_certificate_chain(boost::asio::buffer(server_certificate_pem));
  context.use_private_key(boost::asio::buffer(server_key_pem), boost::asio::ssl::context::pem);
  return context;
}

boost::asio::ssl::context TestCertificates::client_context() const {
  boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
  // The test CA is the only authority added here, and the system's default ones are not loaded.
  context.add_certificate_authority(boost::asio::buffer(ca_pem));
  context.set_verify_mode(boost::asio::ssl::verify_peer);
  return context;
}

}  // namespace murmurscope::test_support
