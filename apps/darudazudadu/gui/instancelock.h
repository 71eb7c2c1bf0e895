// The single-instance lock of the client program: one lock file per URL in
// <data folder>/locks/<node folder>/, a place that depends on the user alone,
// never on how the program was started (from the desktop, a shell, su or a
// service, with or without XDG_RUNTIME_DIR), and that only this user can
// reach: no other user can plant a file or a link there, keep the user's
// client from starting, or switch its lock off. The node folder is named
// after the node name (uname's) through one reversible encoding ("node:" and
// its Base64, "_" for "/"), whatever the name holds: two machines that share
// a home folder (NFS) each keep their own client.
//
// Each folder from the data folder down is opened by its name in the one
// above, by descriptors, never through a link (whatever the data folder's
// path ends with); those the lock makes are made 0700. Each must be the
// user's: another user's means another user could reach the place, and the
// lock is not taken there. Being the client's own, each is given the mode it
// needs whatever the file-creation mask made of it (fchmod on the checked
// descriptor): the lock's two 0700, the data folder writable by its owner
// alone. The lock is a LockFile (libs/base/lockfile.h) taken exclusive,
// which goes with the process however that ends (no child that a module
// forks keeps it): a file that a killed client left never keeps the next
// one from starting. Where the system cannot lock (ENOLCK), or another user
// could reach the place, the client runs without the lock, and problem()
// says which.
//
// Plain code, main thread. Two locks of one name conflict, in one process as
// in two.
#pragma once

#include "libs/base/descriptor.h"
#include "libs/base/lockfile.h"

#include <string>

// The name of the node's folder: "node:" and the Base64 of the node name,
// with "_" for "/" (as the lock file's name carries the URL's digest).
std::string nodeFolderName(const std::string& node);

class InstanceLock {
public:
    // Takes the lock of that name in the data folder of the process's user
    // (File::getUserApplicationDataDirectory), making the folders on the
    // way, or finds that another holds it, or finds no place for it or
    // cannot lock it (problem() says why).
    explicit InstanceLock(const std::string& name);
    // Removes the lock file while the lock is still held (a client that
    // opened it meanwhile then finds it gone and locks a new one), then
    // lets the lock go.
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool held() const { return m_lock.holds(z2iveroded::LockFile::Mode::Exclusive); }
    bool heldByAnother() const { return m_heldByAnother; }
    // When the lock is neither held nor another's: the folder or the file,
    // and why it could not be used ("Cannot lock <file>: No locks
    // available", "<folder> belongs to another user", ...).
    const std::string& problem() const { return m_problem; }
    // The lock file's path; empty when no folder could be used.
    const std::string& path() const { return m_path; }

private:
    // Opens the lock's folder, making it and those above it where they are
    // missing, or sets m_problem.
    z2iveroded::Descriptor openFolder();

    bool m_heldByAnother = false;
    std::string m_path;
    std::string m_problem;
    // The folder holding the lock file, which the lock names its file by.
    z2iveroded::Descriptor m_folder;
    z2iveroded::LockFile m_lock;
};
