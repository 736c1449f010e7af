#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "http/tls_library.h"
#include "http/trust_store.h"

namespace dlrate {
namespace {

// A self-signed CA certificate (P-256, valid for a hundred years): only its PEM form matters here.
const std::string caPEM = "-----BEGIN CERTIFICATE-----\n"
                          "MIIBkzCCATmgAwIBAgIUYmggxrciAfoj2S/XnUTW6vFNWWQwCgYIKoZIzj0EAwIw\n"
                          "HjEcMBoGA1UEAwwTZGxyYXRlIHVuaXQgdGVzdCBDQTAgFw0yNjEyMTYwOTE5MzZa\n"
                          "GA8yMTI2MTEyMjA5MTkzNlowHjEcMBoGA1UEAwwTZGxyYXRlIHVuaXQgdGVzdCBD\n"
                          "QTBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABJ+WqLUWxTcB87U9kml6lAB/zeRe\n"
                          "kXZn0S98Jh82wrfWH1iR02PBiE27zcBO88i1SPzAAxJiVuA9ArnxqXAV5kmjUzBR\n"
                          "MB0GA1UdDgQWBBQs6Vwa166GYmBGzhLxRg2EjJZktDAfBgNVHSMEGDAWgBQs6Vwa\n"
                          "166GYmBGzhLxRg2EjJZktDAPBgNVHRMBAf8EBTADAQH/MAoGCCqGSM49BAMCA0gA\n"
                          "MEUCIQCae1Q+pgxm6tveTJ0ekzQamnh17wOOJkIQaq7+H43V4QIgfLDzM3Kblq7u\n"
                          "J73OcDJwSShoTGMq7Fmgye3ezU9MD1k=\n"
                          "-----END CERTIFICATE-----\n";
const std::string keyPEM =
    "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg\n"
    "-----END PRIVATE KEY-----\n";

TEST(CertificateBlocks, Table) {
    const std::string block = caPEM.substr(0, caPEM.size() - 1); // without the last newline
    struct Case {
        std::string pem;
        std::vector<std::string> blocks;
    } cases[] = {
        {"", {}},
        {caPEM, {block}},
        // Text around and between blocks, and other kinds of block, are passed over.
        {"# Root CA\n" + caPEM + keyPEM + "Subject: x\n" + caPEM, {block, block}},
        {keyPEM, {}},
        // A block cut off before its END line is no certificate.
        {caPEM + caPEM.substr(0, 100), {block}},
        {"-----END CERTIFICATE-----\n" + caPEM, {block}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (std::string_view b : certificateBlocks(c.pem)) got.emplace_back(b);
        EXPECT_EQ(got, c.blocks) << c.pem;
    }
}

// The TLS library of the build reads trust files as the bundle is made of them: PEM certificates
// count, other blocks do not.
TEST(TrustedCertificates, CountedAsTheTLSLibraryReadsThem) {
    EXPECT_EQ(trustedCertificatesIn(caPEM), 1) << tlsLibraryName();
    EXPECT_EQ(trustedCertificatesIn("# comment\n" + caPEM + caPEM), 2) << tlsLibraryName();
    EXPECT_EQ(trustedCertificatesIn(keyPEM), 0) << tlsLibraryName();
    EXPECT_EQ(trustedCertificatesIn(""), 0) << tlsLibraryName();
}

TEST(CheckCAFile, RefusesWhatAddsNoCertificate) {
    std::string folder = ::testing::TempDir();
    auto write = [&folder](const std::string& name, const std::string& text) {
        std::string path = folder + "/dlrate-trust-" + name;
        std::ofstream(path) << text;
        return path;
    };
    std::string ca = write("ca.pem", caPEM), key = write("key.pem", keyPEM);
    EXPECT_EQ(checkCAFile(ca), std::nullopt);
    EXPECT_EQ(checkCAFile(key), "no certificate in " + key);
    EXPECT_EQ(checkCAFile(folder + "/dlrate-trust-none"),
              "open " + folder + "/dlrate-trust-none: No such file or directory");
    EXPECT_EQ(checkCAFile("/"), "open /: Is a directory");
    EXPECT_EQ(checkCAFile("/dev/null"), "open /dev/null: not a regular file");
    std::remove(ca.c_str());
    std::remove(key.c_str());
}

} // namespace
} // namespace dlrate
