// OrvNatsSettings: where and how a host meets its pages through NATS.
//
// The defaults fit a cluster on the same network: pages beat every 5 s, a
// session that is silent for 30 s (a page that went away without saying so)
// ends, and the host's NATS client reconnects for ever, to any server of the
// cluster, every 250 ms.
//
// Thread safety: a plain value; the server copies it when constructed.
#pragma once

#include "platform/base/orvcontainers.h"
#include "platform/base/orvstring.h"

#include <chrono>
#include <cstddef>

/// Where and how a host meets its pages through NATS; the defaults are documented per member.
struct OrvNatsSettings
{
    /// The cluster's servers ("nats://127.0.0.1:4222"); the client picks one
    /// and, when it fails, reconnects to another. Empty: nats://127.0.0.1:4222.
    OrvList<OrvString> servers;

    /// The host's name: pages reach it as hostName in natsTransport(). One
    /// subject token: letters, digits, '-' and '_'. Processes under one name
    /// share the hellos (a queue group), each keeping its own sessions.
    OrvString hostName = OrvString("parlon");

    /// The first token of every subject (OrvParlonNatsServer lists them).
    OrvString subjectPrefix = OrvString("parlon");

    /// How often a page beats when it has nothing else to send; told to the
    /// page in the hello's answer. The host answers each beat, so a page
    /// hears of a lost host too.
    std::chrono::milliseconds heartbeatInterval{5000};

    /// A session from which nothing arrives for this long ends as a closed
    /// connection does. Longer than a reconnect to another server takes.
    std::chrono::milliseconds sessionTimeout{30000};

    /// Messages sent to a page and not yet acknowledged are resent after this
    /// long (the page's acknowledgements come within ~100 ms), and again each
    /// time it passes.
    std::chrono::milliseconds resendInterval{1000};

    /// The most messages of one session kept for resending. A page that
    /// acknowledges none of that many (it stopped reading, or stayed away
    /// too long) has its session ended rather than messages lost unnoticed.
    std::size_t resendBufferSize = 10000;
    /// The same bound in bytes of message text, so that a page cannot make
    /// the host keep large messages without limit (like the WebSocket
    /// server's maximumPendingOutput).
    std::size_t resendBufferBytes = std::size_t(32) << 20;

    /// The most sessions at once; a hello past it is refused.
    std::size_t maximumSessions = 100000;

    /// The largest message a page may send, in bytes; a larger one ends the
    /// session. NATS's own max_payload (1 MiB by default) applies first.
    std::size_t maximumIncomingMessageSize = std::size_t(1) << 20;

    /// The host's NATS client: reconnect pause, connect timeout per server,
    /// and what it keeps of its own output while it has no server.
    ///@{
    std::chrono::milliseconds reconnectWait{250};
    std::chrono::milliseconds connectTimeout{2000};
    int reconnectBufferSize = 64 << 20;
    ///@}

    /// Whether each message is written to the server at once. The NATS client
    /// otherwise gathers output on a thread of its own for about a
    /// millisecond, which costs a page's call that much latency but writes a
    /// broadcast to many sessions in fewer, larger writes.
    bool sendAtOnce = true;

    /// Credentials and TLS of the host's connection; empty means unused.
    /// credentialsFile: a .creds file (operator mode); tlsCaFile alone
    /// verifies the servers; with tlsCertFile and tlsKeyFile the host also
    /// shows a certificate. A "tls://" server address asks for TLS as well.
    ///@{
    OrvString user;
    OrvString password;
    OrvString token;
    OrvString credentialsFile;
    OrvString tlsCaFile;
    OrvString tlsCertFile;
    OrvString tlsKeyFile;
    ///@}

    /// The connection's name as the servers show it (monitoring, logs).
    OrvString connectionName = OrvString("parlon host");
};
