#include "apps/darudazudadu/store/digestfolder.h"

#include "apps/darudazudadu/store/removetree.h"
#include "libs/base/log.h"
#include "libs/base/regularfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace z2iveroded {
namespace detail {

namespace {

bool exists(const String& path)
{
    return identityAt(AT_FDCWD, path.str()).has_value();
}

}  // namespace

DigestFolder::DigestFolder(const String& folder, const String& module)
    : m_folder(folder), m_module(module), m_lockPath(folder + lockSuffix)
{
}

DigestFolder::~DigestFolder()
{
    release();
}

bool DigestFolder::holdPresent(const StopToken& stop)
{
    if (!present() || !hold(stop)) {
        return false;
    }
    if (present()) {
        return true;
    }
    // Removed before the lock was taken.
    m_lock.unlock();
    m_held = false;
    return false;
}

bool DigestFolder::hold(const StopToken& stop)
{
    if (m_held) {
        return true;
    }
    for (unsigned attempt = 0; lock(StoreLock::Mode::Shared) == StoreLock::Outcome::Held; ++attempt) {
        if (!StoreLock::pause(stop, attempt)) {
            return false;
        }
    }
    holding();
    return true;
}

DigestFolder::Install DigestFolder::install(const String& staged, const StopToken& stop)
{
    for (unsigned attempt = 0;; ++attempt) {
        if (lock(StoreLock::Mode::Exclusive) != StoreLock::Outcome::Held) {
            // Locked, or going on without the lock.
            const Install result = present() ? Install::Present : place(staged) ? Install::Ours : Install::Failed;
            if (result == Install::Failed) {
                m_lock.unlock();
                return result;
            }
            // Never conflicts: the lock stays exclusive only when the
            // change fails otherwise.
            if (!m_unlocked) {
                m_lock.tryLock(StoreLock::Mode::Shared);
            }
            holding();
            m_installed = result == Install::Ours;
            return result;
        }
        // Another client installs, removes, or uses what it found present.
        if (lock(StoreLock::Mode::Shared) == StoreLock::Outcome::Locked) {
            if (present()) {
                holding();
                return Install::Present;
            }
            m_lock.unlock();
        }
        if (!StoreLock::pause(stop, attempt)) {
            return Install::Stopped;
        }
    }
}

bool DigestFolder::present() const
{
    // Told from their status, never by an open that could wait; a link or
    // another's file there is no module of the store's.
    for (const String& path : {m_module, String(m_module + ".sig")}) {
        if (regularFileKind(path, Links::Refuse, Owner::User) != FileKind::Regular) {
            return false;
        }
    }
    return true;
}

StoreLock::Outcome DigestFolder::lock(StoreLock::Mode mode)
{
    while (!m_unlocked) {
        if (!m_lock.valid()) {
            m_lock = StoreLock::open(AT_FDCWD, m_lockPath.str(), m_lockPath, &m_made);
            if (!m_lock.valid()) {
                logLockError("open", "Cannot open " + m_lockPath, errno);
                m_unlocked = true;
                break;
            }
        }
        const StoreLock::Outcome outcome = m_lock.tryLock(mode);
        const bool guarding = isEntry(m_lock.descriptor(), AT_FDCWD, m_lockPath.str());
        if (outcome == StoreLock::Outcome::Locked && !guarding) {
            // Removed by the one that held it before: it guards nothing.
            m_lock.close();
            continue;
        }
        if (outcome != StoreLock::Outcome::Failed) {
            return outcome;
        }
        if (m_made && guarding && ::unlink(m_lockPath.str()) == 0) {
            storeStep("lock file removed");
        }
        m_lock.close();
        m_unlocked = true;
    }
    return StoreLock::Outcome::Failed;
}

void DigestFolder::holding()
{
    m_held = true;
    m_identity = identityAt(AT_FDCWD, m_folder.str());
}

bool DigestFolder::place(const String& staged)
{
    if (exists(m_folder)) {
        if (!removeTree(m_folder)) {
            return false;
        }
        storeStep("leftover removed");
    }
    if (std::rename(staged.str(), m_folder.str()) != 0) {
        return false;
    }
    storeStep("folder in place");
    return true;
}

void DigestFolder::release()
{
    const bool removing = m_failed || (m_installed && !m_loaded);
    if (!m_unlocked && m_lock.valid() && (removing || !exists(m_folder))) {
        // Only while no other client holds the folder.
        m_lock.unlock();
        if (m_lock.tryLock(StoreLock::Mode::Exclusive) != StoreLock::Outcome::Locked ||
            !isEntry(m_lock.descriptor(), AT_FDCWD, m_lockPath.str())) {
            return;
        }
    } else if (!m_unlocked) {
        return;
    }
    if (removing && m_identity && identityAt(AT_FDCWD, m_folder.str()) == m_identity) {
        if (!removeTree(m_folder)) {
            log(LOG_ERROR, "DigestFolder", "release", "Cannot remove " + m_folder);
            return;
        }
        storeStep("folder removed");
    }
    if (!m_unlocked && !exists(m_folder) && ::unlink(m_lockPath.str()) == 0) {
        storeStep("lock file removed");
    }
}

}  // namespace detail
}  // namespace z2iveroded
