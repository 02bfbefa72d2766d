// A certificate authority and server certificates for 127.0.0.1, made with the openssl command at test time.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/content_server.hpp"

namespace pelko::testing {

class TestPki {
 public:
  TestPki() {
    const auto d = dir_.path().string();
    write_file(dir_.path() / "server.ext",
               "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    write_file(dir_.path() / "index.txt", "");
    write_file(dir_.path() / "serial", "01\n");
    write_file(dir_.path() / "ca.cnf", "[ca]\ndefault_ca=test\n[test]\ndatabase=" + d + "/index.txt\nnew_certs_dir=" +
                                           d + "\ncertificate=" + d + "/ca.pem\nprivate_key=" + d +
                                           "/ca.key\nserial=" + d +
                                           "/serial\ndefault_md=sha256\npolicy=any\nunique_subject=no\n"
                                           "[any]\ncommonName=supplied\n");
    make_ca("ca", "Pelko Test CA");
    make_ca("other-ca", "Unrelated Test CA");
    run("req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d + "/server.key -out " + d +
        "/server.csr -subj /CN=127.0.0.1");
    run("x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -days 2 -out " +
        d + "/server.pem -extfile " + d + "/server.ext");
    run("ca -batch -notext -config " + d + "/ca.cnf -startdate 20200101000000Z -enddate 20200201000000Z -in " + d +
        "/server.csr -out " + d + "/expired.pem -extfile " + d + "/server.ext");
  }

  // Trusted by tests that pass it as the client's CA file.
  std::filesystem::path ca_cert() const { return dir_.path() / "ca.pem"; }
  // A CA that signed nothing the servers present.
  std::filesystem::path other_ca_cert() const { return dir_.path() / "other-ca.pem"; }
  std::filesystem::path server_key() const { return dir_.path() / "server.key"; }
  std::filesystem::path server_cert() const { return dir_.path() / "server.pem"; }
  // Signed by ca_cert(), valid only in January 2020.
  std::filesystem::path expired_cert() const { return dir_.path() / "expired.pem"; }

 private:
  void make_ca(const std::string& name, const std::string& cn) const {
    const auto d = dir_.path().string();
    run("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -keyout " + d + "/" + name +
        ".key -out " + d + "/" + name + ".pem -subj '/CN=" + cn +
        "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  }

  static void run(const std::string& args) {
    const std::string command = "openssl " + args + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  }

  TempDir dir_;
};

}  // namespace pelko::testing
