// SPDX-License-Identifier: GPL-3.0-or-later
// GapMeter: ticks every 10 ms on the thread that made it and keeps the
// longest gap between two ticks, the longest time that thread was kept from
// its events.
#ifndef CORVANTIS_GAPMETER_H
#define CORVANTIS_GAPMETER_H

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

class GapMeter
{
public:
    GapMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { tick(); });
        m_clock.start();
        m_timer.start(10);
    }
    // Counts the time since the last tick too.
    qint64 longest()
    {
        tick();
        return m_longest;
    }

private:
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

#endif // CORVANTIS_GAPMETER_H
