/*
 * Routes logger messages to the innermost living LogCapture through one static handler and a
 * global pointer. Captures nest: each remembers the one it displaced and puts it back, so they
 * must be destroyed in reverse order of construction.
 */
#include "tests/support/logcapture.h"

#include <atomic>

namespace {
std::atomic<LogCapture *> g_current{nullptr};
std::mutex g_installMutex;
} // namespace

LogCapture::LogCapture()
{
    std::lock_guard lock(g_installMutex);
    m_outer = g_current.exchange(this);
    m_previous = orvInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    std::lock_guard lock(g_installMutex);
    g_current.store(m_outer);
    // With an outer capture the static handler stays installed; only the outermost one hands back
    // m_previous.
    orvInstallMessageHandler(m_outer ? &LogCapture::handler : m_previous);
}

void LogCapture::handler(OrvMsgType type, const OrvMessageLogContext &, const OrvString &message)
{
    LogCapture *self = g_current.load();
    if (!self)
        return;
    std::lock_guard lock(self->m_mutex);
    self->m_entries.push_back({type, message.toStdString()});
}

std::vector<std::string> LogCapture::messages() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const Entry &e : m_entries)
        out.push_back(e.text);
    return out;
}

std::vector<std::string> LogCapture::warnings() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const Entry &e : m_entries) {
        if (e.type == OrvWarningMsg)
            out.push_back(e.text);
    }
    return out;
}

int LogCapture::count(const std::string &text) const
{
    std::lock_guard lock(m_mutex);
    int n = 0;
    // Counts messages, not occurrences: "aa" searched for "a" adds 1. An empty text matches every
    // message.
    for (const Entry &e : m_entries)
        n += e.text.find(text) != std::string::npos ? 1 : 0;
    return n;
}

void LogCapture::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}
