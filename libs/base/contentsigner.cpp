/*
 * Signs a content and checks signatures over it, carried as Base64 text; both directions take
 * their bytes from byteForm, so changing its output breaks signatures made earlier.
 */
#include "libs/base/contentsigner.h"

#include "libs/base/base64.h"
#include "libs/base/stringwriter.h"

namespace z2iveroded {

String ContentSigner::byteForm() const
{
    String bytes;
    StringWriter writer(bytes);
    writer.write(m_content);
    return bytes;
}

String ContentSigner::computeSignature(ISign& signer) const
{
    // An empty result from the signer becomes String::null and is never encoded.
    const Memory signature = signer.sign(Memory(byteForm()));
    if (signature.empty()) {
        return String::null;
    }
    return Base64::encode(signature);
}

bool ContentSigner::verifySignature(tls::RSA& key, const String& signature) const
{
    // Held in a local because verify gets a bare pointer into it; a result of zero or below gives
    // false.
    const String bytes = byteForm();
    const Memory decoded = Base64::decode(signature);
    // verify checks the decoded length against the key's modulus size.
    return key.verify(reinterpret_cast<const unsigned char*>(bytes.array()), bytes.length(), decoded.array(),
                      decoded.size()) > 0;
}

}  // namespace z2iveroded
