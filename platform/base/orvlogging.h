/// \file
/// Logging: warnings and debug output of the framework, category "default".
///
/// Two forms:
///   orvWarning() << "Unknown object encountered" << id;   // streamed pieces
///   orvWarning("Cannot find signal with index %d of object %s", i, name); // printf
/// Streamed pieces are joined by single blanks. Text pieces given as C strings
/// print as they are; OrvString and OrvByteArray print in double quotes,
/// numbers in decimal, JSON values and object pointers in the forms below.
/// `nospace()` joins the following pieces without blanks, `noquote()` prints
/// strings without quotes.
///
/// Printed forms, kept stable because tests and users read them. Each type's
/// operator<< is declared with the type (orvobject.h, orvjson.h, orvvariant.h),
/// so the logger depends on nothing above it:
///   object pointer:  ClassName(0x55d0c1a2b3c0)  or  ClassName(0x55d0c1a2b3c0, name = "counter")
///                    a null pointer prints as  OrvObject(0x0)
///   JSON value:      OrvJsonValue(<type>, <compact JSON>)  e.g. OrvJsonValue(string, "abc"),
///                    OrvJsonValue(number, 7.5), OrvJsonValue(array, [1,2]), OrvJsonValue(null),
///                    OrvJsonValue(undefined)
///   JSON object:     OrvJsonObject(<compact JSON>); JSON array: OrvJsonArray(<compact JSON>)
///
/// Text quoted in double quotes has its control characters escaped (`\n`, `\x1b`,
/// `\u009b`), so that no printed value can start a line of its own. Client input
/// goes through orvClientInput, which also cuts it after orvClientInputLimit
/// bytes and marks the cut: a peer can neither forge nor flood the log.
///
/// Thread safety: every function may be called from any thread; one message
/// reaches the handler as one call.
#pragma once

#include "platform/base/orvstring.h"

#include <cstddef>
#include <string>
#include <type_traits>

/// The severity of a log message.
enum OrvMsgType { OrvDebugMsg, OrvInfoMsg, OrvWarningMsg, OrvCriticalMsg };

/// Where a log message comes from, as a message handler receives it.
struct OrvMessageLogContext
{
    /// The message's category ("default" for every message of the framework).
    const char *category = "default";
};

/// Receives every finished message (without a trailing line break).
using OrvMessageHandler = void (*)(OrvMsgType type, const OrvMessageLogContext &context, const OrvString &message);

/// Installs `handler` (null restores the default, which writes to standard
/// error) and returns the previous one.
OrvMessageHandler orvInstallMessageHandler(OrvMessageHandler handler);

/// Sends one message to the installed handler.
void orvLogMessage(OrvMsgType type, const OrvString &message);

/// How much of one piece of client input a log line quotes, and the mark that
/// ends a piece that was cut.
inline constexpr std::size_t orvClientInputLimit = 4096;
/// The mark that ends text cut after `orvClientInputLimit` bytes.
inline constexpr const char orvCutMark[] = "...(cut)";

/// `text` with its control characters escaped and, past `limit` bytes, cut
/// (at a character boundary) and ended by orvCutMark. No quotes are added.
std::string orvEscapedText(std::string_view text, std::size_t limit = std::string_view::npos);

/// A piece of client input for a streamed message: printed in double quotes,
/// escaped and cut like orvEscapedText with orvClientInputLimit.
struct OrvClientInput
{
    /// The client's text, quoted and cut when printed.
    std::string_view text;
};
/// Marks text that came from a client, so that the log quotes, escapes and cuts it.
///@{
inline OrvClientInput orvClientInput(std::string_view text) { return {text}; }
// A std::string is text, not the JSON value it would also convert to.
inline OrvClientInput orvClientInput(const std::string &text) { return {text}; }
inline OrvClientInput orvClientInput(const OrvString &text) { return {text.utf8View()}; }
inline OrvClientInput orvClientInput(const OrvByteArray &bytes) { return {bytes.view()}; }
///@}

/// A message under construction; it is sent when the object is destroyed.
class OrvDebug
{
public:
    /// A message of the given severity, written to the log when the last copy goes.
    explicit OrvDebug(OrvMsgType type) : m_type(type) {}
    OrvDebug(const OrvDebug &) = delete;
    /// Moves the message; only the last holder writes it.
    OrvDebug(OrvDebug &&other) noexcept;
    ~OrvDebug();

    /// Whether items are separated by spaces and text quoted (both on by default).
    ///@{
    OrvDebug &space()
    {
        m_space = true;
        return *this;
    }
    OrvDebug &nospace()
    {
        m_space = false;
        return *this;
    }
    OrvDebug &quote()
    {
        m_quote = true;
        return *this;
    }
    OrvDebug &noquote()
    {
        m_quote = false;
        return *this;
    }
    ///@}

    /// Appends an item to the message, in its printed form.
    ///@{
    OrvDebug &operator<<(const char *text);
    OrvDebug &operator<<(std::string_view text);
    OrvDebug &operator<<(const OrvString &text);
    OrvDebug &operator<<(const OrvByteArray &bytes);
    OrvDebug &operator<<(char c);
    OrvDebug &operator<<(bool b);
    OrvDebug &operator<<(int n) { return *this << static_cast<long long>(n); }
    OrvDebug &operator<<(unsigned n) { return *this << static_cast<unsigned long long>(n); }
    OrvDebug &operator<<(long n) { return *this << static_cast<long long>(n); }
    OrvDebug &operator<<(unsigned long n) { return *this << static_cast<unsigned long long>(n); }
    OrvDebug &operator<<(long long n);
    OrvDebug &operator<<(unsigned long long n);
    OrvDebug &operator<<(double d);
    OrvDebug &operator<<(const void *pointer);
    OrvDebug &operator<<(std::nullptr_t) { return *this << "(nullptr)"; }
    OrvDebug &operator<<(OrvClientInput input);
    ///@}

    /// Appends raw text without separator handling; for operator<< of user types.
    OrvDebug &appendRaw(std::string_view text);
    /// Adds the separator owed before the next piece; for operator<< of user types.
    OrvDebug &maybeSpace();
    /// Whether pieces are joined by blanks; lets a user type's operator<< restore it.
    bool spacing() const { return m_space; }

private:
    void piece(std::string_view text);

    std::string m_buffer;
    OrvMsgType m_type;
    bool m_space = true;
    bool m_quote = true;
    bool m_pending = false; // a piece was written, a separator is owed
    bool m_moved = false;
};

/// Lets the free operator<< of other types take the temporary that orvWarning() returns.
template<typename T>
auto operator<<(OrvDebug &&debug, const T &value) -> decltype(debug << value)
{
    return debug << value;
}

/// A streamed message of the given severity: `orvWarning() << "text" << value;`.
///@{
OrvDebug orvDebug();
OrvDebug orvInfo();
OrvDebug orvWarning();
OrvDebug orvCritical();
///@}

/// printf-style forms; %s takes a UTF-8 C string, %d an int.
void orvDebug(const char *format, ...) __attribute__((format(printf, 1, 2)));
/// A printf-style message of the given severity.
///@{
void orvWarning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void orvCritical(const char *format, ...) __attribute__((format(printf, 1, 2)));
///@}

/// A text stream on standard output; every endl flushes.
class OrvTextStream
{
public:
    /// Text written to standard output or standard error, unquoted and unlogged: the programs' own output.
    ///@{
    enum Target { StandardOutput, StandardError };
    explicit OrvTextStream(Target target = StandardOutput) : m_target(target) {}
    OrvTextStream &operator<<(std::string_view text);
    OrvTextStream &operator<<(const OrvString &text) { return *this << text.utf8View(); }
    OrvTextStream &operator<<(const char *text) { return *this << std::string_view(text ? text : ""); }
    OrvTextStream &operator<<(long long n);
    OrvTextStream &operator<<(int n) { return *this << static_cast<long long>(n); }
    ///@}
    /// Writes a line break and flushes.
    OrvTextStream &operator<<(OrvTextStream &(*manipulator)(OrvTextStream &)) { return manipulator(*this); }
    /// Writes what is buffered.
    OrvTextStream &flush();

private:
    Target m_target;
};

/// Ends the line and flushes, as `std::endl`.
OrvTextStream &orvEndl(OrvTextStream &stream);
