#include "apps/darudazudadu/clientlocalconfiguration.h"

#include "libs/base/confhelper.h"
#include "libs/base/descriptor.h"
#include "libs/base/exceptions.h"
#include "libs/base/file.h"
#include "libs/base/folderwalk.h"
#include "libs/base/heldfile.h"
#include "libs/base/log.h"
#include "libs/base/placefile.h"
#include "libs/base/regularfile.h"
#include "libs/base/synchronize.h"
#include "libs/base/systemerror.h"
#include "libs/xml/exceptions.h"
#include "libs/xml/parserreader.h"
#include "libs/xml/xmlparser.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>

namespace z2iveroded {

namespace {

const char keptStem[] = ".unreadable";

// What keeping a file's bytes came to: the kept copy's path; an empty one
// when there was nothing to keep; error (an errno) when they could not be
// kept.
struct Keeping {
    String kept;
    int error = 0;
};

// What a copy adds to the file's name: ".unreadable" for the first,
// ".unreadable.<number>" for the others.
std::string keptSuffix(unsigned long long number)
{
    return keptStem + (number == 1 ? std::string() : "." + std::to_string(number));
}

// The number of the copy of name that entry is: 1 for ".unreadable", n for
// ".unreadable.<n>" (n from 2, written without a leading zero); 0 when
// entry is no copy of name.
unsigned long long keptNumber(const std::string& entry, const std::string& name)
{
    const std::string stem = name + keptStem;
    if (entry.compare(0, stem.size(), stem) != 0) {
        return 0;
    }
    if (entry.size() == stem.size()) {
        return 1;
    }
    // At most 18 digits: no number of ours is longer, none overflows.
    const std::string digits = entry.substr(stem.size() + 1);
    if (entry[stem.size()] != '.' || digits.empty() || digits.size() > 18 || digits[0] == '0') {
        return 0;
    }
    unsigned long long number = 0;
    for (const char digit : digits) {
        if (digit < '0' || digit > '9') {
            return 0;
        }
        number = number * 10 + static_cast<unsigned long long>(digit - '0');
    }
    return number >= 2 ? number : 0;
}

// The copies of the file's bytes kept beside it so far, by number.
using KeptCopies = std::map<unsigned long long, std::string>;

KeptCopies keptCopies(int folder, const std::string& name)
{
    KeptCopies copies;
    for (const std::string& entry : FolderWalk(folder).names()) {
        if (const unsigned long long number = keptNumber(entry, name)) {
            copies.emplace(number, entry);
        }
    }
    return copies;
}

// The first number that no copy takes.
unsigned long long firstFree(const KeptCopies& copies)
{
    unsigned long long number = 1;
    for (auto copy = copies.begin(); copy != copies.end() && copy->first == number; ++copy) {
        ++number;
    }
    return number;
}

// The bytes of the regular file of the user's at path, read from the file
// judged so; none when there is no such file (error 0) or its bytes cannot
// be read whole (error says why).
std::optional<String> bytesOf(const String& path, int& error)
{
    const OpenedFile file = openRegularFile(path, O_RDONLY, Links::Refuse, Owner::User);
    error = file.kind == FileKind::Unreadable ? file.error : 0;
    if (file.kind != FileKind::Regular) {
        return std::nullopt;
    }
    try {
        return File::readAllFile(file.descriptor.get(), path);
    } catch (const EFile& e) {
        error = e.getErrorCode() != 0 ? e.getErrorCode() : EIO;
        return std::nullopt;
    }
}

// Whether the entry at path is a regular file of the user's holding the
// bytes: only one of their size is read.
bool holds(const String& path, const String& bytes)
{
    const OpenedFile file = openRegularFile(path, O_RDONLY, Links::Refuse, Owner::User);
    if (file.kind != FileKind::Regular || static_cast<unsigned long long>(file.status.st_size) != bytes.length()) {
        return false;
    }
    try {
        return File::readAllFile(file.descriptor.get(), path) == bytes;
    } catch (const EFile&) {
        return false;
    }
}

// Keeps the bytes of the file at path beside it, once: a copy that holds
// them already serves. A path that no longer leads to a regular file of the
// user's has nothing to keep. The copy is made of the bytes read, whole
// (placeFile): no link, which would keep whatever the name leads to by
// then.
Keeping keepBeside(const String& path)
{
    int error = 0;
    const std::optional<String> bytes = bytesOf(path, error);
    if (!bytes) {
        return {String(), error};
    }
    const Place place = Place::of(path);
    const Descriptor folder(::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        return {String(), errno};
    }
    const KeptCopies copies = keptCopies(folder.get(), place.name);
    for (const auto& [number, entry] : copies) {
        if (holds(place.pathOf(entry), *bytes)) {
            return {path + keptSuffix(number).c_str()};
        }
    }
    const String kept = path + keptSuffix(firstFree(copies)).c_str();
    const Placement placed = placeFile(kept, bytes->array(), bytes->length());
    return {placed.error == 0 ? kept : String(), placed.error};
}

}  // namespace

void ProtectedCredentials::write(IKeyReader& reader)
{
    String login;
    String password;
    String domain = m_credentials.getDomain();
    ConfReadHelper::readKey(reader, "login", login, 1);
    ConfReadHelper::readKey(reader, "password", password, 1);
    ConfReadHelper::readKey(reader, "domain", domain, 0);
    m_credentials = Credentials(login, password, domain);
}

void ProtectedCredentials::read(IKeyWriter& writer) const
{
    writer["login"].write(m_credentials.getLogin());
    writer["password"].write(m_credentials.getPassword());
    writer["domain"].write(m_credentials.getDomain());
}

void ProtectedCredentials::write(IReader& reader)
{
    m_credentials.write(reader);
}

void ProtectedCredentials::read(IWriter& writer) const
{
    m_credentials.read(writer);
}

ClientLocalConfiguration::ClientLocalConfiguration() = default;

void ClientLocalConfiguration::readFromFile(const String& path)
{
    // A save killed before its rename left a whole copy of the settings
    // (the proxy password with them): it goes now, not at a save that the
    // user may never make.
    removeKilledSaves(path);
    try {
        xml::ParserReader document(path);
        write(document["darudazudadu"]);
        return;
    } catch (const xml::EParserReader&) {
        log(LOG_ERROR, "ClientLocalConfiguration", "readFromFile",
            String("Can not read local configuration from ") + path);
    } catch (const EConfMissingKey&) {
        rememberUnread(path);
        throw;
    }
    rememberUnread(path);
}

void ClientLocalConfiguration::rememberUnread(const String& path)
{
    if (regularFileKind(path, Links::Refuse, Owner::User) == FileKind::Regular) {
        TSynchronize<Mutex> guard(m_mutex);
        m_unread = path.clone();
    }
}

void ClientLocalConfiguration::save(const String& path) const
{
    keepUnread(path);
    xml::Parser::write(path, "darudazudadu", *this);
}

void ClientLocalConfiguration::keepUnread(const String& path) const
{
    TSynchronize<Mutex> guard(m_mutex);
    if (m_unread.empty() || m_unread != path) {
        return;
    }
    const Keeping keeping = keepBeside(path);
    if (keeping.error != 0) {
        logSystemError("ClientLocalConfiguration", "save",
                       String("Cannot keep the unreadable local configuration ") + path, keeping.error);
        throw EFile(keeping.error, "EFile", __FILE__, __LINE__);
    }
    if (!keeping.kept.empty()) {
        log(LOG_ERROR, "ClientLocalConfiguration", "save",
            String("Kept the unreadable local configuration as ") + keeping.kept);
    }
    m_unread = String();
}

ClientLocalConfiguration::Settings ClientLocalConfiguration::snapshot() const
{
    TSynchronize<Mutex> guard(m_mutex);
    return m_settings;
}

List<String> ClientLocalConfiguration::getSslCertIgnoreDomains() const
{
    return snapshot().sslCertIgnoreDomains;
}

void ClientLocalConfiguration::setSslCertIgnoreDomains(const List<String>& domains)
{
    TSynchronize<Mutex> guard(m_mutex);
    m_settings.sslCertIgnoreDomains.assign(domains.begin(), domains.end());
}

bool ClientLocalConfiguration::isSslCertIgnored(const String& authority) const
{
    TSynchronize<Mutex> guard(m_mutex);
    for (const String& domain : m_settings.sslCertIgnoreDomains) {
        if (domain == authority) {
            return true;
        }
    }
    return false;
}

ProtectedCredentials ClientLocalConfiguration::getProxyCredentials() const
{
    TSynchronize<Mutex> guard(m_mutex);
    return m_settings.proxyCredentials;
}

void ClientLocalConfiguration::setProxyCredentials(const ProtectedCredentials& credentials)
{
    TSynchronize<Mutex> guard(m_mutex);
    m_settings.proxyCredentials = credentials;
}

bool ClientLocalConfiguration::getPluginDllDownload() const
{
    TSynchronize<Mutex> guard(m_mutex);
    return m_settings.pluginDllDownload;
}

void ClientLocalConfiguration::setPluginDllDownload(bool download)
{
    TSynchronize<Mutex> guard(m_mutex);
    m_settings.pluginDllDownload = download;
}

bool ClientLocalConfiguration::getHostCheckerDllDownload() const
{
    TSynchronize<Mutex> guard(m_mutex);
    return m_settings.hostCheckerDllDownload;
}

void ClientLocalConfiguration::setHostCheckerDllDownload(bool download)
{
    TSynchronize<Mutex> guard(m_mutex);
    m_settings.hostCheckerDllDownload = download;
}

void ClientLocalConfiguration::write(IKeyReader& reader)
{
    // Read into a copy and publish it whole, so that no reader ever sees a
    // half-loaded configuration and a failed load changes nothing.
    Settings settings = snapshot();
    load(reader, settings);
    TSynchronize<Mutex> guard(m_mutex);
    m_settings = settings;
}

void ClientLocalConfiguration::load(IKeyReader& reader, Settings& settings)
{
    ConfReadHelper::readKey(reader, "sslcertignoredomains", settings.sslCertIgnoreDomains, 0);
    if (reader.exists("proxy")) {
        ConfReadHelper::readKey(reader["proxy"], "credentials", settings.proxyCredentials, 0);
    }
    settings.hostCheckerDllDownload = readDownloadFlag(reader, "hostcheckerdll");
    settings.pluginDllDownload = readDownloadFlag(reader, "plugindll");
}

// On unless the element's "download" text is "false" in any case.
bool ClientLocalConfiguration::readDownloadFlag(IKeyReader& reader, const char* element)
{
    if (!reader.exists(element)) {
        return true;
    }
    String text;
    if (!ConfReadHelper::readKey(reader[element], "download", text, 0)) {
        return true;
    }
    return !text.equalsNoCase2("false");
}

void ClientLocalConfiguration::read(IKeyWriter& writer) const
{
    const Settings settings = snapshot();
    writer["sslcertignoredomains"].write(settings.sslCertIgnoreDomains);
    writer["proxy"]["credentials"].write(settings.proxyCredentials);
    writer["hostcheckerdll"]["download"].write(String(settings.hostCheckerDllDownload ? "true" : "false"));
    writer["plugindll"]["download"].write(String(settings.pluginDllDownload ? "true" : "false"));
}

void ClientLocalConfiguration::write(IReader&)
{
    throw ENotImplemented("ENotImplemented", __FILE__, __LINE__);
}

void ClientLocalConfiguration::read(IWriter&) const
{
    throw ENotImplemented("ENotImplemented", __FILE__, __LINE__);
}

}  // namespace z2iveroded
