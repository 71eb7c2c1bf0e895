// The single-instance lock of the client program: one lock per URL in
// <data folder>/locks/, a place that depends on the user and the machine
// alone, never on how the program was started (from the desktop, a shell,
// su or a service, with or without XDG_RUNTIME_DIR) nor on the node name
// the machine has now, and that only this user can reach: no other user
// can plant a file or a link there, keep the user's client from starting,
// or switch its lock off.
//
// The folders of locks/ are a stored format, which clients of two layouts
// use side by side on one data folder (which may live on NFS):
// - "machine:<identity>" (arch::machineIdentity, 32 lowercase hexadecimal
//   digits): this layout's, on a machine whose system keeps an identity.
//   The client holds its URL's file there exclusive for its life: that
//   lock decides whether another client of the URL runs on this machine,
//   whatever the node name was at either start (a laptop's changes with
//   the network). Earlier versions never look there.
// - "node:<Base64 of the node name>" ("_" for "/"; one reversible encoding
//   whatever the name holds: empty, ".", "/", bytes that are no UTF-8): the
//   earlier layout's, named after the node name (uname's) at the start.
//   Earlier versions hold their URL's file there exclusive (whole file, an
//   open file description lock) for their life. This layout holds the file
//   of the node name at its start shared, after the machine's, so that an
//   earlier client of the URL under an unchanged node name and this one
//   never both run (each one's lock keeps the other's out), while two
//   clients of this layout on two machines that share the home folder and
//   a node name do. Where the system keeps no identity, this layout holds
//   the node's file exclusive as the earlier one did, and that decides
//   (a changed node name then escapes it, as it always did).
// Two machines that share a home folder keep their own clients where each
// has an identity, or where their node names differ; under one node name,
// a client of the earlier layout (or of a machine without an identity) on
// one and any client on the other exclude each other, as two earlier ones
// did. An earlier client knows the node's folder alone: started after the
// node name changed under a client of this layout, it runs beside it.
//
// Each folder from the data folder down is opened by its name in the one
// above, by descriptors, never through a link (whatever the data folder's
// path ends with); those the lock makes are made 0700. Each must be the
// user's: another user's means another user could reach the place, and the
// lock is not taken there. Being the client's own, each is given the mode it
// needs whatever the file-creation mask made of it (fchmod on the checked
// descriptor): the lock's folders 0700, the data folder writable by its
// owner alone. Each lock is a LockFile (libs/base/lockfile.h), which goes
// with the process however that ends (no child that a module forks keeps
// it): a file that a killed client left never keeps the next one from
// starting. A client holds both of its locks or none: where the system
// cannot lock (ENOLCK), or another user could reach the place, the client
// runs without the lock, and problem() says which.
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
// The name of the machine's folder: "machine:" and its identity.
std::string machineFolderName(const std::string& identity);

class InstanceLock {
public:
    // Takes the lock of that name in the data folder of the process's user
    // (File::getUserApplicationDataDirectory), making the folders on the
    // way, or finds that another holds it, or finds no place for it or
    // cannot lock it (problem() says why). The machine's identity and node
    // name are read here, once.
    explicit InstanceLock(const std::string& name);
    // Removes the lock files while their locks are still held (a client
    // that opened one meanwhile then finds it gone and locks a new one),
    // the node's only when no other client holds it too, then lets the
    // locks go.
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when every lock of the layout is held.
    bool held() const { return m_lock.holds(z2iveroded::LockFile::Mode::Exclusive); }
    bool heldByAnother() const { return m_heldByAnother; }
    // When the lock is neither held nor another's: the folder or the file,
    // and why it could not be used ("Cannot lock <file>: No locks
    // available", "<folder> belongs to another user", ...).
    const std::string& problem() const { return m_problem; }
    // The path of the lock file that decides (the machine's, else the
    // node's); empty when no folder could be used.
    const std::string& path() const { return m_path; }

private:
    // Opens the data folder's locks/ (path names it), making it and those
    // above it where they are missing, or sets m_problem.
    z2iveroded::Descriptor openLocksFolder(std::string& path);
    // Takes the lock in that mode, making its file where it is missing:
    // true, or false with m_heldByAnother or m_problem set.
    bool take(z2iveroded::LockFile& lock, z2iveroded::LockFile::Mode mode);

    bool m_heldByAnother = false;
    std::string m_path;
    std::string m_problem;
    // The folders holding the lock files, which the locks name their files
    // by: the deciding one, exclusive, and where the machine has an
    // identity, the node's, shared.
    z2iveroded::Descriptor m_folder;
    z2iveroded::LockFile m_lock;
    z2iveroded::Descriptor m_nodeFolder;
    z2iveroded::LockFile m_nodeLock;
};
