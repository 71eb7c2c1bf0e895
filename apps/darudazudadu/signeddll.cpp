/*
 * Moves a module's description and signature between objects and their serialized forms, and signs
 * or checks a module against them. The `write` methods fill an object from a reader, and the
 * `read` methods emit it to a writer. A check loads the key, then the signature file, then
 * compares the module's hash and verifies the signature. The hash ties the module file to the
 * description and the signature ties the description to the key, so neither test is enough alone.
 */
#include "apps/darudazudadu/signeddll.h"

#include "apps/darudazudadu/exceptions.h"
#include "apps/darudazudadu/modulekey.h"
#include "libs/base/base64.h"
#include "libs/base/caughtexception.h"
#include "libs/base/datetime.h"
#include "libs/base/exceptions.h"
#include "libs/base/file.h"
#include "libs/base/log.h"
#include "libs/base/regularfile.h"
#include "libs/base/systemerror.h"
#include "libs/base/thread.h"
#include "libs/openssl/digest.h"
#include "libs/openssl/evp_digest_wrapper.h"
#include "libs/xml/exceptions.h"
#include "libs/xml/parserreader.h"

#include <fcntl.h>

namespace z2iveroded {

void DllInfos::write(IReader& reader)
{
    reader.read(m_version);
    reader.read(m_name);
    reader.read(m_signdate);
    reader.read(m_sha256);
}

void DllInfos::write(IKeyReader& reader)
{
    reader["version"].read(m_version);
    reader["name"].read(m_name);
    reader["signdate"].read(m_signdate);
    reader["sha256"].read(m_sha256);
}

// The order has to match the positional `write` above. It is also the byte form that gets signed,
// so reordering or adding a field makes existing signatures fail.
void DllInfos::read(IWriter& writer) const
{
    writer.write(m_version);
    writer.write(m_name);
    writer.write(m_signdate);
    writer.write(m_sha256);
}

void DllInfos::read(IKeyWriter& writer) const
{
    writer["version"].write(m_version);
    writer["name"].write(m_name);
    writer["signdate"].write(m_signdate);
    writer["sha256"].write(m_sha256);
}

void SignedDll::write(IReader& reader)
{
    reader.read(m_infos);
    reader.read(m_signature);
}

void SignedDll::write(IKeyReader& reader)
{
    // Called on the same reader, not under a key of its own, so the description's keys lie beside
    // "signature" in one flat element.
    m_infos.write(reader);
    reader["signature"].read(m_signature);
}

void SignedDll::read(IWriter& writer) const
{
    writer.write(m_infos);
    writer.write(m_signature);
}

void SignedDll::read(IKeyWriter& writer) const
{
    m_infos.read(writer);
    writer["signature"].write(m_signature);
}

namespace {

// Logs first because the exception carries only its name and place, so the reason would otherwise
// be lost.
[[noreturn]] void refuseSignatureFile(const String& text)
{
    log(LOG_ERROR, "SignedDll", "loadFromFile", text);
    throw EBadSignature("EBadSignature", __FILE__, __LINE__);
}

}  // namespace

void SignedDll::loadFromFile(const String& path)
{
    if (!File::exists(path)) {
        // A file out of reach for a reason of the machine (a path too long,
        // no descriptor left) is not simply missing: the reason goes first.
        const OpenedFile probe = openRegularFile(path, O_RDONLY, Links::Follow, Owner::Anyone);
        if (probe.kind == FileKind::Unreadable) {
            logSystemError("SignedDll", "loadFromFile", String("Cannot open \"") + path + "\"", probe.error);
        }
        refuseSignatureFile(String("Missing signature file: ") + path);
    }
    try {
        xml::ParserReader document(path);
        // Fields are assigned one at a time: if "signdate" is missing, version and name are
        // already replaced when the exception leaves. The object should not be used after a failed
        // load.
        write(document["dll"]);
    } catch (const EFile&) {
        refuseSignatureFile(String("Cannot open dll signature ") + path);
    } catch (const EKeyReader&) {
        refuseSignatureFile("Error while parsing signature");
    } catch (const xml::EParserReader&) {
        refuseSignatureFile("Error while parsing signature");
    } catch (...) {
        // A forced stop of the thread unwinds through this handler too and has to be rethrown,
        // since swallowing it would end the whole program.
        if (catchingForcedStop()) {
            throw;
        }
        log(LOG_ERROR, "SignedDll", "loadFromFile", "Unhandled exception while parsing signature");
        logCaughtException("SignedDll", "loadFromFile");
        throw EBadSignature("EBadSignature", __FILE__, __LINE__);
    }
}

String SignedDll::hashFile(const String& modulePath)
{
    File module;
    if (!module.open(modulePath, File::READ)) {
        throw EFile("EFile", __FILE__, __LINE__);
    }
    tls::EVPDigest sha256("sha256");
    // The 32 digest bytes become 44 Base64 characters, the form in which the description stores
    // the hash.
    return Base64::encode(Digest::computehash(sha256, module));
}

bool SignedDll::verify(tls::RSA& key, const String& modulePath) const
{
    String hash;
    try {
        hash = hashFile(modulePath);
    } catch (const EFile&) {
        log(LOG_ERROR, "FileSignature", "verify", String("Cannot open module ") + modulePath);
        return false;
    }
    // This compares Base64 text, not decoded bytes, so the same digest spelled without its padding
    // would not match.
    if (hash != m_infos.getSha256()) {
        log(LOG_ERROR, "FileSignature", "verify", "bad hash ");
        return false;
    }
    // `m_signer` was bound to `m_infos` at construction, so this covers the description as it
    // stands now, including changes made through `getInfos()`.
    if (!m_signer.verifySignature(key, m_signature)) {
        log(LOG_ERROR, "FileSignature", "verify", "bad signature");
        return false;
    }
    return true;
}

void SignedDll::compute(ISign& signingKey, const String& modulePath)
{
    // Hashing comes first, so a module that cannot be opened throws before any field changes.
    m_infos.setSha256(hashFile(modulePath));
    m_infos.setSignDate(DateTime().toString());
    // Comes last because the signature covers the hash and date just set. Version and name must be
    // set before the call, as changing them later invalidates the signature.
    m_signature = m_signer.computeSignature(signingKey);
}

void verifyDllSignature(const String& modulePath, const String& signaturePath)
{
    tls::RSA key;
    if (!key.loadFromMem(detail::moduleVerificationKey, "", true)) {
        // A build whose key does not load accepts no module at all.
        log(LOG_ERROR, "DarudaZudadu", "verifyDllSignature", "The built-in verification key cannot be loaded");
        throw EBadSignature("EBadSignature", __FILE__, __LINE__);
    }
    SignedDll signature;
    signature.loadFromFile(signaturePath);
    if (!signature.verify(key, modulePath)) {
        log(LOG_ERROR, "DarudaZudadu", "verifyDllSignature", String("Bad dll signature for ") + modulePath);
        throw EBadSignature("EBadSignature", __FILE__, __LINE__);
    }
}

}  // namespace z2iveroded
