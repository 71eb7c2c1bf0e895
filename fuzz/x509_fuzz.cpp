// Reads arbitrary bytes as a DER certificate (what a peer sends) and as PEM
// text, then everything the TLS layer reads of a certificate: names, DNS
// names, key identifiers, validity texts and checks. Never crashes; a
// certificate that decodes encodes to the same bytes.
#include "libs/openssl/tls_wrapper.h"
#include "libs/openssl/x509_wrapper.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void readEverything(const z2iveroded::tls::X509Cert& certificate)
{
    certificate.getSubjectName().toString();
    certificate.getIssuerName().toString();
    certificate.getSubjectName().getCN(-1);
    certificate.getSubjectAlternativeName();
    certificate.getSubjectKeyIdentifier();
    certificate.getAuthorityKeyIdentifier();
    certificate.getNotBefore();
    certificate.getNotAfter();
    certificate.isOutdated();
    certificate.isNotReady();
    certificate.alertExpired(6);
    certificate.isOldNuvoraPki();
    char out[61];
    if (z2iveroded::tls::getAuthorityKeyIdentifier(certificate.handle(), out) == 0 && std::strlen(out) > 59) {
        std::abort();
    }
    z2iveroded::tls::PublicKey key = certificate.getPublicKey();
    key.destroy();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace z2iveroded;
    if (size > 1 << 16) {
        return 0;
    }
    const String der = copy(reinterpret_cast<const char*>(data), static_cast<unsigned int>(size));
    tls::X509Cert certificate;
    if (certificate.readFromString(der)) {
        readEverything(certificate);
        tls::X509Cert again;
        if (!again.readFromString(certificate.toString()) || !again.equals(certificate)) {
            std::abort();
        }
    }
    std::vector<char> text(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    text.push_back('\0');
    tls::X509Cert fromPem;
    if (fromPem.loadFromMem(text.data(), "")) {
        readEverything(fromPem);
    }
    return 0;
}
