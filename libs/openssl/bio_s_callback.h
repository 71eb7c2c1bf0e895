// The "callback method": an OpenSSL BIO that stores nothing and opens
// nothing. Every read and write of the TLS engine goes to the functions
// recorded in the BIO's data by BIO_s_callback_set_data, with the user
// pointer given there; a reset request calls the close function. No
// exception ever leaves these functions into OpenSSL.
#pragma once

#include <openssl/bio.h>

namespace z2iveroded {
namespace tls {

using bio_callback_write = int (*)(void* user, const char* data, int n);
using bio_callback_read = int (*)(void* user, char* buffer, int n);
using bio_callback_close = void (*)(void* user);

// What a callback BIO keeps in its data pointer (malloc'ed, freed by call_free).
struct bio_callback_data {
    bio_callback_write write;
    bio_callback_read read;
    // May be null.
    bio_callback_close close;
    void* user;
};

// The BIO type number of the method (48, no type flags).
const int BIO_TYPE_CALLBACK = 48;

// The method, made once and kept for the life of the process.
BIO_METHOD* BIO_s_callback();
// Records the functions and the user pointer in a BIO of the method; call
// once per BIO. A null bio does nothing.
void BIO_s_callback_set_data(BIO* bio, void* user, bio_callback_write write, bio_callback_read read,
                             bio_callback_close close);

// The method's entry points.
// The write function's result; 0 for null data or without a record, -1
// without a write function or when the function throws (ERROR line). The
// retry flags are cleared first, so only the function can set them.
int call_write(BIO* bio, const char* data, int n);
// The same for reads.
int call_read(BIO* bio, char* buffer, int n);
int call_puts(BIO* bio, const char* text);
// Reset calls the close function; flush and dup succeed; get and set
// close read and write the shutdown flag; pending counts are not kept
// (ERROR line, 0); anything else is 0.
long call_ctrl(BIO* bio, int cmd, long num, void* ptr);
int call_new(BIO* bio);
int call_free(BIO* bio);

}  // namespace tls
}  // namespace z2iveroded
