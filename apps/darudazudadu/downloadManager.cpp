#include "apps/darudazudadu/downloadManager.h"

#include "apps/darudazudadu/store/heldtemporary.h"
#include "libs/base/caughtexception.h"
#include "libs/base/file.h"
#include "libs/base/heldfile.h"
#include "libs/base/log.h"
#include "libs/base/regularfile.h"
#include "libs/base/systemerror.h"
#include "libs/base/thread.h"
#include "libs/base/synchronize.h"
#include "libs/http/uri.h"
#include "libs/openssl/digest.h"
#include "libs/openssl/md5_wrapper.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace z2iveroded {

namespace {

// A file beside the destination that only this call writes: created
// exclusively under a name nobody else picks, so two downloads of the same
// destination never write into each other's bytes, and held for the
// call's length, so that a later run removes it only once a killed run
// left it (detail::HeldTemporary). Removed on destruction unless it was
// moved into place. Unlike a save's temporary (placeFile), it has a name
// from its first byte: its bytes arrive over a long transfer, and the
// store's sweep must find what a killed download left; and it is synced
// only when asked (a module's archive can be fetched again).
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

    // False, errno saying why, when no file was made.
    bool created() const { return m_file.made(); }
    const String& path() const { return m_file.path(); }
    // The file made, open for reading and writing.
    int descriptor() const { return m_file.fileDescriptor(); }
    // The file made, open anew for reading only: the very file, whatever
    // its path names, without the lock and the write access of descriptor.
    // Invalid (errno says why) when that fails.
    Descriptor reopenForReading() const { return m_file.reopenForReading(); }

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

// What a transfer writes into the part file: each piece handed whole to
// the system, behind the one before, and then, where a digest is asked
// for, added to it. So the digest is of the bytes the file holds, in their
// order, taken as they arrive: a fresh archive is read from the disk once,
// by its unpacker. A write that the system refuses ends the transfer (EFile
// to the session's callback) and is kept; no later piece is written.
class PartWriter : public IWriter {
public:
    PartWriter(int descriptor, bool digest) : m_descriptor(descriptor), m_digest(digest) {}

    // 0 while every piece reached the file, else the errno of the write
    // that failed.
    int error() const { return m_error; }
    // The bytes written.
    unsigned long long written() const { return m_written; }
    // The lower-case hexadecimal MD5 of the bytes written; empty when no
    // digest was asked for or OpenSSL failed (after its ERROR line).
    String md5() { return m_digest ? m_md5.final().toHex() : String(); }

    void write(const char* data, unsigned int n) override
    {
        if (m_error == 0 && n != 0) {
            m_error = writeAll(m_descriptor, data, n);
        }
        if (m_error != 0) {
            throw EFile(m_error, "EFile", __FILE__, __LINE__);
        }
        if (m_digest) {
            m_md5.update(reinterpret_cast<const unsigned char*>(data), n);
        }
        m_written += n;
    }
    void write(const Memory& value, unsigned int n) override { write(reinterpret_cast<const char*>(value.array()), n); }
    void write(const Memory& value) override { write(value, value.length()); }
    void write(const String& value) override { write(value.array(), value.length()); }
    // A transfer writes raw bytes only; the typed forms store host order.
    void write(unsigned short value) override { raw(value); }
    void write(unsigned int value) override { raw(value); }
    void write(short value) override { raw(value); }
    void write(int value) override { raw(value); }
    void write(bool value) override { raw(value); }
    void write(unsigned char value) override { raw(value); }
    void write(char value) override { raw(value); }
    void write(const ISerialize& object) override { object.read(static_cast<IWriter&>(*this)); }
    void reserve(unsigned int) override {}

private:
    template <class T>
    void raw(T value)
    {
        write(reinterpret_cast<const char*>(&value), sizeof value);
    }

    int m_descriptor;
    bool m_digest;
    tls::MD5 m_md5;
    int m_error = 0;
    unsigned long long m_written = 0;
};

// A digest of a file, or why it could not be taken.
struct FileDigest {
    // Lower-case hexadecimal; empty when it could not be taken.
    String md5;
    // The reason it could not be taken.
    String failure;
};

// The MD5 of what the file open as descriptor holds, read from its start
// (its offset is left alone). A read that fails is the digest's failure:
// never a digest of the bytes that happened to be read.
FileDigest md5Of(int descriptor)
{
    tls::MD5 md5;
    std::vector<unsigned char> block(256 * 1024);
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(descriptor, block.data(), block.size(), offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return {String(), systemErrorText(errno)};
        }
        if (got == 0) {
            break;
        }
        md5.update(block.data(), static_cast<unsigned int>(got));
        offset += got;
    }
    const String hex = md5.final().toHex();
    return hex.empty() ? FileDigest{String(), "the digest failed"} : FileDigest{hex, String()};
}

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

void logDigestFailure(const String& path, const String& failure)
{
    log(LOG_ERROR, "DownloadManager", "downloadFromConfig", String("Cannot take the MD5 of '") + path + "': " + failure);
}

// Tries of the folders of a destination, and of its part file, that
// another download removes each time.
constexpr int attempts = 8;

// The folders that a download makes for its destination: the missing ones
// made (0700, from the top down), removed again (the deepest first, each
// only while it is empty) unless the download keeps them. Only "/" parts
// names here, as in the part file's name and its rename: the folders made
// are those the file goes into.
class DestinationFolders {
public:
    explicit DestinationFolders(const String& destination) : m_place(Place::of(destination)) {}
    ~DestinationFolders()
    {
        if (!m_kept) {
            for (auto made = m_made.rbegin(); made != m_made.rend(); ++made) {
                ::rmdir(made->c_str());
            }
        }
    }
    DestinationFolders(const DestinationFolders&) = delete;
    DestinationFolders& operator=(const DestinationFolders&) = delete;

    // Makes those that are missing: at the start, and again when another
    // download removed one (see makePartFile). One found there may be
    // another download's, which removes it, once empty, when it fails: a
    // folder gone meanwhile (ENOENT) has them made again from the top, a
    // few times at most. A folder that cannot be made: the ERROR line
    // "Cannot create folder" that names it, and EFile with the errno; a
    // path the system cannot take whole makes nothing at all.
    void make()
    {
        const std::string& folder = m_place.folder;
        if (folder.size() + 1 + m_place.name.size() >= PATH_MAX) {
            fail(folder, ENAMETOOLONG);
        }
        for (int attempt = 1;; ++attempt) {
            std::string failed;
            const int error = makeEach(failed);
            if (error == 0) {
                return;
            }
            if (error != ENOENT || attempt == attempts) {
                fail(failed, error);
            }
        }
    }
    void keep() { m_kept = true; }

private:
    // Each folder of the path, from the top: 0, else the errno of the one
    // that failed, which failed names.
    int makeEach(std::string& failed)
    {
        const std::string& folder = m_place.folder;
        for (std::string::size_type slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
            failed = folder.substr(0, slash);
            if (const int error = makeFolder(failed)) {
                return error;
            }
            if (slash == std::string::npos) {
                return 0;
            }
        }
    }
    // One folder of the path, made or found there: 0, else the errno.
    int makeFolder(const std::string& path)
    {
        if (::mkdir(path.c_str(), 0700) == 0) {
            m_made.push_back(path);
            return 0;
        }
        if (errno != EEXIST) {
            return errno;
        }
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) {
            return errno;
        }
        return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
    }
    [[noreturn]] static void fail(const std::string& folder, int error)
    {
        logSystemError("DownloadManager", "downloadFileTo",
                       String("Cannot create folder \"") + copy(folder.c_str()) + "\"", error);
        throw EFile(error, "EFile", __FILE__, __LINE__);
    }

    const Place m_place;
    std::vector<std::string> m_made;
    bool m_kept = false;
};

// The destination's part file, in its folders. A folder that this download
// found there may be another's, which removes it, once empty, when it
// fails: gone before the part file is in it (ENOENT), it is made again, a
// few times at most. Null, errno saying why, when no part file can be
// made; EFile when a folder cannot be (DestinationFolders::make).
std::unique_ptr<PartFile> makePartFile(const String& destination, DestinationFolders& folders)
{
    for (int attempt = 1;; ++attempt) {
        std::unique_ptr<PartFile> part(new PartFile(destination));
        if (part->created()) {
            return part;
        }
        if (errno != ENOENT || attempt == attempts) {
            return nullptr;
        }
        folders.make();
    }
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
    if (found.kind == FileKind::Regular && !config.m_md5.empty()) {
        const FileDigest digest = md5Of(found.descriptor.get());
        if (!digest.failure.empty()) {
            logDigestFailure(fetched.path, digest.failure);
            return fetched;
        }
        if (digest.md5 == config.m_md5) {
            fetched.md5 = config.m_md5;
            fetched.file = std::move(found.descriptor);
            return fetched;
        }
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
    DestinationFolders folders(destination);
    folders.make();
    log(LOG_TRACE, "DownloadManager", "downloadFileTo", url + " -> " + destination);

    http::Uri uri = http::Uri::parse(url);
    if (uri.getAuthority().empty()) {
        uri.setScheme("https");
        uri.setAuthority(getGatewayAuthority());
    }
    const String composed = uri.getFullUri();

    const std::unique_ptr<PartFile> made = makePartFile(destination, folders);
    if (!made) {
        log(LOG_ERROR, "DownloadManager", "downloadFileTo",
            String("Cannot open file \"") + destination + "\"");
        return false;
    }
    PartFile& part = *made;
    PartWriter writer(part.descriptor(), kept != nullptr);
    RequestInfo info;
    const bool transferred = m_session.request(composed, writer, info, stop);
    // A write that the system refused ended the transfer: the part file
    // never takes the destination's place. A refetchable copy is not
    // synced: a copy cut by a crash is fetched again (no MD5, or one that
    // does not match), and a module's archive is large.
    int refusal = writer.error();
    if (refusal == 0 && transferred && durability == Durability::Synced && ::fsync(part.descriptor()) != 0 &&
        errno != EINVAL) {
        refusal = errno;
    }
    if (refusal != 0) {
        log(LOG_ERROR, "DownloadManager", "downloadFileTo",
            String("Cannot write file \"") + destination + "\": " + systemErrorText(refusal));
        return false;
    }
    const bool complete = transferred && info.m_respHeader.getResponseCode() == 200;
    Descriptor held;
    if (complete && kept != nullptr) {
        // The digest is of the bytes written; the file holds those bytes
        // only while nothing else was written into it.
        struct stat status {};
        if (::fstat(part.descriptor(), &status) != 0 ||
            static_cast<unsigned long long>(status.st_size) != writer.written()) {
            logDigestFailure(destination, "the file does not hold the bytes received");
            return false;
        }
        const String md5 = writer.md5();
        if (md5.empty()) {
            logDigestFailure(destination, "the digest failed");
            return false;
        }
        // A file is reused only when the configured text is its digest's,
        // but a download fails only for other bytes: "ABC..." names the
        // digest "abc..." does.
        if (!expectedMd5.empty() && !expectedMd5.equalsNoCase2(md5)) {
            log(LOG_ERROR, "DownloadManager", "downloadFromConfig",
                String("Bad MD5 for '") + destination + "': expected " + expectedMd5 + ", found " + md5);
            return false;
        }
        kept->md5 = md5;
        // Taken on the file that goes in place, before it goes.
        held = part.reopenForReading();
        if (!held.valid()) {
            logSystemError("DownloadManager", "downloadFileTo",
                           String("Cannot open \"") + destination + "\" for reading", errno);
        }
    }
    if (!complete || (kept != nullptr && !held.valid()) || !part.moveTo(destination)) {
        logDownloadError(destination, composed);
        return false;
    }
    folders.keep();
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
