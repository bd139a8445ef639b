#!/bin/sh
# Installs the build into a scratch prefix, compiles the library example
# against the installed headers and library alone, and runs it on an example
# deck: the public headers are whole (they include nothing that is not
# installed) and the library holds everything they declare.
#   installed_example.sh BUILD_DIR SOURCE_DIR CXX [FLAGS...]
set -eu
build=$1
source=$2
cxx=$3
shift 3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
# Each public header on its own.
for header in "$scratch"/prefix/include/pointsnow/*.hpp; do
  printf '#include <pointsnow/%s>\n' "$(basename "$header")" |
    "$cxx" -std=c++20 "$@" -fsyntax-only -Wall -Wextra -Werror -I"$scratch/prefix/include" -x c++ -
done
"$cxx" -std=c++20 "$@" "$source/examples/cpp/swe_series.cpp" -I"$scratch/prefix/include" -L"$scratch/prefix/lib" \
  -lpointsnow -o "$scratch/swe_series"
cp -R "$source/examples/alpine_meadow" "$scratch/deck"
cd "$scratch/deck"
"$scratch/swe_series" 2>/dev/null
