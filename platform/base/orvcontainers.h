/// \file
/// The container names the library uses. Thin aliases over the standard
/// library: they behave exactly like the standard containers they name.
#pragma once

#include <deque>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

template<typename T>
using OrvList = std::vector<T>;

/// Ordered by key.
template<typename Key, typename T>
using OrvMap = std::map<Key, T>;

/// Unordered; iteration order is unspecified.
template<typename Key, typename T>
using OrvHash = std::unordered_map<Key, T>;

template<typename Key, typename T>
using OrvMultiHash = std::unordered_multimap<Key, T>;

template<typename T>
using OrvSet = std::unordered_set<T>;

template<typename T>
using OrvQueue = std::deque<T>;
