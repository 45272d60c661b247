/// \file
/// Common definitions of the Orv core library.
#pragma once

#include <cstddef>
#include <cstdint>

/// Deletes the copy constructor and copy assignment of `Class`.
#define ORV_DISABLE_COPY(Class)                                                                                        \
    Class(const Class &) = delete;                                                                                     \
    Class &operator=(const Class &) = delete;

/// Deletes the copy and move constructors and assignments of `Class`.
#define ORV_DISABLE_COPY_MOVE(Class)                                                                                   \
    ORV_DISABLE_COPY(Class)                                                                                            \
    Class(Class &&) = delete;                                                                                          \
    Class &operator=(Class &&) = delete;

/// Fixed-size integers and the signed size type of the framework's containers.
///@{
using orvint64 = std::int64_t;
using orvuint64 = std::uint64_t;
using orvsizetype = std::ptrdiff_t;
///@}
