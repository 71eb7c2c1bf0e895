#include "apps/darudazudadu/downloadManager.h"

#include "apps/darudazudadu/store/heldtemporary.h"
#include "libs/base/caughtexception.h"
#include "libs/base/file.h"
#include "libs/base/log.h"
#include "libs/base/regularfile.h"
#include "libs/base/systemerror.h"
#include "libs/base/thread.h"
#include "libs/base/synchronize.h"
#include "libs/http/uri.h"
#include "libs/openssl/digest.h"
#include "libs/openssl/md5_wrapper.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include <fcntl.h>
#include <unistd.h>

namespace z2iveroded {

namespace {

// A file beside the destination that only this call writes: created
// exclusively under a name nobody else picks, so two downloads of the same
// destination never write into each other's bytes, and held for the
// call's length, so that a later run removes it only once a killed run
// left it (detail::HeldTemporary). Removed on destruction unless it was
// moved into place.
class PartFile {
public:
    explicit PartFile(const String& destination)
        : m_file(destination, detail::downloadPurpose, detail::HeldTemporary::Kind::File)
    {
    }
    ~PartFile()
    {
        if (!m_moved) {
            m_file.remove();
        }
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    bool created() const { return m_file.made(); }
    const String& path() const { return m_file.path(); }
    // The file made, open for reading and writing.
    int descriptor() const { return m_file.fileDescriptor(); }

    // Renames the file over the destination; true when it is there. When
    // the system refuses (a folder at the destination, say), an ERROR line
    // names the destination and the system's reason.
    bool moveTo(const String& destination)
    {
        m_moved = ::rename(m_file.path().str(), destination.str()) == 0;
        const int refusal = errno;
        if (m_moved) {
            detail::storeStep("download in place");
        } else {
            logSystemError("DownloadManager", "downloadFileTo",
                           String("Cannot put the download in place of \"") + destination + "\"", refusal);
        }
        return m_moved;
    }

private:
    detail::HeldTemporary m_file;
    bool m_moved = false;
};

// The MD5 of what the open file holds, from its start.
String md5Of(File& file)
{
    tls::MD5 md5;
    Memory block;
    for (unsigned int left = file.sizeToRead(); left != 0; left = file.sizeToRead()) {
        file.read(block, left < Digest::chunkSize ? left : Digest::chunkSize);
        md5.update(block);
    }
    return md5.final().toHex();
}

// The MD5 of the file open as descriptor (path names it), from its start.
String md5Of(int descriptor, const String& path)
{
    File file;
    if (file.open(descriptor, path, File::READ)) {
        file.seek(0, File::BEGIN);
    }
    return md5Of(file);
}

void logDownloadError(const String& destination, const String& url)
{
    log(LOG_ERROR, "DownloadManager", "downloadFileTo",
        String("Error while downloding '") + destination + "' from '" + url + "'");
}

// What the delegate reaches: the manager and the stop token of the run
// that holds it. A delegated download takes the lock shared for its whole
// length, so that a scope's start or end waits for it.
struct Delegation {
    std::shared_mutex lock;
    DownloadManager* manager = nullptr;
    StopToken stop;
};

Delegation& delegation()
{
    static Delegation state;
    return state;
}

}  // namespace

void DownloadManager::DownloadConfig::keywrite(IKeyReader& reader)
{
    m_filename = GatewayName::readKey(reader, "filename");
    ConfReadHelper::readKey(reader, "md5", m_md5, 0);
    ConfReadHelper::readKey(reader, "urlpath", m_urlpath, 1);
}

DownloadManager::StaticDownloadWrapper::RunScope::RunScope(DownloadManager& manager, const StopToken& stop)
    : m_manager(manager)
{
    Delegation& state = delegation();
    std::unique_lock<std::shared_mutex> guard(state.lock);
    state.manager = &manager;
    state.stop = stop;
}

DownloadManager::StaticDownloadWrapper::RunScope::~RunScope()
{
    Delegation& state = delegation();
    std::unique_lock<std::shared_mutex> guard(state.lock);
    if (state.manager == &m_manager) {
        state.manager = nullptr;
    }
}

bool DownloadManager::StaticDownloadWrapper::downloadFileTo(char* url, char* destination)
{
    try {
        Delegation& state = delegation();
        std::shared_lock<std::shared_mutex> guard(state.lock);
        if (state.manager == nullptr) {
            log(LOG_ERROR, "StaticDownloadWrapper", "downloadFromConfig", "StaticDownloadWrapper is not configured !");
            return false;
        }
        if (url == nullptr || destination == nullptr) {
            return false;
        }
        return state.manager->downloadFileTo(copy(url), copy(destination), state.stop);
    } catch (const Exception& e) {
        log(LOG_TRACE, "Exception", "catch", e.trace(__FILE__, __LINE__));
    } catch (...) {
        if (catchingForcedStop()) {
            throw;
        }
        log(LOG_ERROR, "StaticDownloadWrapper", "downloadFileTo", "unhandled exception");
        logCaughtException("StaticDownloadWrapper", "downloadFileTo");
    }
    return false;
}

DownloadManager::DownloadManager(ClientLocalConfiguration& configuration) : m_session(configuration) {}

void DownloadManager::setGatewayAuthority(const String& authority)
{
    TSynchronize<Mutex> guard(m_authorityLock);
    m_gatewayAuthority = authority.clone();
}

String DownloadManager::getGatewayAuthority() const
{
    TSynchronize<Mutex> guard(m_authorityLock);
    return m_gatewayAuthority.clone();
}

bool DownloadManager::isPlainFileName(const String& name)
{
    // Wildcards, too: a program that reads the path as a pattern must not
    // find other files than the one named.
    return !name.empty() && name != "." && name.find("..") == String::npos &&
           name.findFirstOf("/\\*?[]") == String::npos && name.find('\0') == String::npos &&
           !detail::isStoreName(std::string(name.array(), name.length()));
}

DownloadManager::FetchedFile DownloadManager::fetchFromConfig(const DownloadConfig& config, const String& directory,
                                                              const StopToken& stop, Durability durability)
{
    FetchedFile fetched;
    const std::optional<PlainName>& name = config.m_filename.plain();
    if (!name) {
        log(LOG_ERROR, "DownloadManager", "downloadFromConfig",
            String("Refusing file name '") + config.m_filename.text() + "' from the gateway");
        return fetched;
    }
    // What downloads that were killed on the way left in the client's own
    // folder. Not in downloadFileTo: the folder of a module's download is
    // the module's choice, and may hold files of other programs.
    detail::removeUnheld(directory, {detail::downloadPurpose});
    fetched.path = directory + "/" + name->text();
    // Whatever lies there is read, if at all, on the descriptor it was
    // judged on; what is no file of the user's is neither reused nor
    // replaced.
    OpenedFile found = openRegularFile(fetched.path, O_RDONLY, Links::Refuse, Owner::User);
    const String refused = refusalText(fetched.path, found.kind);
    if (!refused.empty()) {
        log(LOG_ERROR, "DownloadManager", "downloadFromConfig", refused);
        return fetched;
    }
    if (found.kind == FileKind::Regular && !config.m_md5.empty() &&
        md5Of(found.descriptor.get(), fetched.path) == config.m_md5) {
        fetched.md5 = config.m_md5;
        fetched.file = std::move(found.descriptor);
        return fetched;
    }
    found.descriptor.close();
    download(config.m_urlpath + name->text(), fetched.path, stop, durability, config.m_md5, &fetched);
    return fetched;
}

String DownloadManager::downloadFromConfig(const DownloadConfig& config, const String& directory,
                                           const StopToken& stop, Durability durability)
{
    const FetchedFile fetched = fetchFromConfig(config, directory, stop, durability);
    return fetched.fetched() ? fetched.path : String::null;
}

bool DownloadManager::downloadFileTo(const String& url, const String& destination, const StopToken& stop,
                                     Durability durability)
{
    return download(url, destination, stop, durability, String(), nullptr);
}

bool DownloadManager::download(const String& url, const String& destination, const StopToken& stop,
                               Durability durability, const String& expectedMd5, FetchedFile* kept)
{
    File::ensureDirectory(File::getSubPath(destination));
    log(LOG_TRACE, "DownloadManager", "downloadFileTo", url + " -> " + destination);

    http::Uri uri = http::Uri::parse(url);
    if (uri.getAuthority().empty()) {
        uri.setScheme("https");
        uri.setAuthority(getGatewayAuthority());
    }
    const String composed = uri.getFullUri();

    PartFile part(destination);
    File file;
    if (!part.created() || !file.open(part.descriptor(), part.path(), File::WRITE)) {
        log(LOG_ERROR, "DownloadManager", "downloadFileTo",
            String("Cannot open file \"") + destination + "\"");
        return false;
    }
    RequestInfo info;
    const bool transferred = m_session.request(composed, file, info, stop);
    // A write that the system refused ended the transfer; bytes still
    // buffered reach the file only here. Either way the part file never
    // takes the destination's place. A refetchable copy is not synced: a
    // copy cut by a crash is fetched again (no MD5, or one that does not
    // match), and a module's archive is large.
    if (transferred && durability == Durability::Synced) {
        file.sync();
    }
    if (!file.close()) {
        log(LOG_ERROR, "DownloadManager", "downloadFileTo",
            String("Cannot write file \"") + destination + "\": " + file.errorText());
        return false;
    }
    const bool complete = transferred && info.m_respHeader.getResponseCode() == 200;
    Descriptor held;
    if (complete && kept != nullptr) {
        // Taken on the file that goes in place, before it goes.
        const String md5 = md5Of(part.descriptor(), part.path());
        // A file is reused only when the configured text is its digest's,
        // but a download fails only for other bytes: "ABC..." names the
        // digest "abc..." does.
        if (!expectedMd5.empty() && !expectedMd5.equalsNoCase2(md5)) {
            log(LOG_ERROR, "DownloadManager", "downloadFromConfig",
                String("Bad MD5 for '") + destination + "': expected " + expectedMd5 + ", found " + md5);
            return false;
        }
        kept->md5 = md5;
        held = Descriptor(::fcntl(part.descriptor(), F_DUPFD_CLOEXEC, 0));
    }
    if (!complete || (kept != nullptr && !held.valid()) || !part.moveTo(destination)) {
        logDownloadError(destination, composed);
        return false;
    }
    if (kept != nullptr) {
        kept->file = std::move(held);
        kept->downloaded = true;
    }
    return true;
}

String DownloadManager::computeFileMd5(const String& path)
{
    File file;
    file.open(path, File::READ);
    return md5Of(file);
}

}  // namespace z2iveroded
