#include "http/trust_store.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dlrate {
namespace {

// Far more than any bundle of CA certificates (the system's is some 200 KiB).
constexpr off_t maxCAFileBytes = off_t{16} << 20;

const char* fromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// Certificates that cannot be read are left out, as the system's own tools do: a server they
// would have vouched for then fails verification with the usual message.
X509_STORE* loadTrustStore(const std::vector<std::string>& caFiles) {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return nullptr;
    // libcurl's built-in places (the system's) unless the environment names others.
    const char* file = fromEnvironment("SSL_CERT_FILE");
    const char* dir = fromEnvironment("SSL_CERT_DIR");
    if (file == nullptr || dir == nullptr) {
        CURL* probe = curl_easy_init();
        char* builtIn = nullptr;
        if (probe != nullptr && file == nullptr &&
            curl_easy_getinfo(probe, CURLINFO_CAINFO, &builtIn) == CURLE_OK)
            file = builtIn;
        if (probe != nullptr && dir == nullptr &&
            curl_easy_getinfo(probe, CURLINFO_CAPATH, &builtIn) == CURLE_OK)
            dir = builtIn;
        // The built-in texts are static: they outlive the probe.
        curl_easy_cleanup(probe);
    }
    if (file != nullptr) X509_STORE_load_file(store, file);
    if (dir != nullptr) X509_STORE_load_path(store, dir);
    // Checked when the options were read; they add to the places above, never replace them.
    for (const std::string& caFile : caFiles) X509_STORE_load_file(store, caFile.c_str());
    // Read errors from the loads above are not the handshake's: keep them out of its report.
    ERR_clear_error();
    // As libcurl sets up its own stores: the shortest chain to any trusted certificate counts.
    X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

CURLcode onSslContext(CURL*, void* context, void* caFiles) noexcept {
    // Shared by every loop's connections; every transfer of a run names the same files.
    static X509_STORE* const store =
        loadTrustStore(*static_cast<const std::vector<std::string>*>(caFiles));
    if (store == nullptr) return CURLE_OUT_OF_MEMORY;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), store);
    return CURLE_OK;
}

} // namespace

void useSharedTrustStore(CURL* easy, const std::vector<std::string>& caFiles) {
    // libcurl would load its own files into each new connection's store; ours replaces it.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &onSslContext);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &caFiles);
}

std::optional<std::string> checkCAFile(std::string_view path) {
    std::string name(path);
    auto refused = [&name](const std::string& reason) { return "open " + name + ": " + reason; };
    // Without blocking: a FIFO that no process writes to would hold the run up before it starts.
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return refused(std::strerror(errno));
    struct stat info {};
    std::string text;
    std::optional<std::string> problem;
    if (fstat(fd, &info) != 0) {
        problem = refused(std::strerror(errno));
    } else if (S_ISDIR(info.st_mode)) {
        problem = refused(std::strerror(EISDIR));
    } else if (!S_ISREG(info.st_mode)) {
        // The trust store reads the file again when the first TLS connection is made: only a
        // regular file reads the same twice.
        problem = refused("not a regular file");
    } else if (info.st_size > maxCAFileBytes) {
        problem = refused("larger than " + std::to_string(maxCAFileBytes >> 20) + " MiB");
    } else {
        text.resize(static_cast<size_t>(info.st_size));
        size_t got = 0;
        while (got < text.size()) {
            ssize_t n = read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                problem = refused(std::strerror(errno));
                break;
            }
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        text.resize(got);
    }
    close(fd);
    if (problem) return problem;
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (bio == nullptr) return refused("out of memory");
    // The same reading the trust store gives the file: PEM certificates, other blocks passed over.
    int certificates = 0;
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        certificates++;
        X509_free(certificate);
    }
    BIO_free(bio);
    ERR_clear_error();
    if (certificates == 0) return "no certificate in " + name;
    return std::nullopt;
}

} // namespace dlrate
