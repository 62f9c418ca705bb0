// Reading one whole number from an input stream as the stream's formatted
// extraction does (`in >> std::ws`, then `in >> value` for an int32_t), in
// the classic locale and with a stream's first flags (skipws, decimal), but
// straight from its buffer, without the locale's facets.
//
// Both read with sgetc() and snextc() only, so that the buffer refills at
// the very points where the stream's own extraction refills it: one look
// past the last byte taken. The buffer must not throw.
#ifndef BSTREE_INTEGER_READER_H_
#define BSTREE_INTEGER_READER_H_

#include <cstdint>
#include <istream>

// As `in >> std::ws`: where `in` is good, flushes in.tie(), then takes
// white space up to the first other byte; sets eofbit where the input ends
// first. Where `in` is not good, sets failbit and reads nothing. Unlike
// std::ws, where in.tie() has failed it reads nothing and sets no bit.
std::istream& skipWhiteSpace(std::istream& in);

// As `in >> value` for an int32_t right after skipWhiteSpace() found a
// byte, when there is no white space to skip and the tie has just been
// flushed: an optional sign, then the decimal digits up to the first other
// byte. Where no digit follows, sets failbit and `value` to 0; out of
// range, failbit and the nearest limit, every digit taken. Sets eofbit
// where the input ends.
std::istream& readInt32(std::istream& in, int32_t& value);

#endif  // BSTREE_INTEGER_READER_H_
