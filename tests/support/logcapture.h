// LogCapture: collects every message of the framework's logger while it lives.
//
// Installs itself as the message handler on construction and restores the
// previous handler on destruction. Messages from any thread are kept in order
// of arrival.
#pragma once

#include "platform/base/orvlogging.h"

#include <mutex>
#include <string>
#include <vector>

class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<std::string> messages() const;
    std::vector<std::string> warnings() const;
    // Messages containing `text`.
    int count(const std::string &text) const;
    bool contains(const std::string &text) const { return count(text) > 0; }
    void clear();

private:
    static void handler(OrvMsgType type, const OrvMessageLogContext &context, const OrvString &message);

    struct Entry
    {
        OrvMsgType type;
        std::string text;
    };
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    OrvMessageHandler m_previous = nullptr;
    LogCapture *m_outer = nullptr;
};
