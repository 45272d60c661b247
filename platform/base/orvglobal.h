/// \file
/// Common definitions of the Orv core library.
#pragma once

#include <cstddef>
#include <cstdint>

#define ORV_DISABLE_COPY(Class)                                                                    \
    Class(const Class &) = delete;                                                                 \
    Class &operator=(const Class &) = delete;

#define ORV_DISABLE_COPY_MOVE(Class)                                                               \
    ORV_DISABLE_COPY(Class)                                                                        \
    Class(Class &&) = delete;                                                                      \
    Class &operator=(Class &&) = delete;

using orvint64 = std::int64_t;
using orvuint64 = std::uint64_t;
using orvsizetype = std::ptrdiff_t;
