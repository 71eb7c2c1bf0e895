// The single-instance lock of the client program: one lock file per URL, in
// a folder that only this user can reach, so that no other user can plant a
// file or a link at its name and keep the user's client from starting.
//
// The folder is $XDG_RUNTIME_DIR when that is a folder of this (effective)
// user of mode 0700, else <shared>/darudazudadu-<uid> (shared is /tmp but
// in tests), made 0700 when missing. Either is checked before it is used:
// a folder of this user, of mode 0700, not a link; another user may have
// made the /tmp one first, and then it is not used at all (nothing in it is
// followed or written). The lock itself is the system's record lock on the
// file, which goes with the process that holds it: a lock file left by a
// killed client never keeps the next one from starting.
//
// Plain code, main thread; one lock per name and process (record locks are
// the process's: a second InstanceLock of the same name in one process
// takes the lock again).
#pragma once

#include <string>

class InstanceLock {
public:
    // Takes the lock of that name, or finds that another process holds it,
    // or finds no folder for it (problem() says why).
    explicit InstanceLock(const std::string& name, const std::string& shared = "/tmp");
    // Releases the lock: removes its file, then lets it go.
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool held() const { return m_file >= 0; }
    bool heldByAnother() const { return m_heldByAnother; }
    // When the lock is neither held nor another's: the folder or the file,
    // and why it could not be used.
    const std::string& problem() const { return m_problem; }
    // The lock file's path; empty when no folder could be used.
    const std::string& path() const { return m_path; }

private:
    // Opens the folder and sets m_path, or sets m_problem.
    int openFolder(const std::string& shared);
    // Creates or opens the file and locks it, or sets m_heldByAnother or
    // m_problem.
    void lock();

    int m_folder = -1;
    int m_file = -1;
    bool m_heldByAnother = false;
    std::string m_name;
    std::string m_path;
    std::string m_problem;
};
