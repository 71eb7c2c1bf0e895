/*
 * Exercises the certificate, name, store and time-text wrappers on certificates made on the spot
 * with the openssl tool. The fixture writes files into the test's folder, the wrappers load them,
 * and the results are compared as text or with the tool's own output. Failures are judged twice,
 * by the return value and by the log lines a LogCapture collects, which is made right before the
 * calls it watches. Several tests walk a table of cases, and the save test runs its subject in a
 * traced child process.
 */
#include "libs/openssl/pkcs12_wrapper.h"
#include "libs/openssl/tls_wrapper.h"
#include "libs/openssl/x509_wrapper.h"
#include "tests/openssl/pki.h"
#include "tests/support/logcapture.h"
#include "tests/support/syscallfilter.h"
#include "tests/support/syscallstepper.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

namespace z2iveroded {
namespace tls {
namespace {

using z2test::LogCapture;
using Lines = std::vector<std::string>;

// Goes by the stored length and not by a terminating NUL, so binary DER and names with a zero byte
// come through whole.
std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

class X509Test : public z2test::PkiTest {
protected:
    // A failed load is reported but does not stop the test, and an empty certificate is returned;
    // ASSERT macros cannot be used in a function that returns a value.
    X509Cert load(const std::string& name)
    {
        X509Cert certificate;
        EXPECT_TRUE(certificate.loadFromPem(path(name).c_str(), "")) << name;
        return certificate;
    }

    // A self-signed certificate of the subject, on the shared key.
    void makeSelfSigned(const std::string& name, const std::string& subject)
    {
        // One key for every certificate made here, which is why the tests can pack any of them
        // into a PKCS12 file together with "leaf".
        makeKey("leaf");
        // -utf8 is needed for subjects outside ASCII. The subject stands in single quotes for the
        // shell, so it must not contain one.
        ASSERT_TRUE(run("openssl req -x509 -new -utf8 -key leaf.key -subj '" + subject + "' -days 2 -out " + name));
    }

    // The second default password, for files that the system opens without
    // a configured one.
    static std::string defaultPassword(int index)
    {
        CharSplitter pieces(Pkcs12::defaultPasswords(), ';');
        String piece;
        // The index counts from zero: for 2, next() is called three times and the third piece is
        // returned.
        for (int i = 0; i <= index; ++i) {
            piece = pieces.next();
        }
        return text(piece);
    }
};

TEST_F(X509Test, NameTextTakesAFixedOrderAndTheFirstValueOfEachKind)
{
    // The subject's own order is O, OU, OU, CN, C, emailAddress. The text expected below starts
    // with C and drops the second OU, so neither order nor repeats follow the certificate.
    makeSelfSigned("named.pem", "/O=Example/OU=first/OU=second/CN=host1/C=FR/emailAddress=admin@example.org");
    makeSelfSigned("short.pem", "/O=Example/CN=host1");
    makeSelfSigned("accented.pem", "/CN=Zo\xc3\xab");
    const X509Cert named = load("named.pem");
    const X509Name name = named.getSubjectName();
    EXPECT_EQ("/C=FR/O=Example/OU=first/CN=host1/emailAddress=admin@example.org", text(name.toString()));
    EXPECT_EQ("first", text(name.getOrganizationUnit()));
    // The argument is the position after which the search starts, and -1 means from the beginning.
    // Here O is at 0 and the two OU at 1 and 2, so 1 finds "second" and 2 finds nothing.
    EXPECT_EQ("first", text(name.getOrganizationUnit(-1)));
    EXPECT_EQ("second", text(name.getOrganizationUnit(1))) << "the next one after position 1";
    EXPECT_EQ("", text(name.getOrganizationUnit(2)));
    EXPECT_EQ("", text(name.getLocality()));
    EXPECT_EQ("admin@example.org", text(name.getEmailAddress()));
    EXPECT_EQ(text(name.toString()), text(named.getIssuerName().toString())) << "self-signed";

    EXPECT_EQ("/O=Example/CN=host1", text(load("short.pem").getSubjectName().toString()));
    EXPECT_EQ("Zo\xc3\xab", text(load("accented.pem").getSubjectName().getCN(-1)));

    // An allocated name without entries and an X509Name without any name both read as empty text.
    // The test frees the first itself, so the wrapper must not.
    X509_NAME* empty = X509_NAME_new();
    EXPECT_EQ("", text(X509Name(empty).toString()));
    X509_NAME_free(empty);
    EXPECT_FALSE(X509Name().valid());
    EXPECT_EQ("", text(X509Name().getCN()));
}

TEST_F(X509Test, LoadPicksPkcs12OrPemByTheEnding)
{
    makeSelfSigned("cert.pem", "/CN=by ending");
    makePkcs12("cert.PFX", "cert", "leaf", "secret");
    // The last two copies carry the wrong ending for their content. Both must fail, since the
    // ending picks the loader and the content is not probed. The upper-case PFX shows that case
    // does not matter, and an unknown or missing ending means PEM.
    ASSERT_TRUE(run("cp cert.pem cert.crt && cp cert.pem cert && cp cert.pem pem.p12 && cp cert.PFX pkcs12.pem"));
    struct Case {
        const char* file;
        bool loads;
        const char* function;
        std::string error;
    } const cases[] = {
        {"cert.PFX", true, "", ""},
        {"cert.crt", true, "", ""},
        {"cert", true, "", ""},
        {"pem.p12", false, "loadFromP12", "cannot parse pkcs12 :" + path("pem.p12")},
        {"pkcs12.pem", false, "loadFromPem", path("pkcs12.pem") + " is not a PEM file"},
        {"absent.pfx", false, "loadFromP12", "error opening specified certificate's file :" + path("absent.pfx")},
        {"absent.pem", false, "loadFromPem", "error opening specified certificate's file :" + path("absent.pem")},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        X509Cert certificate;
        EXPECT_EQ(c.loads, certificate.load(path(c.file).c_str(), "secret")) << c.file;
        EXPECT_EQ(c.loads, certificate.valid()) << c.file;
        if (c.loads) {
            EXPECT_EQ("by ending", text(certificate.getSubjectName().getCN())) << c.file;
            // A successful load must leave no line behind.
            EXPECT_TRUE(capture.lines().empty()) << c.file;
        } else {
            EXPECT_EQ(Lines{c.error}, capture.texts("X509", c.function)) << c.file;
        }
    }
}

TEST_F(X509Test, Pkcs12PasswordListIsTriedInOrder)
{
    makeSelfSigned("cert.pem", "/CN=user");
    makePkcs12("given.p12", "cert", "leaf", "second");
    makePkcs12("default.p12", "cert", "leaf", defaultPassword(2));
    // Holds a key but no certificate, so the right password opens it and the load still fails,
    // with a different message.
    ASSERT_TRUE(run("openssl pkcs12 -export -nocerts -inkey leaf.key -passout pass:second -out keyonly.p12"));
    // The password is a list split at semicolons. An empty one falls back to the built-in
    // defaults, which open default.p12 but not given.p12. A configured one replaces the defaults,
    // so "first" does not open default.p12.
    struct Case {
        const char* file;
        const char* password;
        bool loads;
        std::string error;
    } const cases[] = {
        {"given.p12", "first;second", true, ""},
        {"given.p12", "second;first", true, ""},
        {"given.p12", "first;third", false, "error while reading private key!"},
        {"given.p12", "", false, "error while reading private key!"},
        {"default.p12", "", true, ""},
        {"default.p12", "first", false, "error while reading private key!"},
        {"keyonly.p12", "second", false, path("keyonly.p12") + " is not a PKCS12 file"},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        X509Cert certificate;
        EXPECT_EQ(c.loads, certificate.loadFromP12(path(c.file).c_str(), c.password)) << c.file << " " << c.password;
        // Wrong passwords on the way are not logged: "first;second" stays silent, and
        // "first;third" gives one line, not one for each attempt.
        EXPECT_EQ(c.error.empty() ? Lines{} : Lines{c.error}, capture.texts("X509", "loadFromP12"))
            << c.file << " " << c.password;
    }
}

TEST_F(X509Test, FailedLoadsKeepTheCertificateHeld)
{
    makeSelfSigned("cert.pem", "/CN=kept");
    write("junk.pem", "junk");
    X509Cert certificate = load("cert.pem");
    // Four loaders fail in turn on the same object. None may drop the old certificate before the
    // new one has been decoded.
    LogCapture capture;
    EXPECT_FALSE(certificate.loadFromPem(path("junk.pem").c_str(), ""));
    EXPECT_FALSE(certificate.loadFromMem("junk", ""));
    EXPECT_FALSE(certificate.readFromString("junk"));
    EXPECT_FALSE(certificate.loadFromP12(path("absent.p12").c_str(), ""));
    EXPECT_EQ("kept", text(certificate.getSubjectName().getCN()));
    // Loading from memory has no file name to report, so the message quotes the text itself.
    EXPECT_EQ(Lines{"junk is not a PEM file"}, capture.texts("X509", "loadFromMem"));
    EXPECT_EQ(Lines{"Error while decoding certificate from DER Format !"}, capture.texts("tls.X509", "readFromString"));
}

TEST_F(X509Test, DerAndPemRoundTrips)
{
    makeSelfSigned("cert.pem", "/CN=round trip");
    const X509Cert original = load("cert.pem");
    const String der = original.toString();
    ASSERT_FALSE(der.empty());
    EXPECT_EQ(output("openssl x509 -in cert.pem -outform DER"), text(der));

    X509Cert decoded;
    ASSERT_TRUE(decoded.readFromString(der));
    EXPECT_TRUE(decoded.equals(original));
    // Equal but with different handles: equals looks at the content, not at the pointer.
    EXPECT_NE(decoded.handle(), original.handle());

    X509Cert fromText;
    ASSERT_TRUE(fromText.loadFromMem(read("cert.pem").c_str(), nullptr));
    EXPECT_TRUE(fromText.equals(original));

    ASSERT_TRUE(original.valid());
    X509Cert copy = original;
    ASSERT_TRUE(copy.save(path("saved.pem").c_str()));
    EXPECT_TRUE(load("saved.pem").equals(original));
    EXPECT_FALSE(X509Cert().save(path("empty.pem").c_str()));
    EXPECT_EQ("", text(X509Cert().toString()));
}

// A save killed at each of its system calls in turn (in a traced child,
// before the call runs) leaves the old certificate or the new one, whole,
// with temporary files and without them (as on NFS); the next save leaves
// the certificate alone in its folder.
TEST_F(X509Test, ASaveKilledAtEachStepLeavesTheOldCertificateOrTheNewOneWhole)
{
    makeSelfSigned("old.pem", "/CN=old");
    makeSelfSigned("new.pem", "/CN=new");
    X509Cert old = load("old.pem");
    X509Cert fresh = load("new.pem");
    // A folder of its own, so that the listing at the end shows nothing but what the saves left
    // there.
    ASSERT_EQ(0, ::mkdir(path("saves").c_str(), 0700));
    const std::string target = path("saves/certificate.pem");
    for (const bool withUnnamedFiles : {true, false}) {
        SCOPED_TRACE(withUnnamedFiles ? "with O_TMPFILE" : "without O_TMPFILE");
        // Has no upper bound. It ends when step exceeds the number of calls the child makes, so
        // that the child finishes unharmed.
        for (int step = 1;; ++step) {
            SCOPED_TRACE("killed at step " + std::to_string(step));
            // Puts the old certificate back, as the round before may have left the new one. It
            // also has to succeed beside whatever a killed save left.
            ASSERT_TRUE(old.save(target.c_str()));
            int calls = 0;
            const z2test::TracedRun run = z2test::traceChild(
                [&] {
                    // Set inside the child, so the parent's own saves are not affected.
                    if (!withUnnamedFiles) {
                        z2test::refuseOpenWithFlag(O_TMPFILE, EOPNOTSUPP);
                    }
                    return fresh.save(target.c_str()) ? 0 : 1;
                },
                [&](const z2test::SyscallStop& stop) {
                    // The stop must be an entry to count, so a call is not counted again on its
                    // return. With step 3, two calls run and the third is killed before it does
                    // anything.
                    return stop.entry && ++calls == step ? z2test::AtStop::Kill : z2test::AtStop::Go;
                });
            if (!run.traced) {
                GTEST_SKIP() << "this system refuses to trace a child";
            }
            ASSERT_TRUE(run.status.has_value());
            X509Cert saved;
            ASSERT_TRUE(saved.loadFromPem(target.c_str(), ""));
            // Either certificate will do, but the load above must have succeeded: a truncated or
            // absent file fails there.
            EXPECT_TRUE(saved.equals(old) || saved.equals(fresh));
            if (WIFEXITED(*run.status)) {
                // The save made fewer calls: each one was a kill's.
                EXPECT_EQ(0, WEXITSTATUS(*run.status));
                EXPECT_TRUE(saved.equals(fresh));
                // An exit in the first round would mean that no kill had ever happened and nothing
                // was tested.
                EXPECT_GT(step, 1);
                break;
            }
            // Any other end, such as a crash of the save itself, is a failure.
            ASSERT_TRUE(WIFSIGNALED(*run.status) && WTERMSIG(*run.status) == SIGKILL);
        }
        // A completed save has to clear away the temporary files of the killed ones; ls -A would
        // list hidden ones as well.
        ASSERT_TRUE(fresh.save(target.c_str()));
        EXPECT_EQ("certificate.pem\n", output("ls -A saves"));
    }
}

TEST_F(X509Test, CopiesShareOneCertificate)
{
    makeSelfSigned("a.pem", "/CN=a");
    makeSelfSigned("b.pem", "/CN=b");
    makeSelfSigned("c.pem", "/CN=c");
    X509Cert first = load("a.pem");
    X509Cert second(first);
    EXPECT_EQ(first.handle(), second.handle());
    EXPECT_TRUE(first.equals(second));
    EXPECT_TRUE(X509Cert().equals(X509Cert())) << "two empty certificates";
    EXPECT_FALSE(first.equals(X509Cert()));

    // Shared: the other holder keeps the old certificate.
    X509Cert b = load("b.pem");
    // Assigns a duplicate, so that b and second do not hold the same X509. The assignment must let
    // go of the shared certificate without altering it, since first still reads "a".
    second = X509_dup(b.handle());
    EXPECT_EQ("a", text(first.getSubjectName().getCN()));
    EXPECT_EQ("b", text(second.getSubjectName().getCN()));

    // Alone: the certificate is replaced in place, copies made later see the new one.
    X509Cert c = load("c.pem");
    // Now first is the sole holder, as second has moved on to "b".
    first = X509_dup(c.handle());
    X509Cert third(first);
    EXPECT_EQ("c", text(third.getSubjectName().getCN()));
    // Assigning an object its own handle, or itself, must not free the certificate before taking
    // it again; the two names below would then be read from freed memory.
    first = first.handle();
    second = second;
    EXPECT_EQ("c", text(first.getSubjectName().getCN()));
    EXPECT_EQ("b", text(second.getSubjectName().getCN()));
}

TEST_F(X509Test, SubjectAlternativeNamesAreTheDnsNames)
{
    makeCa("ca", "/CN=Test CA");
    Leaf names;
    // Just the two DNS entries are expected back, in this order; the address and the mail entry
    // are left out.
    names.extensions = "subjectAltName = DNS:one.example, IP:127.0.0.1, email:a@b.example, DNS:two.example\n";
    makeLeaf("names", "ca", "/CN=names", names);
    Leaf hidden;
    // DNS "good" and DNS "b\0c": a NUL inside a name.
    hidden.extensions = "subjectAltName = DER:300b8204676f6f648203620063\n";
    makeLeaf("hidden", "ca", "/CN=hidden", hidden);
    Leaf none;
    none.extensions = "basicConstraints = CA:false\n";
    makeLeaf("none", "ca", "/CN=none", none);

    const Vector<String> found = load("names.pem").getSubjectAlternativeName();
    std::vector<std::string> texts;
    for (const String& name : found) {
        texts.push_back(text(name));
    }
    EXPECT_EQ((std::vector<std::string>{"one.example", "two.example"}), texts);
    // One name with a NUL empties the whole list. Read as a C string, "b\0c" would pass for "b".
    EXPECT_TRUE(load("hidden.pem").getSubjectAlternativeName().empty()) << "not even the good one";
    EXPECT_TRUE(load("none.pem").getSubjectAlternativeName().empty());
}

// The authority key identifier is read from position 5 of the extension's
// value: right for 30 81 LL 80 14 <20 bytes> (with issuer and serial, when
// they take the sequence past 127 bytes), one byte late for the short form
// 30 LL 80 NN <NN bytes>, and empty when nothing follows position 5.
TEST_F(X509Test, KeyIdentifiersOfEveryLength)
{
    const std::string id = "B91CC93C4129A28EC8352F329004DAD664ED2505";
    const std::string idText = "B9:1C:C9:3C:41:29:A2:8E:C8:35:2F:32:90:04:DA:D6:64:ED:25:05";
    // The two 60-character fields make the issuer name long enough to push the key identifier
    // extension past 127 bytes, where its length takes the longer 81 LL form.
    makeCa("ca", "/O=" + std::string(60, 'o') + "/OU=" + std::string(60, 'u') + "/CN=Old CA",
           "subjectKeyIdentifier = " + id + "\n");
    makeCa("small", "/CN=Small CA", "subjectKeyIdentifier = 01\n");
    EXPECT_EQ(idText, text(load("ca.pem").getSubjectKeyIdentifier()));
    EXPECT_EQ("01", text(load("small.pem").getSubjectKeyIdentifier()));

    // Traced for the short 20-byte case: the value is 30 16 80 14 B9 1C and so on, so position 5
    // holds 1C and the text lacks "B9:", the three characters substr(3) removes. In the long form
    // position 5 is B9 itself. The 1-byte value is five bytes in total, so nothing is left to
    // read.
    struct Case {
        const char* what;
        std::string extension;
        std::string text;
        // True just where the complete identifier is read; a text short of its first byte is not
        // recognised.
        bool oldPki;
    } const cases[] = {
        {"with issuer and serial", "keyid:always, issuer:always", idText, true},
        {"20 bytes, short header", "DER:30168014" + id, idText.substr(3), false},
        {"21 bytes, short header", "DER:30178015" + id + "00", idText.substr(3) + ":00", false},
        {"2 bytes", "DER:30048002B91C", "1C", false},
        {"1 byte", "DER:30038001B9", "", false},
        {"no byte", "DER:30028000", "", false},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Leaf leaf;
        leaf.extensions = "subjectKeyIdentifier = none\nauthorityKeyIdentifier = " + c.extension + "\n";
        const std::string name = "leaf" + std::to_string(serial++);
        makeLeaf(name, "ca", "/CN=leaf", leaf);
        const X509Cert certificate = load(name + ".pem");
        ASSERT_TRUE(certificate.valid());
        EXPECT_EQ(c.text, text(certificate.getAuthorityKeyIdentifier()));
        EXPECT_EQ(c.oldPki, certificate.isOldNuvoraPki());

        char out[61];
        // Filling with x exposes a missing terminator. Twenty bytes need 59 characters and a NUL,
        // which fits into 61.
        std::fill(out, out + sizeof out, 'x');
        EXPECT_EQ(0, getAuthorityKeyIdentifier(certificate.handle(), out));
        EXPECT_EQ(c.text, std::string(out));
    }
}

TEST_F(X509Test, MissingKeyIdentifiersAreLoggedAndEmpty)
{
    makeCa("ca", "/CN=Test CA");
    Leaf bare;
    bare.extensions = "subjectKeyIdentifier = none\nauthorityKeyIdentifier = none\n";
    makeLeaf("bare", "ca", "/CN=bare", bare);
    const X509Cert certificate = load("bare.pem");
    LogCapture capture;
    EXPECT_EQ("", text(certificate.getSubjectKeyIdentifier()));
    EXPECT_EQ("", text(certificate.getAuthorityKeyIdentifier()));
    EXPECT_FALSE(certificate.isOldNuvoraPki());
    EXPECT_FALSE(X509Cert().isOldNuvoraPki());
    char out[61];
    // A missing extension gives -1, while an identifier that reads as empty gave 0 in the test
    // above.
    EXPECT_EQ(-1, getAuthorityKeyIdentifier(certificate.handle(), out));
    EXPECT_EQ(Lines{"cannot read subject key identifier"}, capture.texts("tls.X509", "getSubjectKeyIdentifier"));
    // Two lines: one from the direct call, one from isOldNuvoraPki, which reads the identifier
    // too. The free function logs its own line under another component.
    EXPECT_EQ((Lines{"cannot read authority key identifier", "cannot read authority key identifier"}),
              capture.texts("tls.X509", "getAuthorityKeyIdentifier"));
    EXPECT_EQ(Lines{"x509 not valid !"}, capture.texts("tls.X509", "isV20"));
    EXPECT_EQ(Lines{"cannot read authority key identifier"}, capture.texts("TLS", "verifyCallback"));
}

TEST(AsnTimeTest, TimesReadAsText)
{
    // Two-digit years split at 50: 49 is 2049 and 50 is 1950. Missing seconds read as 00, missing
    // minutes make the time unreadable. GMT appears when the value ends in Z. Months 00 and 13, a
    // stray letter or a type that is not a time give empty text.
    struct Case {
        int type;
        const char* time;
        const char* text;
    } const cases[] = {
        {V_ASN1_UTCTIME, "310305070409Z", "Mar  5 07:04:09 2031 GMT"},
        {V_ASN1_UTCTIME, "491231235959Z", "Dec 31 23:59:59 2049 GMT"},
        {V_ASN1_UTCTIME, "500101000000Z", "Jan  1 00:00:00 1950 GMT"},
        {V_ASN1_UTCTIME, "3103050704Z", "Mar  5 07:04:00 2031 GMT"},
        {V_ASN1_UTCTIME, "310305070409", "Mar  5 07:04:09 2031"},
        {V_ASN1_GENERALIZEDTIME, "20311105070409Z", "Nov  5 07:04:09 2031 GMT"},
        {V_ASN1_GENERALIZEDTIME, "195012310000Z", "Dec 31 00:00:00 1950 GMT"},
        {V_ASN1_UTCTIME, "3103050704", "Mar  5 07:04:00 2031"},
        {V_ASN1_UTCTIME, "31030507", ""},
        {V_ASN1_UTCTIME, "", ""},
        {V_ASN1_UTCTIME, "311305070409Z", ""},
        {V_ASN1_UTCTIME, "310005070409Z", ""},
        {V_ASN1_UTCTIME, "31x305070409Z", ""},
        {V_ASN1_GENERALIZEDTIME, "2031030507Z", ""},
        {V_ASN1_OCTET_STRING, "310305070409Z", ""},
    };
    for (const Case& c : cases) {
        ASN1_STRING* time = ASN1_STRING_type_new(c.type);
        // With -1 the length is taken from the C string. The content is not checked here, so
        // malformed times can be stored as well.
        ASSERT_EQ(1, ASN1_STRING_set(time, c.time, -1));
        EXPECT_EQ(c.text, text(asnTime2String(time))) << c.time;
        ASN1_STRING_free(time);
    }
    EXPECT_EQ("", text(asnTime2String(nullptr)));
}

TEST_F(X509Test, ValidityChecks)
{
    makeCa("ca", "/CN=Test CA");
    // The alert differs from being outdated: at 23 hours past the end it is still off, at 25 hours
    // it is on. A certificate about to expire does not raise it either.
    struct Case {
        const char* name;
        long start;
        long end;
        bool outdated;
        bool notReady;
        bool alert6;
    } const cases[] = {
        {"valid", -hour, 30 * day, false, false, false},
        {"within a day", -day, 23 * hour, false, false, false},
        {"expired 23 hours ago", -2 * day, -23 * hour, true, false, false},
        {"expired 25 hours ago", -2 * day, -25 * hour, true, false, true},
        {"not yet valid", day, 30 * day, false, true, false},
    };
    int serial = 0;
    for (const Case& c : cases) {
        Leaf leaf;
        leaf.start = c.start;
        leaf.end = c.end;
        const std::string name = "leaf" + std::to_string(serial++);
        makeLeaf(name, "ca", "/CN=leaf", leaf);
        const X509Cert certificate = load(name + ".pem");
        EXPECT_EQ(c.outdated, certificate.isOutdated()) << c.name;
        EXPECT_EQ(c.notReady, certificate.isNotReady()) << c.name;
        EXPECT_EQ(c.alert6, certificate.alertExpired(6)) << c.name;
        EXPECT_TRUE(text(certificate.getNotAfter()).find(" GMT") != std::string::npos) << c.name;
    }
}

TEST_F(X509Test, PublicKeyAndStore)
{
    makeCa("ca", "/CN=Test CA");
    const X509Cert certificate = load("ca.pem");
    PublicKey key = certificate.getPublicKey();
    ASSERT_TRUE(key.valid());
    EXPECT_EQ("RSA", text(key.getPKType()));
    key.destroy();

    X509Store store;
    EXPECT_FALSE(store.valid());
    x509_store_st* made = store.create();
    ASSERT_NE(nullptr, made);
    // A second create returns the existing store; a new one would lose what had been loaded.
    EXPECT_EQ(made, store.create()) << "made once";
    EXPECT_EQ(1, store.loadFile(path("ca.pem").c_str(), X509_FILETYPE_PEM));
    EXPECT_EQ(0, store.loadFile(path("absent.pem").c_str(), X509_FILETYPE_PEM));
    EXPECT_EQ(1, store.loadDir(path("").c_str(), X509_FILETYPE_PEM));
    // The absent file leaves entries in the error queue, which must not reach later tests.
    ERR_clear_error();
    // The test releases the store itself, through the raw handle.
    X509_STORE_free(store.handle());
}

}  // namespace
}  // namespace tls
}  // namespace z2iveroded
