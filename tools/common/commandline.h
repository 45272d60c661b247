// The command line of Parlon's programs (the example hosts, the tools, the
// benchmarks with options): one table of options per program, from which the
// reading, the --help text and the error messages all come, so that a new
// option is one more row. Header only and standard C++ only: orvrcc runs at
// build time without orvcore, and the hosts are single programs.
//
// Options are "--name value" or "--name=value"; a switch has no value. -h and
// --help print the usage on standard output and exit 0. A bad argument is
// named with the reason on standard error, in the form
// "--port 70000: not a port number (0 to 65535)", followed by the usage line,
// and the program exits 2.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Why an argument was refused, after "ARGUMENT: ".
namespace CommandLineReason {
inline constexpr std::string_view unknownOption = "not an option of this program";
inline constexpr std::string_view missingValue = "needs a value";
inline constexpr std::string_view unexpectedValue = "takes no value";
inline constexpr std::string_view notPort = "not a port number (0 to 65535)";
inline constexpr std::string_view notFolder = "not a folder";
inline constexpr std::string_view emptyListEntry = "an empty entry in the list";
inline constexpr std::string_view needsNats = "needs --nats";
inline constexpr std::string_view extraOperand = "one too many";
inline constexpr std::string_view missingOperand = "missing";
// "not a whole number (1 to 1000)"
inline std::string notInteger(long long minimum, long long maximum)
{
    return "not a whole number (" + std::to_string(minimum) + " to " + std::to_string(maximum) + ")";
}
} // namespace CommandLineReason

// Reads one value (empty for a switch): an empty string when it was taken,
// else the reason it was not.
using CommandLineReader = std::function<std::string(std::string_view value)>;

struct CommandLineOption
{
    std::string_view name;  // "--port"
    std::string_view value; // the value's placeholder in the usage ("N"); empty for a switch
    std::string_view help;  // one line: what it does, and its default
    CommandLineReader read;
    bool required = false;
};

// A word after the options (orvrcc's DESCRIPTION); at most one.
struct CommandLineOperand
{
    std::string_view name; // "DESCRIPTION"
    std::string_view help;
    CommandLineReader read;
};

struct CommandLine
{
    std::string_view program; // "orvparlon-testhost"
    std::string_view summary; // one or two lines above the options
    std::vector<CommandLineOption> options;
    std::optional<CommandLineOperand> operand = {};
};

namespace CommandLineDetail {

inline std::string synopsis(const CommandLine &line)
{
    std::string text = "usage: " + std::string(line.program);
    for (const CommandLineOption &option : line.options) {
        std::string word = std::string(option.name);
        if (!option.value.empty())
            word += " " + std::string(option.value);
        text += option.required ? " " + word : " [" + word + "]";
    }
    if (line.operand)
        text += " " + std::string(line.operand->name);
    return text + "\n";
}

inline std::string help(const CommandLine &line)
{
    struct Row
    {
        std::string left;
        std::string_view right;
    };
    std::vector<Row> rows;
    if (line.operand)
        rows.push_back({std::string(line.operand->name), line.operand->help});
    for (const CommandLineOption &option : line.options)
        rows.push_back(
            {std::string(option.name) + (option.value.empty() ? "" : " " + std::string(option.value)), option.help});
    rows.push_back({"-h, --help", "print this help and exit"});
    std::size_t width = 0;
    for (const Row &row : rows)
        width = std::max(width, row.left.size());
    std::string text = synopsis(line) + "\n" + std::string(line.summary) + "\n\n";
    for (const Row &row : rows)
        text += "  " + row.left + std::string(width - row.left.size() + 2, ' ') + std::string(row.right) + "\n";
    return text;
}

inline int refuse(const CommandLine &line, std::string_view argument, std::string_view reason)
{
    const std::string text = std::string(argument) + ": " + std::string(reason) + "\n" + synopsis(line) + "("
                             + std::string(line.program) + " --help describes each option)\n";
    std::fputs(text.c_str(), stderr);
    return 2;
}

} // namespace CommandLineDetail

// Reads every argument through the table. Gives the exit status when the
// program should stop here (0 after --help, 2 after a bad argument), or
// nothing when it should go on.
inline std::optional<int> readCommandLine(int argc, char **argv, const CommandLine &line)
{
    using namespace CommandLineDetail;
    std::vector<const CommandLineOption *> seen;
    bool operandSeen = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            const std::string text = help(line);
            std::fputs(text.c_str(), stdout);
            return 0;
        }
        if (argument.size() < 2 || argument[0] != '-') {
            if (!line.operand || operandSeen)
                return refuse(line, argument,
                              line.operand ? CommandLineReason::extraOperand : CommandLineReason::unknownOption);
            operandSeen = true;
            if (const std::string reason = line.operand->read(argument); !reason.empty())
                return refuse(line, argument, reason);
            continue;
        }
        std::optional<std::string_view> value;
        if (const auto equals = argument.find('='); equals != std::string_view::npos) {
            value = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
        }
        const CommandLineOption *option = nullptr;
        for (const CommandLineOption &candidate : line.options)
            option = candidate.name == argument ? &candidate : option;
        if (!option)
            return refuse(line, argument, CommandLineReason::unknownOption);
        if (option->value.empty()) {
            if (value)
                return refuse(line, argument, CommandLineReason::unexpectedValue);
            value = std::string_view();
        } else {
            if (!value && i + 1 < argc)
                value = std::string_view(argv[++i]);
            if (!value || value->empty())
                return refuse(line, argument,
                              std::string(CommandLineReason::missingValue) + " (" + std::string(option->value) + ")");
        }
        if (const std::string reason = option->read(*value); !reason.empty())
            return refuse(line, std::string(argument) + " " + std::string(*value), reason);
        seen.push_back(option);
    }
    for (const CommandLineOption &option : line.options) {
        if (option.required && std::find(seen.begin(), seen.end(), &option) == seen.end())
            return refuse(line, option.name, CommandLineReason::missingValue);
    }
    if (line.operand && !operandSeen)
        return refuse(line, line.operand->name, CommandLineReason::missingOperand);
    return std::nullopt;
}

// The readers of the values the programs take.

inline CommandLineReader readString(std::string &target)
{
    return [&target](std::string_view value) {
        target = std::string(value);
        return std::string();
    };
}

inline CommandLineReader readSwitch(bool &target)
{
    return [&target](std::string_view) {
        target = true;
        return std::string();
    };
}

inline CommandLineReader readInteger(int &target, int minimum, int maximum)
{
    return [&target, minimum, maximum](std::string_view value) {
        int number = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        if (error != std::errc() || end != value.data() + value.size() || number < minimum || number > maximum)
            return CommandLineReason::notInteger(minimum, maximum);
        target = number;
        return std::string();
    };
}

inline CommandLineReader readPort(std::uint16_t &target)
{
    return [&target](std::string_view value) {
        unsigned number = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        if (error != std::errc() || end != value.data() + value.size() || number > 65535)
            return std::string(CommandLineReason::notPort);
        target = std::uint16_t(number);
        return std::string();
    };
}
