#include "apps/darudazudadu/store/digestfolder.h"

#include "libs/base/log.h"
#include "libs/base/regularfile.h"

#include <fcntl.h>

#include <chrono>
#include <cstdio>

namespace z2iveroded {
namespace detail {

namespace {

using Mode = LockFile::Mode;
using Outcome = LockFile::Outcome;

// The bytes of the lock file that carry the two locks.
constexpr LockFile::Range installByte = LockFile::byte(0);
constexpr LockFile::Range useByte = LockFile::byte(1);

bool exists(const String& path)
{
    return identityAt(AT_FDCWD, path.str()).has_value();
}

}  // namespace

DigestFolder::DigestFolder(const String& folder, const String& module)
    : m_folder(folder), m_module(module), m_lockPath(folder + lockSuffix),
      m_install(AT_FDCWD, m_lockPath.str(), m_lockPath, installByte),
      m_use(AT_FDCWD, m_lockPath.str(), m_lockPath, useByte)
{
}

DigestFolder::~DigestFolder()
{
    release();
}

bool DigestFolder::holdPresent()
{
    if (m_hold != Hold::Nothing) {
        return true;
    }
    // The use lock is held exclusive by a remover while it takes the folder
    // away, and by a client of the whole-file layout while it puts the
    // folder in place or removes it file by file: what lies there now is
    // nothing to use.
    if (!present() || lock(m_use, Mode::Shared) == Outcome::Held) {
        return false;
    }
    if (!present()) {
        m_use.unlock();
        return false;
    }
    holding(Hold::Present);
    return true;
}

DigestFolder::Install DigestFolder::install(const String& staged, const StopToken& stop, const Wait& wait)
{
    const auto start = std::chrono::steady_clock::now();
    for (unsigned attempt = 0;; ++attempt) {
        if (const std::optional<Install> done = tryInstall(staged)) {
            return *done;
        }
        if (attempt == 0) {
            log(LOG_TRACE, "DigestFolder", "install", "Waiting for another client's install of " + m_folder);
            if (wait.begun) {
                wait.begun();
            }
        }
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (static_cast<std::uint64_t>(waited.count()) >= wait.limitMs) {
            log(LOG_ERROR, "DigestFolder", "install",
                "Another client's install of " + m_folder + " has not ended within " +
                    toString(static_cast<unsigned long>(wait.limitMs)) + " ms");
            return Install::Failed;
        }
        if (!pauseBetweenTries(stop, attempt)) {
            return Install::Stopped;
        }
    }
}

void DigestFolder::failedCheck()
{
    if (m_hold != Hold::Nothing) {
        m_hold = Hold::Failing;
    }
}

void DigestFolder::loaded()
{
    if (m_hold == Hold::Installed) {
        m_hold = Hold::Present;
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

LockFile::Outcome DigestFolder::lock(LockFile& which, Mode mode)
{
    if (m_lockFailed) {
        return Outcome::Failed;
    }
    const Outcome outcome = which.lock(mode, LockFile::Missing::Make);
    if (outcome == Outcome::Failed) {
        m_lockFailed = true;
        m_install.unlock();
        m_use.unlock();
    }
    return outcome;
}

void DigestFolder::holding(Hold hold)
{
    m_hold = hold;
    m_identity = identityAt(AT_FDCWD, m_folder.str());
}

std::optional<DigestFolder::Install> DigestFolder::tryInstall(const String& staged)
{
    // A module in place needs the use lock alone, whoever holds the install
    // lock: a client of the whole-file layout holds it shared for its life.
    if (holdPresent()) {
        return Install::Present;
    }
    switch (lock(m_install, Mode::Exclusive)) {
    case Outcome::Locked: {
        const std::optional<Install> installed = installLocked(staged);
        m_install.unlock();
        dropAway();
        return installed;
    }
    case Outcome::Held:
        return std::nullopt;
    default:
        return installUnlocked(staged);
    }
}

std::optional<DigestFolder::Install> DigestFolder::installLocked(const String& staged)
{
    // Taken before the folder is looked at or put in place, so that the run
    // holds it from the moment it is there. Held exclusive here only by a
    // remover that let go of the install lock first: the run tries again.
    switch (lock(m_use, Mode::Shared)) {
    case Outcome::Held:
        return std::nullopt;
    case Outcome::Failed:
        return installUnlocked(staged);
    default:
        break;
    }
    if (present()) {
        holding(Hold::Present);
        return Install::Present;
    }
    if (!place(staged)) {
        m_use.unlock();
        return Install::Failed;
    }
    holding(Hold::Installed);
    return Install::Ours;
}

DigestFolder::Install DigestFolder::installUnlocked(const String& staged)
{
    if (present()) {
        holding(Hold::Present);
        return Install::Present;
    }
    if (!place(staged)) {
        return Install::Failed;
    }
    holding(Hold::Installed);
    return Install::Ours;
}

bool DigestFolder::place(const String& staged)
{
    // What lies there is replaced whole, whoever runs from it; without the
    // lock, another client may be putting it in place.
    const bool placed = (!exists(m_folder) || (m_install.holds(Mode::Exclusive) && moveAway())) &&
                        std::rename(staged.str(), m_folder.str()) == 0;
    if (!placed) {
        log(LOG_ERROR, "DigestFolder", "install", "Cannot move " + staged + " to " + m_folder);
        return false;
    }
    storeStep("folder in place");
    return true;
}

bool DigestFolder::moveAway()
{
    std::unique_ptr<HeldTemporary> away(new HeldTemporary(m_folder, stagingPurpose, HeldTemporary::Kind::Folder));
    if (!away->made()) {
        return false;
    }
    if (std::rename(m_folder.str(), String(away->path() + "/folder").str()) != 0) {
        away->remove();
        return false;
    }
    storeStep("folder moved away");
    m_away = std::move(away);
    return true;
}

void DigestFolder::dropAway()
{
    if (!m_away) {
        return;
    }
    // Left to a later run's sweep when it cannot go now.
    if (m_away->remove()) {
        storeStep("folder removed");
    } else {
        log(LOG_ERROR, "DigestFolder", "release", "Cannot remove " + m_away->path());
    }
    m_away.reset();
}

void DigestFolder::release()
{
    if (m_hold == Hold::Nothing || m_lockFailed || lock(m_install, Mode::Exclusive) != Outcome::Locked) {
        return;
    }
    // A failing module goes whoever uses it; one the run put in place, only
    // while nobody does; either only while it is the folder the run held.
    const bool removing = m_hold == Hold::Failing ||
                          (m_hold == Hold::Installed && lock(m_use, Mode::Exclusive) == Outcome::Locked);
    if (removing && m_identity && identityAt(AT_FDCWD, m_folder.str()) == m_identity && !moveAway()) {
        log(LOG_ERROR, "DigestFolder", "release", "Cannot remove " + m_folder);
    }
    if (!exists(m_folder) && lock(m_use, Mode::Exclusive) == Outcome::Locked) {
        m_install.removeName();
    }
    // The use lock goes first, while the install lock keeps installers
    // out: a run that takes the folder meanwhile takes the use lock, which
    // is free by then, and an installer finds the use lock free once it
    // holds the install lock.
    m_use.unlock();
    m_install.unlock();
    dropAway();
}

}  // namespace detail
}  // namespace z2iveroded
