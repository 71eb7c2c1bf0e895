// The download manager: owns the client's one HTTPS session and fetches the
// files that a client configuration names (module archives, certificate
// files) from the gateway, reusing a file already on disk when its MD5
// matches the configured one. Every transfer belongs to a run and takes
// that run's stop token. Loaded plug-in modules reach the manager through
// the download delegate, a plain function over the process-wide manager and
// stop token of the run that configured it. The names, URLs and paths in
// its log lines come from the gateway (or a module): they are escaped
// by the log, so each log call stays one line.
#pragma once

#include "apps/darudazudadu/clientcurlsession.h"
#include "apps/darudazudadu/gatewayname.h"
#include "libs/base/confhelper.h"
#include "libs/base/descriptor.h"
#include "libs/base/mutex.h"
#include "libs/base/stoptoken.h"
#include "libs/base/string.h"

namespace z2iveroded {

class ClientLocalConfiguration;

class DownloadManager {
public:
    // One downloadable file of a client configuration: "filename" (M,
    // judged as it is read), "md5" (lower-case hexadecimal, optional),
    // "urlpath" (M), read in that order.
    class DownloadConfig : public IConf {
    public:
        void keywrite(IKeyReader& reader) override;

        GatewayName m_filename;
        String m_md5;
        String m_urlpath;
    };

    // The download delegate handed to plug-in modules: a plain C function,
    // so it reaches the manager and the stop of the run that configured it
    // through process-wide state. A delegated download holds that state for
    // its whole length; configuring or clearing it waits for the delegated
    // downloads in flight. Safe from any thread.
    class StaticDownloadWrapper {
    public:
        StaticDownloadWrapper() = delete;

        // One run's hold on the delegate: from construction, delegated
        // downloads go through the manager with the run's stop token (a
        // module thread of a stopped run gets nothing sent); from
        // destruction, the delegate has no manager (unless a later scope of
        // another manager took it over). One run at a time; the manager
        // outlives the scope. Both ends wait for the delegated downloads in
        // flight.
        class RunScope {
        public:
            RunScope(DownloadManager& manager, const StopToken& stop);
            ~RunScope();
            RunScope(const RunScope&) = delete;
            RunScope& operator=(const RunScope&) = delete;

        private:
            DownloadManager& m_manager;
        };

        // The delegate: downloadFileTo of the configured manager with the two
        // NUL-terminated texts and the configured run's stop token. False
        // without a manager (after the ERROR line "StaticDownloadWrapper is
        // not configured !"), for a null text, and for a failed or stopped
        // download; no exception leaves it, since its callers are modules
        // written in C.
        static bool downloadFileTo(char* url, char* destination);
    };

    // What a downloaded file is to the user. A copy of the gateway's (a
    // module's archive, large) that a crash cut is fetched again by a later
    // run; one of the user's own (a certificate) replaces the one before
    // only once its bytes are on the disk (synced), so that a crash leaves
    // the old file or the new one, whole.
    enum class Durability { Refetchable, Synced };

    // The session refers to the configuration, which must outlive the
    // manager. Throws ECurl when the session cannot be set up.
    explicit DownloadManager(ClientLocalConfiguration& configuration);
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    DarudaZudaduCurlSession& getSession() { return m_session; }

    // Host with optional ":" and port; used for URLs without an authority.
    void setGatewayAuthority(const String& authority);
    String getGatewayAuthority() const;

    // A file of a configuration as fetchFromConfig leaves it: open on a
    // descriptor of its own, so that what its holder reads is the file whose
    // digest was taken, whatever its path names meanwhile (another client
    // may rename, remove or replace it at any moment).
    struct FetchedFile {
        // directory + "/" + filename.
        String path;
        // Open for reading only (a descriptor of its own, which holds no
        // lock); not open when the fetch failed.
        Descriptor file;
        // The lower-case hexadecimal MD5 of its bytes.
        String md5;
        // This call downloaded it (and put it at path); else it was found
        // at path with the configured MD5.
        bool downloaded = false;

        bool fetched() const { return file.valid(); }
    };

    // The file directory + "/" + filename, fetched: found there, a regular
    // file of the user's (never through a link) whose MD5 is the configured
    // one, or else downloaded from urlpath + filename. Bytes downloaded for
    // a configured MD5 must have it (in either case of its digits): else an
    // ERROR line "Bad MD5 for '<path>': expected <md5>, found <md5>", and
    // nothing is put in place. The MD5 of a file found there is taken on
    // the descriptor it was judged on; that of a download, from the bytes
    // as they reach the part file (no second reading). A digest that
    // cannot be taken (a read that fails) is the fetch's failure: the
    // ERROR line "Cannot take the MD5 of '<path>': " and the reason.
    // Not fetched (after an ERROR line) when the
    // download failed or was stopped, when the file name is not a plain
    // name (see isPlainFileName: the line is "Refusing file name '<name>'
    // from the gateway", and path stays empty), and when something else than a regular
    // file of the user's lies at the path: the line then is refusalText's
    // ("<path> is not a regular file"), and that thing stays. Nothing is
    // waited on. First the part files that killed downloads left in the
    // directory go (detail::removeUnheld): it is one of the client's own.
    // EFile when the directory cannot be created. stop and durability as
    // for downloadFileTo.
    FetchedFile fetchFromConfig(const DownloadConfig& config, const String& directory,
                                const StopToken& stop = StopToken(),
                                Durability durability = Durability::Refetchable);
    // The path of fetchFromConfig's file; String::null when it was not
    // fetched.
    String downloadFromConfig(const DownloadConfig& config, const String& directory,
                              const StopToken& stop = StopToken(),
                              Durability durability = Durability::Refetchable);

    // One GET of url into destination, creating its missing folders first
    // (a bare name is a file of the working folder). A folder that cannot
    // be made: the ERROR line "Cannot create folder \"<folder>\": " and the
    // system's reason, then EFile with its errno; a destination longer than
    // the system takes makes no folder at all. The folders made are removed
    // again (each only while empty) unless the download succeeds; so a
    // folder that another download made may go before this one's new file
    // is in it: it is then made again (a few times at most). A URL
    // without an authority goes to "https" and the
    // gateway authority; one with another scheme than https is refused by
    // the session before anything is sent. The body is written to a new
    // file beside the destination that replaces it only once the reply is
    // complete with status 200 and within the session's download limit and
    // every byte of it reached the file; on any failure (a stopped transfer
    // included) that file is removed and the destination keeps what it
    // held. A write that the system refuses (a full disk) ends the
    // transfer; its ERROR line is "Cannot write file ", the destination
    // between double quotes, ": " and the system's reason ("No space left
    // on device"). True on success; false after an ERROR line otherwise.
    // http::EBadHeader for a reply without a status code; URI errors
    // propagate. stop: the token of the run the download belongs to; once
    // it is stopped the transfer ends (nothing is sent when it already is),
    // and the call fails as above; without one, the transfer belongs to no
    // run and is never stopped. While the transfer runs, the new file is
    // held as the call's (detail::HeldTemporary): a later downloadFromConfig
    // into the same directory removes it only when a killed one left it.
    // Nothing else in the destination's folder is touched (a module's
    // download goes to a folder of the module's choice).
    // Synced: the new file is synced before it replaces the destination (a
    // sync that fails is a write that fails). Any thread; several downloads
    // may run at once.
    bool downloadFileTo(const String& url, const String& destination, const StopToken& stop = StopToken(),
                        Durability durability = Durability::Refetchable);

    // Lower-case hexadecimal MD5 of the file's content (of nothing when the
    // file cannot be read, or is no regular file).
    static String computeFileMd5(const String& path);

    // True for a name that stays inside the directory it is joined to and
    // names one file only: not empty, not "." or "..", no "/", "\" (read
    // as a separator by the file operations), "..", wildcard ("*", "?",
    // "[", "]") or NUL byte; and none of the names that the module store
    // makes for itself there (a temporary's or a lock file's:
    // detail::isStoreName). Names from the gateway that become paths must
    // pass it.
    static bool isPlainFileName(const String& name);

private:
    // downloadFileTo; with kept, the MD5 of the bytes written into the part
    // file is taken as they arrive, checked once the reply is complete
    // against expectedMd5 (unless empty) and against the file's size (the
    // digest stands for the file only while it holds those bytes alone),
    // and once in place the file stays open for reading in kept.
    bool download(const String& url, const String& destination, const StopToken& stop, Durability durability,
                  const String& expectedMd5, FetchedFile* kept);

    DarudaZudaduCurlSession m_session;
    mutable Mutex m_authorityLock;
    String m_gatewayAuthority;
};

}  // namespace z2iveroded
