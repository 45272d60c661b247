/// \file
/// The container names the library uses. Thin aliases over the standard
/// library: they behave exactly like the standard containers they name.
#pragma once

#include <deque>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

/// A list of values (a `std::vector`).
template<typename T>
using OrvList = std::vector<T>;

/// Ordered by key.
template<typename Key, typename T>
using OrvMap = std::map<Key, T>;

/// Unordered; iteration order is unspecified.
template<typename Key, typename T>
using OrvHash = std::unordered_map<Key, T>;

/// A hash that keeps several values per key.
template<typename Key, typename T>
using OrvMultiHash = std::unordered_multimap<Key, T>;

/// An unordered set of values.
template<typename T>
using OrvSet = std::unordered_set<T>;

/// A queue of values (a `std::deque`).
template<typename T>
using OrvQueue = std::deque<T>;
