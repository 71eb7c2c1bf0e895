/*
 * Checks the process-wide OpenSSL set-up and the error texts of the wrappers. The tests do no
 * set-up of their own, so tables, random source and locks must be ready when main starts. The
 * locking callbacks are called directly, as the library would call them, and a second thread then
 * tells whether the mutex is held.
 */
#include "libs/openssl/err_wrapper.h"
#include "libs/openssl/tls_wrapper.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace z2iveroded {
namespace tls {
namespace {

// Asks from another thread because the holder's own attempt could succeed on a recursive mutex.
// The helper unlocks what it took, and the join makes reading taken free of a race.
bool lockedElsewhere(Mutex& mutex)
{
    bool taken = false;
    std::thread other([&] {
        taken = mutex.tryLock();
        if (taken) {
            mutex.unlock();
        }
    });
    other.join();
    return !taken;
}

TEST(TlsSetupTest, TablesAndRandomAreReadyBeforeMain)
{
    EXPECT_NE(nullptr, EVP_get_digestbyname("sha256"));
    EXPECT_NE(nullptr, EVP_get_cipherbyname("aes-128-cbc"));
    EXPECT_EQ(1, RAND_status());
    ASSERT_NE(nullptr, tlsLocks);
}

TEST(TlsSetupTest, LockingCallbackLocksAndUnlocksLockN)
{
    const int last = CRYPTO_num_locks() - 1;
    // The CRYPTO_LOCK bit alone decides: with it the call locks, without it the next call unlocks.
    // The extra bit 8 is in both and must change nothing.
    TLSInitializer::lockingCallback(CRYPTO_LOCK | 8, last, __FILE__, __LINE__);
    EXPECT_TRUE(lockedElsewhere(tlsLocks[last]));
    TLSInitializer::lockingCallback(8, last, __FILE__, __LINE__);
    EXPECT_FALSE(lockedElsewhere(tlsLocks[last]));
}

TEST(TlsSetupTest, ThreadIdTellsThreadsApart)
{
    const unsigned long mine = TLSInitializer::threadId();
    EXPECT_EQ(mine, TLSInitializer::threadId());
    unsigned long other = mine;
    // The temporary thread is joined within this statement, so other is written before it is
    // compared.
    std::thread([&] { other = TLSInitializer::threadId(); }).join();
    EXPECT_NE(mine, other);
}

TEST(TlsSetupTest, DynamicLocksRememberWhereTheyWereUsed)
{
    CRYPTO_dynlock_value* lock = ssl_dyn_create_function("create.c", 1);
    ASSERT_NE(nullptr, lock);
    EXPECT_STREQ("create.c", lock->file);
    EXPECT_EQ(1, lock->line);
    // Each call overwrites the file and line noted by the one before.
    ssl_dyn_lock_function(CRYPTO_LOCK, lock, "lock.c", 2);
    EXPECT_STREQ("lock.c", lock->file);
    EXPECT_EQ(2, lock->line);
    EXPECT_TRUE(lockedElsewhere(lock->mutex));
    ssl_dyn_lock_function(0, lock, "unlock.c", 3);
    EXPECT_FALSE(lockedElsewhere(lock->mutex));
    ssl_dyn_destroy_function(lock, "destroy.c", 4);
    ssl_dyn_destroy_function(nullptr, "destroy.c", 5);
}

TEST(TlsSetupTest, ErrorCodesReadAsText)
{
    // ERR_peek_error returns the oldest entry, so leftovers of earlier tests have to go first.
    ERR_clear_error();
    EXPECT_EQ(nullptr, EVP_get_digestbyname("no-such-digest"));
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // No cipher was ever chosen, so this fails and leaves an error to read.
    EXPECT_EQ(0, EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, nullptr));
    EVP_CIPHER_CTX_free(context);
    // Peeking leaves the entry queued for takeError further down.
    const unsigned long code = ERR_peek_error();
    ASSERT_NE(0ul, code);
    const std::string text = Error::getString(code);
    EXPECT_EQ(0u, text.find("error:")) << text;
    char buffer[256];
    EXPECT_EQ(buffer, Error::getString(code, buffer));
    EXPECT_EQ(text, buffer);
    ASSERT_NE(nullptr, Error::getLibString(code));
    EXPECT_NE(std::string::npos, text.find(Error::getLibString(code))) << text;
    ASSERT_NE(nullptr, Error::getReasonString(code));
    EXPECT_NE(std::string::npos, text.find(Error::getReasonString(code))) << text;
    // OpenSSL 3 keeps no function names: the pointer is null, and callers
    // must not make a String of it.
    EXPECT_EQ(nullptr, Error::getFuncString(code));

    EXPECT_EQ(text, std::string(Error::takeError().str()));
    EXPECT_EQ(0ul, ERR_peek_error()) << "the queue is empty afterwards";
}

TEST(TlsSetupTest, VersionNamesTheLibrary)
{
    const String version = TLS::getOpensslVersion();
    EXPECT_EQ(0, std::strncmp("OpenSSL ", version.str(), 8)) << version.str();
}

}  // namespace
}  // namespace tls
}  // namespace z2iveroded
