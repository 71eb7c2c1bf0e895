/*
 * Counts timer ticks in a row without a tray and stops itself before reporting the loss.
 */
#include "apps/darudazudadu/gui/traywatch.h"

#include <utility>

TrayWatch::TrayWatch(std::function<bool()> available, std::function<bool()> busy, std::function<void()> gone)
    : m_available(std::move(available)), m_busy(std::move(busy)), m_gone(std::move(gone))
{
}

TrayWatch::~TrayWatch()
{
    Stop();
}

void TrayWatch::start()
{
    if (!IsRunning()) {
        m_missing = 0;
        Start(tickMilliseconds);
    }
}

void TrayWatch::look()
{
    if (m_available()) {
        m_missing = 0;
        return;
    }
    // Misses 1 to 9 return before m_busy is asked; from the 10th on, the first look that is not
    // busy reports.
    if (++m_missing < graceTicks || m_busy()) {
        return;
    }
    Stop();
    m_gone();
}
