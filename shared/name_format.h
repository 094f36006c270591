// The formats of the names derived from a connection string: "%s" followed
// by a name suffix, so the formats say what the names are.
#pragma once

#include <cstddef>

template <size_t N>
struct NameFormat {
  char text[N + 2];
};

template <size_t N>
constexpr NameFormat<N> MakeNameFormat(const char (&suffix)[N]) {
  NameFormat<N> format{};
  format.text[0] = '%';
  format.text[1] = 's';
  for (size_t i = 0; i < N; ++i) format.text[2 + i] = suffix[i];
  return format;
}
