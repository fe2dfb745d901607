#pragma once

// Splits text into the user-perceived characters the injector types one at a time.
//
// A cluster is a base code point followed by what extends it: combining marks of the general
// combining blocks (U+0300-036F, U+1AB0-1AFF, U+1DC0-1DFF, U+20D0-20FF, U+FE20-FE2F), variation
// selectors, emoji skin-tone modifiers, tag characters, zero-width joiners and the code point a
// joiner joins; a pair of regional indicators (a flag) and CR LF are one cluster each. Marks of
// other scripts (Indic vowel signs, for instance) and Hangul jamo sequences are not joined: they
// become clusters of their own, which only changes how failures are counted, since every code
// point of a cluster is typed in order either way.

#include <cstddef>
#include <string>
#include <string_view>

namespace keyjet {

// Where the cluster that starts at `begin` (below the end of `text`) ends.
std::size_t cluster_end(std::u32string_view text, std::size_t begin);

}  // namespace keyjet
