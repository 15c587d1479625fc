/*
 * Builds a self-signed CA in memory and uses its key to sign server certificates, which leave as
 * PEM text. Each certificate is filled in, given its extensions and signed last, because the
 * signature covers all that came before. A failed check throws, and Keys then frees what it
 * already holds. trustOnlyThisCa passes the CA certificate on to Qt.
 */
#include "tests/support/qel_test_tls.h"

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace {

void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("test TLS: ") + what);
}

EVP_PKEY* newKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key, "EVP_EC_gen");
    return key;
}

// The context names both certificates because values such as "hash" and "keyid:always" are
// computed from their keys. The public key must therefore be set before this is called.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext, "X509V3_EXT_conf_nid");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

// An unsigned certificate for subjectKey, issued by issuer (null: by itself).
X509* newCertificate(const std::string& commonName, EVP_PKEY* subjectKey, X509* issuer,
                     long serial) {
    X509* cert = X509_new();
    check(cert, "X509_new");
    // Version numbers start at zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, subjectKey);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    // A self-issued certificate carries its own subject as issuer; otherwise the names must match
    // for the chain to be built.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

std::string pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own buffer, so the text is copied before the BIO is freed.
    std::string out(data, size_t(size));
    BIO_free(bio);
    return out;
}

std::string pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string out(data, size_t(size));
    BIO_free(bio);
    return out;
}

// Gives each certificate in the process a different serial, starting at 1001, so one issuer does
// not repeat a number.
long nextSerial() {
    static long serial = 1000;
    return ++serial;
}

} // namespace

// Owns both handles. The OpenSSL free functions accept null, so a half-filled object can be
// destroyed too.
struct QelTestTls::Keys {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    ~Keys() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

QelTestTls::QelTestTls(const std::string& caName) : _ca(std::make_unique<Keys>()) {
    _ca->key = newKey();
    _ca->cert = newCertificate(caName, _ca->key, nullptr, nextSerial());
    addExtension(_ca->cert, _ca->cert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(_ca->cert, _ca->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The authority key identifier of issued certificates is taken from this one, so the CA must
    // have it before issue() runs.
    addExtension(_ca->cert, _ca->cert, NID_subject_key_identifier, "hash");
    check(X509_sign(_ca->cert, _ca->key, EVP_sha256()) > 0, "X509_sign (CA)");
}

// Defined here, where Keys is complete, as unique_ptr needs for deleting it.
QelTestTls::~QelTestTls() = default;

QByteArray QelTestTls::caCertificatePem() const {
    return QByteArray::fromStdString(pem(_ca->cert));
}

devserver::TlsCredentials QelTestTls::issue(const std::string& commonName,
                                            const std::vector<std::string>& altNames) const {
    // Freed on return or throw; the caller receives only PEM copies.
    Keys leaf;
    leaf.key = newKey();
    leaf.cert = newCertificate(commonName, leaf.key, _ca->cert, nextSerial());
    addExtension(leaf.cert, _ca->cert, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(leaf.cert, _ca->cert, NID_key_usage, "critical,digitalSignature");
    addExtension(leaf.cert, _ca->cert, NID_ext_key_usage, "serverAuth");
    addExtension(leaf.cert, _ca->cert, NID_authority_key_identifier, "keyid:always");
    std::string names;
    for (const std::string& n : altNames)
        names += (names.empty() ? "" : ",") + n;
    if (!names.empty())
        addExtension(leaf.cert, _ca->cert, NID_subject_alt_name, names);
    check(X509_sign(leaf.cert, _ca->key, EVP_sha256()) > 0, "X509_sign (server)");
    return {pem(leaf.cert), pem(leaf.key)};
}

void QelTestTls::trustOnlyThisCa() const {
    // This is a copy, so the change takes effect only once it is set back as the default.
    // setCaCertificates replaces the whole list rather than adding to it.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(QSslCertificate::fromData(caCertificatePem(), QSsl::Pem));
    QSslConfiguration::setDefaultConfiguration(config);
}
