/*
 * Checks how a gateway reply in JSON becomes a typed configuration record. MediationResponse
 * parses the envelope, ClientConfiguration::load() picks the record type from the "result" part,
 * and accept() calls the dispatcher overload for that type. The tests feed hand-built JSON through
 * this path, mostly by way of Loaded, and look at the result from inside dispatchers that either
 * note the call or check the fields. Refusals are checked twice, by exception type and by the log
 * line that names the cause.
 */
#include "apps/darudazudadu/clientconfiguration.h"

#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace z2iveroded;

namespace {

// Goes by the stored length, so the comparison covers the whole value and a failure prints it as
// text.
std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

// Callers pass temporaries that die at the end of the expression, while the reply made from them
// is read later, so the result must not lean on the argument's buffer.
String owned(const std::string& s)
{
    return copy(s.data(), static_cast<unsigned int>(s.size()));
}

// Records which dispatch a record called, and with what.
class RecordingDispatcher : public ClientConfigurationDispatcher {
public:
    void dispatch(ClientHostcheckerDllConfiguration& c) override { calls.push_back("hostchecker " + text(c.m_language)); }
    void dispatch(ClientPluginDllConfiguration& c) override
    {
        // This record holds its organisation name as a GatewayName, hence the extra text(); the
        // record without a tunnel holds a plain String.
        calls.push_back("plugindll " + text(c.m_orgname.text()));
    }
    void dispatch(NoTunnelClientPluginDllConfiguration& c) override
    {
        calls.push_back("plugindllnotunnel " + text(c.m_orgname));
    }

    // One entry per call, in order. Comparing it with a one-element list therefore proves that a
    // single overload ran, and ran once.
    std::vector<std::string> calls;
};

// One platform's module entry, placed under "mac" or "linux64" by the tests, so their expected
// values such as "m.so" and "1.2" come from here.
const char* const dll =
    R"({"filename": "m.zip", "md5": "0123", "urlpath": "/dl/", "pattern": "m.so", "version": "1.2"})";

// Writes a complete tunnel record, leaving out the key named by the argument. The default empty
// name matches no key, so everything is written; a misspelt name does the same without any
// warning.
std::string pluginDll(const std::string& without = "")
{
    // The second half of each pair is raw JSON, so text values carry their own quotes while
    // objects and arrays stand bare.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"type", "\"plugindll\""},
        {"orgname", "\"org\""},
        {"server", "\"srv\""},
        {"certPassword", "\"pw\""},
        {"login", "\"alice\""},
        {"ticket", "\"tk\""},
        {"sessionid", "\"sid\""},
        {"pluginDlls", std::string("{\"mac\": ") + dll + "}"},
        {"certificates",
         R"({"cert": {"filename": "u.p12", "urlpath": "/c/"}, "ca": {"filename": "ca.pem", "urlpath": "/c/"}})"},
        {"clientid", "\"cid\""},
        {"sslservercertname", R"(["b.example", "a.example"])"},
    };
    std::string json = "{";
    for (const auto& key : keys) {
        if (key.first != without) {
            // The comma depends on what has been written, not on the position in the list: with
            // only "{" there, size is 1 and no comma goes in. Leaving out "type" would thus still
            // start correctly with {"orgname".
            json += (json.size() > 1 ? ", \"" : "\"") + key.first + "\": " + key.second;
        }
    }
    return json + "}";
}

// The envelope of a successful reply around the result, read as the
// controller reads it.
struct Loaded {
    // Either step can throw: the envelope with EMediationResponse, the record with
    // EClientConfiguration or EConfMissingKey. Tests of refused records rely on the envelope being
    // valid, so that the exception comes from load().
    explicit Loaded(const std::string& result)
        : response(owned(R"({"success": true, "result": )" + result + "}")),
          configuration(ClientConfiguration::load(response.getReader()["result"]))
    {
    }

    // Must stay declared before configuration: members are initialised in declaration order, and
    // load() reads from this reply. It is also destroyed after the configuration.
    MediationResponse response;
    gc::Pointer<ClientConfiguration> configuration;
};

TEST(MediationResponse, ReadsEnvelopes)
{
    struct Case {
        const char* name;
        const char* text;
        bool success;
        unsigned int code;
        const char* exception;
    };
    // Absent optional parts read as 0 and empty text. A code of "seven" is treated like an absent
    // one and does not make the reply fail, unlike an unreadable "success" in the next test.
    const Case cases[] = {
        {"failure without anything else", R"({"success": false})", false, 0, ""},
        {"failure with code and text", R"({"success": false, "code": 7, "exception": "denied"})", false, 7, "denied"},
        {"success with a result", R"({"success": true, "result": {"type": "x"}})", true, 0, ""},
        {"an unreadable optional code is left out", R"({"success": false, "code": "seven"})", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MediationResponse response(c.text);
        EXPECT_EQ(c.success, response.m_success);
        EXPECT_EQ(c.code, response.m_code);
        EXPECT_EQ(c.exception, text(response.m_exception));
    }
}

TEST(MediationResponse, RefusesWhatIsNoEnvelope)
{
    struct Case {
        const char* name;
        std::string text;
        const char* className;
        const char* method;
        const char* line;
    };
    // A result is demanded only when success is true; the test above accepts a bare failure. The
    // last row is balanced JSON, 5000 opening and 5000 closing brackets, so its depth is the
    // reason for the refusal and not its syntax.
    const Case cases[] = {
        {"not JSON", "<html>502</html>", "JSONWrapperFromString", "", "unable to parse json !"},
        {"no success", R"({"result": {}})", "ConfReadHelper", "readKey", "Missing tag: <success>"},
        {"success not a boolean", R"({"success": "yes"})", "ConfReadHelper", "readKey",
         "Error while reading key: \"success\""},
        {"success without result", R"({"success": true})", "ConfReadHelper", "get", "Missing tag: <result>"},
        {"an array", "[true]", "ConfReadHelper", "readKey", "Missing tag: <success>"},
        {"nested beyond the parser's limit", std::string(5000, '[') + std::string(5000, ']'),
         "JSONWrapperFromString", "", "unable to parse json !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        z2test::LogCapture capture;
        EXPECT_THROW(MediationResponse(owned(c.text)), EMediationResponse);
        // All rows throw the same exception type, so the log line, looked up by the class and
        // method that wrote it, is what tells the causes apart.
        EXPECT_EQ(std::vector<std::string>{c.line}, capture.texts(c.className, c.method));
    }
}

TEST(ClientConfiguration, LoadsTheTunnelPluginRecord)
{
    const Loaded loaded(pluginDll());
    EXPECT_EQ("plugindll", text(loaded.configuration->getType()));
    RecordingDispatcher dispatcher;
    // accept() knows the concrete record behind the base pointer and picks the overload; the
    // caller needs no cast.
    loaded.configuration->accept(dispatcher);
    EXPECT_EQ(std::vector<std::string>{"plugindll org"}, dispatcher.calls);
}

TEST(ClientConfiguration, DispatchesEachTypeToItsOwnSlot)
{
    // The line breaks inside the raw strings land between JSON tokens, where whitespace is
    // allowed.
    const std::string hostchecker = std::string(R"({"type": "hostchecker", "hostcheckerDlls": {"mac": )") + dll +
                                    R"(}, "hostcheckingrequest": "rq", "responseurl": "/r", "hostname": "h",
                                        "language": "fr", "hostcheckingtimer": 30})";
    const std::string noTunnel = std::string(R"({"type": "plugindllnotunnel", "orgname": "o2", "pluginDlls": {"mac": )") +
                                 dll + R"(}, "service": "svc", "clientid": "c", "safetype": -3})";
    struct Case {
        std::string result;
        const char* call;
    };
    // Each expected call pairs the overload's label with a value from the record, such as "fr"
    // from "language", so a right slot with a wrongly filled record fails too.
    for (const Case& c : {Case{hostchecker, "hostchecker fr"}, Case{noTunnel, "plugindllnotunnel o2"},
                          Case{pluginDll(), "plugindll org"}}) {
        SCOPED_TRACE(c.call);
        const Loaded loaded(c.result);
        RecordingDispatcher dispatcher;
        loaded.configuration->accept(dispatcher);
        EXPECT_EQ(std::vector<std::string>{c.call}, dispatcher.calls);
    }
}

// The values reach the records as the sub-clients read them.
class RecordReader : public ClientConfigurationDispatcher {
public:
    void dispatch(ClientHostcheckerDllConfiguration& c) override
    {
        EXPECT_EQ("rq", text(c.m_hostcheckingRequest));
        EXPECT_EQ(30u, c.m_hostcheckingTimer);
        EXPECT_EQ("/r", text(c.m_responseUrl));
        EXPECT_EQ("m.so", text(c.m_hostcheckerDlls.m_mac.m_pattern.text()));
    }
    void dispatch(ClientPluginDllConfiguration& c) override
    {
        EXPECT_EQ("srv", text(c.m_server));
        EXPECT_EQ("pw", text(c.m_certPassword));
        EXPECT_EQ("alice", text(c.m_login));
        EXPECT_EQ("tk", text(c.m_ticket));
        EXPECT_EQ("sid", text(c.m_sessionId));
        EXPECT_EQ("cid", text(c.m_clientId));
        EXPECT_EQ("m.zip", text(c.m_pluginDlls.m_mac.m_filename.text()));
        EXPECT_EQ("0123", text(c.m_pluginDlls.m_mac.m_md5));
        EXPECT_EQ("/dl/", text(c.m_pluginDlls.m_mac.m_urlpath));
        EXPECT_EQ("1.2", text(c.m_pluginDlls.m_mac.m_version));
        // The JSON has no "win32" entry. A missing platform leaves its module entry empty rather
        // than failing the load.
        EXPECT_TRUE(c.m_pluginDlls.m_win32.m_filename.text().empty());
        EXPECT_EQ("u.p12", text(c.m_certificates.m_cert.m_filename.text()));
        // The certificate entries carry no "md5", which is accepted and reads as empty.
        EXPECT_TRUE(c.m_certificates.m_cert.m_md5.empty());
        EXPECT_EQ("ca.pem", text(c.m_certificates.m_ca.m_filename.text()));
        std::vector<std::string> names;
        for (const String& name : c.m_sslServerCertNames) {
            names.push_back(text(name));
        }
        // The names keep the order of the reply, "b.example" before "a.example", so sorting them
        // would fail here. The outer parentheses keep the macro from splitting the list at its
        // comma.
        EXPECT_EQ((std::vector<std::string>{"b.example", "a.example"}), names);
    }
    void dispatch(NoTunnelClientPluginDllConfiguration& c) override
    {
        EXPECT_EQ("svc", text(c.m_service));
        // A negative number shows that this field is signed, while the host checker's timer above
        // is compared as unsigned.
        EXPECT_EQ(-3, c.m_safeType);
    }
};

TEST(ClientConfiguration, RecordsHoldTheirKeys)
{
    RecordReader reader;
    // The temporary Loaded lives until the end of the statement, so the reply and record still
    // exist while accept() runs. The expectations sit in the reader's methods; which overload gets
    // called is the matter of DispatchesEachTypeToItsOwnSlot.
    Loaded(pluginDll()).configuration->accept(reader);
    Loaded(std::string(R"({"type": "hostchecker", "hostcheckerDlls": {"mac": )") + dll +
           R"(}, "hostcheckingrequest": "rq", "responseurl": "/r", "hostname": "h", "language": "fr",
               "hostcheckingtimer": 30})")
        .configuration->accept(reader);
    // An empty "pluginDlls" object is enough: the key itself is present, and no platform inside it
    // is required.
    Loaded(std::string(R"({"type": "plugindllnotunnel", "orgname": "o", "pluginDlls": {}, "service": "svc",
                           "clientid": "c", "safetype": -3})"))
        .configuration->accept(reader);
}

// A name that becomes part of a path is judged as the record is read: the
// run that would join a refused one to a path fails there, with one ERROR
// line naming it, and the name as given stays for that line.
TEST(GatewayName, OnlyAPlainNameBecomesOne)
{
    // A blank inside a name is fine, as in "user cert.p12". Refused are the empty name, the two
    // dot names, either kind of slash wherever it stands, and a wildcard; the last two rows show
    // that harmless-looking characters alone do not make a name plain.
    const struct {
        const char* text;
        bool plain;
    } cases[] = {
        {"module.so", true}, {"user cert.p12", true}, {"", false},          {".", false},
        {"..", false},       {"../../secret", false},  {"a/b", false},       {"a\\b", false},
        {"m*.so", false},    {"PKIs", false},          {"m.zip.part.abc123", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Building the object from a refused name does not throw. The verdict waits in plain(),
        // which is empty for such a name, and require() turns it into an exception.
        const GatewayName name(c.text);
        EXPECT_EQ(c.text, text(name.text()));
        ASSERT_EQ(c.plain, name.plain().has_value());
        // Starts after the name was built and judged, so the lines compared below come from
        // require() alone.
        z2test::LogCapture capture;
        if (c.plain) {
            EXPECT_EQ(c.text, text(name.require("Cls", "method").text()));
        } else {
            EXPECT_THROW(name.require("Cls", "method"), EClientConfiguration);
        }
        // "Cls" and "method" stand for the caller and become the prefix of the line: for "a/b" it
        // reads "Cls.method: Refusing name 'a/b' from the gateway". A plain name must log no
        // error.
        const std::vector<std::string> refused{"Cls.method: Refusing name '" + std::string(c.text) +
                                               "' from the gateway"};
        EXPECT_EQ(c.plain ? std::vector<std::string>{} : refused, capture.errors());
    }
}

TEST(ClientConfiguration, OptionalKeysMayBeAbsent)
{
    const Loaded withoutNames(pluginDll("sslservercertname"));
    class Check : public RecordingDispatcher {
    public:
        // Overriding one overload hides the other two by name in this class, but accept() calls
        // through the base class, so they would still record.
        void dispatch(ClientPluginDllConfiguration& c) override { EXPECT_TRUE(c.m_sslServerCertNames.empty()); }
    } check;
    withoutNames.configuration->accept(check);

    // Position 1 is just behind the opening brace, and the inserted text ends in a comma, giving
    // {"pluginDlls": {"linux64": ...}, "type": ... The original key is left out first so that the
    // name does not occur twice.
    const Loaded withoutMac(pluginDll("pluginDlls").insert(1, std::string(R"("pluginDlls": {"linux64": )") + dll + "}, "));
    class CheckMac : public RecordingDispatcher {
    public:
        void dispatch(ClientPluginDllConfiguration& c) override
        {
            EXPECT_TRUE(c.m_pluginDlls.m_mac.m_filename.text().empty());
            EXPECT_TRUE(c.m_pluginDlls.m_mac.m_pattern.text().empty());
            EXPECT_EQ("m.so", text(c.m_pluginDlls.m_linux64.m_pattern.text()));
        }
    } checkMac;
    withoutMac.configuration->accept(checkMac);
}

TEST(ClientConfiguration, RefusesUnknownTypesAndMissingKeys)
{
    struct Case {
        const char* name;
        std::string result;
        bool unknownType;
        const char* method;
        const char* line;
    };
    // The type must match exactly, in case and without trailing blanks. A required value of the
    // wrong kind, the timer "soon", raises the same EConfMissingKey as an absent key and differs
    // only in its log line.
    const Case cases[] = {
        {"type in another case", R"({"type": "PluginDll"})", true, "load", "Unknown configuration type: PluginDll"},
        {"type with a trailing blank", R"({"type": "plugindll "})", true, "load",
         "Unknown configuration type: plugindll "},
        {"no type", R"({"orgname": "o"})", false, "readKey", "Missing tag: <type>"},
        {"plugindll without clientid", pluginDll("clientid"), false, "readKey", "Missing tag: <clientid>"},
        {"plugindll without certificates", pluginDll("certificates"), false, "readKey",
         "Missing tag: <certificates>"},
        {"module entry without pattern",
         R"({"type": "plugindllnotunnel", "orgname": "o", "pluginDlls": {"mac": {"filename": "f", "urlpath": "/",
             "version": "1"}}, "service": "s", "clientid": "c", "safetype": 1})",
         false, "readKey", "Missing tag: <pattern>"},
        {"hostchecker timer that is no number",
         std::string(R"({"type": "hostchecker", "hostcheckerDlls": {}, "hostcheckingrequest": "rq",
             "responseurl": "/r", "hostname": "h", "language": "fr", "hostcheckingtimer": "soon"})"),
         false, "readKey", "Error while reading key: \"hostcheckingtimer\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        z2test::LogCapture capture;
        // The flag selects both the exception and the class whose log is searched: an unknown type
        // is refused by load() itself, a missing key by the helper that reads keys.
        if (c.unknownType) {
            EXPECT_THROW(Loaded{c.result}, EClientConfiguration);
            EXPECT_EQ(std::vector<std::string>{c.line}, capture.texts("ClientConfiguration", c.method));
        } else {
            EXPECT_THROW(Loaded{c.result}, EConfMissingKey);
            const std::vector<std::string> lines = capture.texts("ConfReadHelper", c.method);
            // Asks only that the expected line be among those the helper logged, whereas the
            // unknown type above must produce exactly one line.
            EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), c.line));
        }
    }
}

}  // namespace
