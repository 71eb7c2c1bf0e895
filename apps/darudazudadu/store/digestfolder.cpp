#include "apps/darudazudadu/store/digestfolder.h"

#include "apps/darudazudadu/store/removetree.h"
#include "libs/base/log.h"
#include "libs/base/regularfile.h"

#include <fcntl.h>

#include <cstdio>

namespace z2iveroded {
namespace detail {

namespace {

using Mode = LockFile::Mode;
using Outcome = LockFile::Outcome;

bool exists(const String& path)
{
    return identityAt(AT_FDCWD, path.str()).has_value();
}

}  // namespace

DigestFolder::DigestFolder(const String& folder, const String& module)
    : m_folder(folder), m_module(module), m_lockPath(folder + lockSuffix),
      m_lock(AT_FDCWD, m_lockPath.str(), m_lockPath)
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
    if (m_hold != Hold::Unlocked) {
        m_lock.unlock();
        m_hold = Hold::Nothing;
    }
    return false;
}

bool DigestFolder::hold(const StopToken& stop)
{
    for (unsigned attempt = 0; m_hold == Hold::Nothing; ++attempt) {
        const Outcome outcome = lock(Mode::Shared);
        if (outcome == Outcome::Locked) {
            holding(Hold::Shared);
        } else if (outcome == Outcome::Held && !pauseBetweenTries(stop, attempt)) {
            return false;
        }
    }
    return true;
}

DigestFolder::Install DigestFolder::install(const String& staged, const StopToken& stop)
{
    for (unsigned attempt = 0;; ++attempt) {
        const Outcome exclusive = lock(Mode::Exclusive);
        if (exclusive == Outcome::Locked) {
            return installLocked(staged);
        }
        // Another client installs, removes, or uses what it found present.
        const Outcome shared = exclusive == Outcome::Held ? lock(Mode::Shared) : exclusive;
        if (shared == Outcome::Locked && present()) {
            holding(Hold::Shared);
            return Install::Present;
        }
        if (m_hold == Hold::Unlocked) {
            return installUnlocked(staged);
        }
        m_lock.unlock();
        if (!pauseBetweenTries(stop, attempt)) {
            return Install::Stopped;
        }
    }
}

void DigestFolder::failedCheck()
{
    if (m_hold == Hold::Shared || m_hold == Hold::SharedInstalled) {
        m_hold = Hold::SharedFailing;
    }
}

void DigestFolder::loaded()
{
    if (m_hold == Hold::SharedInstalled) {
        m_hold = Hold::Shared;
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

LockFile::Outcome DigestFolder::lock(Mode mode)
{
    if (m_hold == Hold::Unlocked) {
        return Outcome::Failed;
    }
    const Outcome outcome = m_lock.lock(mode, LockFile::Missing::Make);
    if (outcome == Outcome::Failed) {
        m_hold = Hold::Unlocked;
    }
    return outcome;
}

void DigestFolder::holding(Hold hold)
{
    m_hold = hold;
    m_identity = identityAt(AT_FDCWD, m_folder.str());
}

void DigestFolder::share(Hold hold)
{
    // Never conflicts; a change that fails lets the lock go rather than
    // keep the folder from others for the run's life.
    if (lock(Mode::Shared) == Outcome::Locked) {
        holding(hold);
        return;
    }
    m_lock.unlock();
    m_hold = Hold::Unlocked;
}

DigestFolder::Install DigestFolder::installLocked(const String& staged)
{
    m_hold = Hold::Exclusive;
    if (present()) {
        share(Hold::Shared);
        return Install::Present;
    }
    if (!place(staged)) {
        m_lock.unlock();
        m_hold = Hold::Nothing;
        return Install::Failed;
    }
    share(Hold::SharedInstalled);
    return Install::Ours;
}

DigestFolder::Install DigestFolder::installUnlocked(const String& staged)
{
    if (present()) {
        return Install::Present;
    }
    return place(staged) ? Install::Ours : Install::Failed;
}

bool DigestFolder::place(const String& staged)
{
    if (exists(m_folder)) {
        // Another client may hold what lies there.
        if (m_hold != Hold::Exclusive || !removeTree(m_folder)) {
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
    const bool removing = m_hold == Hold::SharedInstalled || m_hold == Hold::SharedFailing;
    if (m_hold != Hold::Shared && !removing) {
        return;
    }
    // Only while no other client holds the folder.
    if ((!removing && exists(m_folder)) || m_lock.lock(Mode::Exclusive) != Outcome::Locked) {
        return;
    }
    if (removing && m_identity && identityAt(AT_FDCWD, m_folder.str()) == m_identity) {
        if (!removeTree(m_folder)) {
            log(LOG_ERROR, "DigestFolder", "release", "Cannot remove " + m_folder);
            return;
        }
        storeStep("folder removed");
    }
    if (!exists(m_folder)) {
        m_lock.removeName();
    }
}

}  // namespace detail
}  // namespace z2iveroded
