// Test certificates made at run time with OpenSSL: a self-signed CA and a server certificate
// for "localhost" and 127.0.0.1 (or other names) signed by it. The CA is written to a PEM file
// so that a client under test can be told to trust it (HttpClientOptions::ca_file) while
// keeping full peer and host-name verification. Thread-safe; certificates live for the run.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ssl/context.hpp>

namespace murmurscope::test_support {

struct TestCertificates {
  std::string ca_pem;
  std::string server_certificate_pem;  // leaf only; the CA is not part of the chain sent
  std::string server_key_pem;
  std::filesystem::path ca_file;  // ca_pem on disk, removed when the process ends

  // A TLS server context presenting the server certificate (TLS 1.2 and up).
  boost::asio::ssl::context server_context() const;
  // A TLS client context that trusts only this CA and verifies the peer (set the host name to
  // check on the stream, e.g. with boost::asio::ssl::host_name_verification).
  boost::asio::ssl::context client_context() const;
};

// The shared set for "localhost" and 127.0.0.1 (and ::1), made once per process.
const TestCertificates& test_certificates();

// A fresh CA and server certificate with the given subject alternative names: entries that
// parse as IP addresses become IP names, the rest DNS names. Aborts the test run on an OpenSSL
// failure (it never fails with sound input).
std::shared_ptr<const TestCertificates> make_test_certificates(
    const std::vector<std::string>& names);

}  // namespace murmurscope::test_support
