/*
 * Supplies the OpenSSL BIO method whose reads, writes and resets are handed to functions the
 * caller registered. BIO_new runs call_new, which leaves the BIO without a record;
 * BIO_s_callback_set_data then attaches one, and until that happens the read, write and control
 * entry points answer 0. From there OpenSSL's calls pass through call_write, call_read and
 * call_ctrl to the recorded functions, with the user pointer as first argument. An exception from
 * those functions becomes a log line and an ordinary return value, except a forced stop of the
 * thread, which is rethrown.
 */
#include "libs/openssl/bio_s_callback.h"

#include "libs/base/log.h"
#include "libs/base/thread.h"

#include <cstdlib>
#include <cstring>

namespace z2iveroded {
namespace tls {

namespace {

bio_callback_data* recordOf(BIO* bio)
{
    return bio == nullptr ? nullptr : static_cast<bio_callback_data*>(BIO_get_data(bio));
}

void logBioError(const char* function, const char* text)
{
    try {
        log(LOG_ERROR, "BIO_CALLBACK", function, text);
    } catch (...) {
        // A forced stop of the thread unwinds on, through OpenSSL's frames;
        // nothing else may reach them, not even a failed log line.
        if (catchingForcedStop()) {
            throw;
        }
    }
}

// Returns null when OpenSSL cannot allocate the method; the setters are skipped then.
BIO_METHOD* makeMethod()
{
    BIO_METHOD* method = BIO_meth_new(BIO_TYPE_CALLBACK, "callback method");
    if (method != nullptr) {
        BIO_meth_set_write(method, call_write);
        BIO_meth_set_read(method, call_read);
        BIO_meth_set_puts(method, call_puts);
        BIO_meth_set_ctrl(method, call_ctrl);
        BIO_meth_set_create(method, call_new);
        BIO_meth_set_destroy(method, call_free);
    }
    return method;
}

}  // namespace

BIO_METHOD* BIO_s_callback()
{
    // Initialising a function-local static is thread-safe, so concurrent first callers still get
    // one shared method.
    static BIO_METHOD* const method = makeMethod();
    return method;
}

void BIO_s_callback_set_data(BIO* bio, void* user, bio_callback_write write, bio_callback_read read,
                             bio_callback_close close)
{
    if (bio == nullptr) {
        return;
    }
    // The record comes from malloc because call_free releases it with free. If the allocation
    // fails, the BIO's data becomes null and the BIO behaves as one without a record.
    bio_callback_data* record = static_cast<bio_callback_data*>(std::malloc(sizeof(bio_callback_data)));
    if (record != nullptr) {
        *record = bio_callback_data{write, read, close, user};
    }
    BIO_set_data(bio, record);
}

// Marks the BIO initialised at once, since OpenSSL refuses reads and writes on a BIO whose init
// flag is 0.
int call_new(BIO* bio)
{
    // The BIO's num field (-1 in OpenSSL 1.0) has no setter any more; no one reads it.
    BIO_set_init(bio, 1);
    BIO_set_data(bio, nullptr);
    BIO_clear_flags(bio, ~0);
    BIO_set_shutdown(bio, 0);
    return 1;
}

// Frees only the record; the object behind the user pointer stays with its owner. Clearing the
// data pointer makes a repeated call harmless.
int call_free(BIO* bio)
{
    if (bio == nullptr) {
        return 0;
    }
    if (BIO_get_data(bio) != nullptr) {
        std::free(BIO_get_data(bio));
        BIO_set_data(bio, nullptr);
        BIO_set_init(bio, 0);
        BIO_clear_flags(bio, ~0);
    }
    return 1;
}

int call_write(BIO* bio, const char* data, int n)
{
    bio_callback_data* record = recordOf(bio);
    if (record == nullptr) {
        return 0;
    }
    // A retry flag left from an earlier would-block would make OpenSSL take a later hard error for
    // a retry.
    BIO_clear_retry_flags(bio);
    if (record->write == nullptr) {
        return -1;
    }
    if (data == nullptr) {
        return 0;
    }
    try {
        return record->write(record->user, data, n);
    } catch (...) {
        if (catchingForcedStop()) {
            throw;
        }
        logBioError("call_write", "uncaught exception");
        return -1;
    }
}

int call_read(BIO* bio, char* buffer, int n)
{
    bio_callback_data* record = recordOf(bio);
    if (record == nullptr) {
        return 0;
    }
    BIO_clear_retry_flags(bio);
    if (record->read == nullptr) {
        return -1;
    }
    if (buffer == nullptr) {
        return 0;
    }
    try {
        return record->read(record->user, buffer, n);
    } catch (...) {
        if (catchingForcedStop()) {
            throw;
        }
        logBioError("call_read", "uncaught exception");
        return -1;
    }
}

int call_puts(BIO* bio, const char* text)
{
    // A null text gets length 0, so strlen never sees it, and call_write deals with the null
    // pointer.
    return call_write(bio, text, text == nullptr ? 0 : static_cast<int>(std::strlen(text)));
}

long call_ctrl(BIO* bio, int cmd, long num, void*)
{
    bio_callback_data* record = recordOf(bio);
    if (record == nullptr) {
        return 0;
    }
    switch (cmd) {
    case BIO_CTRL_RESET:
        if (record->close != nullptr) {
            try {
                record->close(record->user);
            } catch (...) {
                if (catchingForcedStop()) {
                    throw;
                }
                logBioError("call_ctrl", "uncaught exception");
            }
        }
        // Reset reports success even when the close function threw.
        return 1;
    case BIO_CTRL_GET_CLOSE:
        return BIO_get_shutdown(bio);
    case BIO_CTRL_SET_CLOSE:
        BIO_set_shutdown(bio, static_cast<int>(num));
        return 1;
    case BIO_CTRL_PENDING:
    case BIO_CTRL_WPENDING:
        logBioError("call_ctrl", "implement PENDING or WPENDING");
        return 0;
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
        // Nothing is buffered here, so a flush has no work left; OpenSSL needs a positive answer
        // to go on after flushing its handshake messages.
        return 1;
    default:
        // EOF, INFO, SET, GET, PUSH, POP and every newer code.
        return 0;
    }
}

}  // namespace tls
}  // namespace z2iveroded
