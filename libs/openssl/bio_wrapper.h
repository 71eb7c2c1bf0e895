// A thin value wrapper of an OpenSSL BIO pointer, of a BIO method pointer,
// and the interface of OpenSSL's BIO event callback. Copies share the
// pointer: nothing here duplicates or frees a BIO except destroy().
#pragma once

#include <openssl/bio.h>

namespace z2iveroded {
namespace tls {

class IO {
public:
    class Method {
    public:
        Method() = default;
        explicit Method(BIO_METHOD* method) : m_method(method) {}
        Method(const Method&) = default;
        Method& operator=(const Method&) = default;

        BIO_METHOD* handle() const { return m_method; }

    private:
        BIO_METHOD* m_method = nullptr;
    };

    // Receives OpenSSL's BIO events (see BIO_set_callback) once installed
    // by setCallback. It must not throw: OpenSSL's frames sit above it.
    class Callback {
    public:
        virtual ~Callback() = default;
        virtual long notify(IO& bio, int oper, const char* argp, int argi, long argl, long ret) = 0;
    };

    IO() = default;
    // A new BIO of the method (null when OpenSSL refuses it).
    explicit IO(Method& method);
    explicit IO(BIO* bio) : m_bio(bio) {}
    IO(const IO&) = default;
    IO& operator=(const IO&) = default;

    BIO* handle() const { return m_bio; }
    void handle(BIO* bio) { m_bio = bio; }
    bool isNull() const { return m_bio == nullptr; }
    // Frees the BIO; the pointer stays as it was.
    void destroy();

    // The BIO needs a BIO: the caller checks isNull() first.
    void setRetryRead();
    void setRetryWrite();
    void clearRetryFlags();
    // The callback must outlive the BIO's use.
    void setCallback(Callback& callback);

    // OpenSSL's BIO callback: forwards to the Callback that setCallback
    // installed as the BIO's callback argument.
    static long notify(BIO* bio, int oper, const char* argp, int argi, long argl, long ret);

private:
    BIO* m_bio = nullptr;
};

}  // namespace tls
}  // namespace z2iveroded
