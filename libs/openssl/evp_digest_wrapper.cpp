/*
 * Runs an OpenSSL message digest whose state is one context and the flag m_good. Construction by
 * algorithm or name ends in init, which allocates and starts the context. A failing step or a call
 * of final clears the flag, and from then on update does nothing and final returns Memory::null.
 */
#include "libs/openssl/evp_digest_wrapper.h"

#include "libs/base/log.h"
#include "libs/openssl/err_wrapper.h"

namespace z2iveroded {
namespace tls {

EVPDigest::EVPDigest(const EVP_MD* digest)
{
    init(digest);
}

EVPDigest::EVPDigest(const char* name)
{
    initByName(name);
}

EVPDigest::EVPDigest(const String& name)
{
    initByName(name.str());
}

EVPDigest::EVPDigest(const EVPDigest& other) : Digest(other)
{
    m_context = EVP_MD_CTX_create();
    // The copy of a failed or finished digest stops at the first operand, so it is unusable too
    // and logs nothing.
    m_good = other.m_good && check(m_context != nullptr, "EVPDigest") &&
             check(EVP_MD_CTX_copy_ex(m_context, other.m_context), "EVPDigest");
}

EVPDigest::~EVPDigest()
{
    EVP_MD_CTX_destroy(m_context);
}

void EVPDigest::init(const EVP_MD* digest)
{
    m_context = EVP_MD_CTX_create();
    // A name OpenSSL knows may still fail here when no provider serves it.
    m_good = check(m_context != nullptr, "init") && check(EVP_DigestInit_ex(m_context, digest, nullptr), "init");
}

void EVPDigest::initByName(const char* name)
{
    const EVP_MD* digest = EVP_get_digestbyname(name);
    // Thrown before init allocates the context: the destructor does not run for a constructor that
    // throws.
    if (digest == nullptr) {
        log(LOG_ERROR, "EVPDigest", "initByName", String("Cannot retrive digest \"") + name + "\".");
        throw EEVPDigest("EEVPDigest", __FILE__, __LINE__);
    }
    init(digest);
}

bool EVPDigest::check(int result, const char* step)
{
    if (result != 1) {
        m_good = false;
        log(LOG_ERROR, "EVPDigest", step, Error::takeError());
    }
    return result == 1;
}

void EVPDigest::update(const Memory& data)
{
    if (m_good) {
        m_good = check(EVP_DigestUpdate(m_context, data.array(), data.size()), "update");
    }
}

Memory EVPDigest::final()
{
    if (!m_good) {
        return Memory::null;
    }
    // The context is spent either way.
    m_good = false;
    Memory result;
    unsigned int length = 0;
    if (!check(EVP_DigestFinal_ex(m_context, result.reserve(EVP_MAX_MD_SIZE), &length), "final")) {
        return Memory::null;
    }
    // The buffer was reserved for the longest digest; SHA-256, for example, sets length to 32 and
    // the rest is cut off.
    result.resize(length);
    return result;
}

}  // namespace tls
}  // namespace z2iveroded
