// The command line of the example hosts: "--name value" or "--name=value",
// each option read by a function of the host. Header only: the hosts are
// single programs, and this is not part of the library.
#pragma once

#include "platform/base/orvlogging.h"
#include "platform/base/orvstring.h"

#include <charconv>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>

struct HostOption
{
    std::string_view name;
    // Reads a non-empty value; false when the value cannot be used.
    std::function<bool(std::string_view value)> read;
};

// Reads every argument; on failure writes "PROGRAM: cannot read the argument
// "ARG"" and the usage to standard error and gives false. The argument named
// is the one at fault: an unknown option, an option without its value, or
// the value that could not be read.
inline bool readHostArguments(int argc, char **argv, const char *program, const char *usage,
                              std::initializer_list<HostOption> options)
{
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        std::string_view unreadable = argument;
        std::string_view value;
        bool hasValue = false;
        if (const auto equals = argument.find('='); equals != std::string_view::npos) {
            value = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
            hasValue = true;
        }
        const HostOption *option = nullptr;
        for (const HostOption &candidate : options)
            option = candidate.name == argument ? &candidate : option;
        if (option && !hasValue && i + 1 < argc) {
            value = argv[++i];
            unreadable = value;
            hasValue = true;
        }
        if (!option || !hasValue || value.empty() || !option->read(value)) {
            OrvTextStream(OrvTextStream::StandardError)
                << program << ": cannot read the argument \"" << OrvString::fromUtf8(unreadable) << "\"\n" << usage;
            return false;
        }
    }
    return true;
}

// Takes the value as text.
inline std::function<bool(std::string_view)> readText(OrvString &target)
{
    return [&target](std::string_view value) {
        target = OrvString::fromUtf8(value);
        return true;
    };
}

// A port number, 0 to 65535.
inline bool readPort(std::string_view value, std::uint16_t &port)
{
    unsigned number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end != value.data() + value.size() || number > 65535)
        return false;
    port = std::uint16_t(number);
    return true;
}
