// The command line of the example hosts: the options both hosts take, and the
// readers of the values they keep as OrvString. Each host lists its table of
// options (tools/common/commandline.h) in its main(); an option both hosts
// take is one row here.
#pragma once

#include "tools/common/commandline.h"

#include "platform/base/orvstring.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

// Takes the value as text.
inline CommandLineReader readText(OrvString &target)
{
    return [&target](std::string_view value) {
        target = OrvString::fromUtf8(value);
        return std::string();
    };
}

// An existing folder.
inline CommandLineReader readFolder(OrvString &target)
{
    return [&target](std::string_view value) {
        std::error_code ec;
        if (!std::filesystem::is_directory(std::filesystem::path(value), ec))
            return std::string(CommandLineReason::notFolder);
        target = OrvString::fromUtf8(value);
        return std::string();
    };
}

// What every example host is told: where to listen, and whether to write its
// objects' TypeScript declarations instead.
struct HostOptions
{
    OrvString host = OrvString("127.0.0.1");
    std::uint16_t port = 0;
    OrvString typesFile;
};

inline std::vector<CommandLineOption> hostOptions(HostOptions &options)
{
    return {
        {"--host", "ADDR", "address to listen on (default 127.0.0.1)", readText(options.host)},
        {"--port", "N", "port to listen on; 0 picks a free one (default 0)", readPort(options.port)},
        {"--write-types", "FILE", "write the objects' TypeScript declarations to FILE and exit",
         readText(options.typesFile)},
    };
}
