// Walks the ((type word, name)) arguments of an operation-list row: VANTOR_FOR_EACH_ARG(m, args)
// expands m(index, type word, name) for each argument (none for an empty list).
#pragma once

#include <boost/preprocessor/arithmetic/dec.hpp>
#include <boost/preprocessor/control/if.hpp>
#include <boost/preprocessor/punctuation/comma_if.hpp>
#include <boost/preprocessor/seq/for_each_i.hpp>
#include <boost/preprocessor/tuple/elem.hpp>

// A placeholder head makes the sequence non-empty; it is skipped.
#define VANTOR_FOR_EACH_ARG(macro, args) BOOST_PP_SEQ_FOR_EACH_I(VANTOR_ARG_STEP_, macro, ((~, ~))args)
#define VANTOR_ARG_STEP_(r, macro, i, arg) BOOST_PP_IF(i, VANTOR_ARG_EMIT_, VANTOR_ARG_SKIP_)(macro, BOOST_PP_DEC(i), arg)
#define VANTOR_ARG_EMIT_(macro, i, arg) macro(i, BOOST_PP_TUPLE_ELEM(2, 0, arg), BOOST_PP_TUPLE_ELEM(2, 1, arg))
#define VANTOR_ARG_SKIP_(macro, i, arg)

// The argument names as one text, for diagnostics: " connId msg".
#define VANTOR_ARG_NAME_TEXT(i, word, name) " " #name
