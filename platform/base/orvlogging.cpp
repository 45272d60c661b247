/*
 * Builds log messages from streamed pieces or a printf format and passes each finished one to a
 * single process-wide handler. Streamed pieces collect in the message object's buffer until its
 * destructor hands the text over; the printf forms format the whole text first and send it at
 * once. Both paths meet in orvLogMessage, which falls back to writing on standard error when no
 * handler is installed. The text stream at the end bypasses the handler and writes directly to the
 * process's output under its own lock.
 */
#include "platform/base/orvlogging.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

void defaultMessageHandler(OrvMsgType, const OrvMessageLogContext &, const OrvString &message)
{
    // One fwrite per line keeps lines of concurrent threads apart.
    std::string line = message.toStdString();
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Null stands for defaultMessageHandler. Atomic, so that one thread can replace the handler while
// others log.
std::atomic<OrvMessageHandler> g_handler{nullptr};

std::string vformat(const char *format, va_list args)
{
    // vsnprintf uses up the list it is given, so the first try works on a copy and leaves `args`
    // intact for a second pass.
    va_list copy;
    va_copy(copy, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return {};
    // n leaves out the terminating null: 511 characters still fit the buffer, 512 take the second
    // pass.
    if (size_t(n) < sizeof small)
        return std::string(small, size_t(n));
    // One byte more for the null that vsnprintf writes; the resize below drops it again.
    std::string out(size_t(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(size_t(n));
    return out;
}

// Appends `text` with C0 controls, DEL and the C1 controls (U+0080 to
// U+009F, which some terminals obey) escaped; stops before `limit` bytes
// and returns whether it did.
bool appendEscaped(std::string &out, std::string_view text, bool quoted, std::size_t limit)
{
    static constexpr char hex[] = "0123456789abcdef";
    const std::size_t start = out.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The limit counts escaped output, not input, and is tested before each character. An
        // escape begun below it is written whole: with limit 4 and 3 bytes out, ESC still adds the
        // four bytes of \x1b. Text that ends exactly at the limit does not count as cut.
        if (out.size() - start >= limit)
            return true;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0
            && static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            const unsigned char c1 = static_cast<unsigned char>(text[++i]);
            out.append("\\u00");
            out.push_back(hex[c1 >> 4]);
            out.push_back(hex[c1 & 0xF]);
            continue;
        }
        switch (c) {
        case '\n':
            out.append("\\n");
            continue;
        case '\r':
            out.append("\\r");
            continue;
        case '\t':
            out.append("\\t");
            continue;
        case '"':
        case '\\':
            if (quoted)
                out.push_back('\\');
            out.push_back(char(c));
            continue;
        default:
            break;
        }
        if (c < 0x20 || c == 0x7F) {
            out.append("\\x");
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
            continue;
        }
        // Never cut inside a UTF-8 sequence.
        if (c >= 0xC0) {
            // The lead byte tells the sequence's length, and room for all of it is required up
            // front, so the test at the loop's top cannot stop between its bytes. With limit 5 and
            // 3 bytes out, a three-byte character is left out whole.
            const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            if (limit - (out.size() - start) < length)
                return true;
        }
        out.push_back(char(c));
    }
    return false;
}

void appendQuoted(std::string &out, std::string_view text, std::size_t limit = std::string_view::npos)
{
    out.push_back('"');
    const bool cut = appendEscaped(out, text, true, limit);
    out.push_back('"');
    // The mark follows the closing quote, which sets it apart from the same characters inside the
    // text.
    if (cut)
        out.append(orvCutMark);
}

} // namespace

std::string orvEscapedText(std::string_view text, std::size_t limit)
{
    std::string out;
    // The mark comes on top of the limit: "abcdef" with limit 3 gives abc...(cut).
    if (appendEscaped(out, text, false, limit))
        out.append(orvCutMark);
    return out;
}

OrvMessageHandler orvInstallMessageHandler(OrvMessageHandler handler)
{
    // Swapped in one step, so concurrent installs each get the handler they replaced. A null is
    // returned as the default handler, which the caller can call or install again.
    OrvMessageHandler previous = g_handler.exchange(handler);
    return previous ? previous : defaultMessageHandler;
}

void orvLogMessage(OrvMsgType type, const OrvString &message)
{
    // Loaded once, so the null test and the call see the same handler even if another thread
    // installs a new one in between.
    OrvMessageHandler handler = g_handler.load();
    (handler ? handler : defaultMessageHandler)(type, OrvMessageLogContext{}, message);
}

// ---------------------------------------------------------------------------
// OrvDebug

OrvDebug::OrvDebug(OrvDebug &&other) noexcept
    : m_buffer(std::move(other.m_buffer)), m_type(other.m_type), m_space(other.m_space), m_quote(other.m_quote),
      m_pending(other.m_pending)
{
    // Keeps the source's destructor from sending a second message.
    other.m_moved = true;
}

OrvDebug::~OrvDebug()
{
    if (!m_moved)
        orvLogMessage(m_type, OrvString::fromUtf8(m_buffer));
}

OrvDebug &OrvDebug::maybeSpace()
{
    if (m_pending && m_space)
        m_buffer.push_back(' ');
    // Cleared even when no blank was written; the next piece sets it again. After nospace() << "a"
    // << "b", space() << "c" gives "ab c".
    m_pending = false;
    return *this;
}

OrvDebug &OrvDebug::appendRaw(std::string_view text)
{
    m_buffer.append(text);
    m_pending = true;
    return *this;
}

// An empty piece counts too: "a", "" and "b" come out with two blanks between a and b.
void OrvDebug::piece(std::string_view text)
{
    maybeSpace();
    m_buffer.append(text);
    m_pending = true;
}

OrvDebug &OrvDebug::operator<<(const char *text)
{
    piece(text ? std::string_view(text) : std::string_view());
    return *this;
}

OrvDebug &OrvDebug::operator<<(std::string_view text)
{
    piece(text);
    return *this;
}

OrvDebug &OrvDebug::operator<<(const OrvString &text)
{
    if (!m_quote) {
        piece(text.utf8View());
        return *this;
    }
    std::string quoted;
    appendQuoted(quoted, text.utf8View());
    piece(quoted);
    return *this;
}

OrvDebug &OrvDebug::operator<<(const OrvByteArray &bytes)
{
    if (!m_quote) {
        piece(bytes.view());
        return *this;
    }
    std::string quoted;
    appendQuoted(quoted, bytes.view());
    piece(quoted);
    return *this;
}

OrvDebug &OrvDebug::operator<<(OrvClientInput input)
{
    // Ignores noquote(): client text is quoted and escaped in either mode.
    std::string quoted;
    appendQuoted(quoted, input.text, orvClientInputLimit);
    piece(quoted);
    return *this;
}

OrvDebug &OrvDebug::operator<<(char c)
{
    piece(std::string_view(&c, 1));
    return *this;
}

OrvDebug &OrvDebug::operator<<(bool b)
{
    piece(b ? "true" : "false");
    return *this;
}

OrvDebug &OrvDebug::operator<<(long long n)
{
    piece(std::to_string(n));
    return *this;
}

OrvDebug &OrvDebug::operator<<(unsigned long long n)
{
    piece(std::to_string(n));
    return *this;
}

OrvDebug &OrvDebug::operator<<(double d)
{
    piece(OrvString::number(d).utf8View());
    return *this;
}

OrvDebug &OrvDebug::operator<<(const void *pointer)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", pointer);
    // How %p prints null differs between C libraries, so that form is fixed here.
    piece(pointer ? buf : "0x0");
    return *this;
}

OrvDebug orvDebug() { return OrvDebug(OrvDebugMsg); }
OrvDebug orvInfo() { return OrvDebug(OrvInfoMsg); }
OrvDebug orvWarning() { return OrvDebug(OrvWarningMsg); }
OrvDebug orvCritical() { return OrvDebug(OrvCriticalMsg); }

#define ORV_PRINTF_LOGGER(function, type)                                                                              \
    void function(const char *format, ...)                                                                             \
    {                                                                                                                  \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        std::string text = vformat(format, args);                                                                      \
        va_end(args);                                                                                                  \
        orvLogMessage(type, OrvString::fromUtf8(text));                                                                \
    }

ORV_PRINTF_LOGGER(orvDebug, OrvDebugMsg)
ORV_PRINTF_LOGGER(orvWarning, OrvWarningMsg)
ORV_PRINTF_LOGGER(orvCritical, OrvCriticalMsg)

// ---------------------------------------------------------------------------
// OrvTextStream

namespace {
// One lock for all stream objects and both targets. It covers a single piece, so a line written in
// several pieces can mix with another thread's.
std::mutex g_streamMutex;
}

OrvTextStream &OrvTextStream::operator<<(std::string_view text)
{
    std::lock_guard lock(g_streamMutex);
    std::fwrite(text.data(), 1, text.size(), m_target == StandardOutput ? stdout : stderr);
    return *this;
}

OrvTextStream &OrvTextStream::operator<<(long long n) { return *this << std::string_view(std::to_string(n)); }

OrvTextStream &OrvTextStream::flush()
{
    std::fflush(m_target == StandardOutput ? stdout : stderr);
    return *this;
}

OrvTextStream &orvEndl(OrvTextStream &stream)
{
    stream << std::string_view("\n");
    return stream.flush();
}
