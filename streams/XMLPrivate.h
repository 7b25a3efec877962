// Shared by the sources of the XML object model: conversion of a text that
// arrives in pieces from a declared encoding to UTF-8, and the copy of a
// stream value in bounded pieces. Private to streams/XML*.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/Streams.h"

namespace streams {

// Converts from a declared encoding to UTF-8 (dropping what cannot be
// converted) piece by piece: an incomplete sequence at the end of a piece is
// carried over to the next one, so memory stays bounded. A pair iconv cannot
// open leaves the pieces unchanged (ConvertCharset logs it once).
class TXMLPieceConverter {
 public:
  explicit TXMLPieceConverter(std::string_view Charset);
  ~TXMLPieceConverter();
  TXMLPieceConverter(const TXMLPieceConverter&) = delete;
  TXMLPieceConverter& operator=(const TXMLPieceConverter&) = delete;

  // The UTF-8 form of the bytes so far; Last drops a sequence still open.
  std::string Convert(std::string_view Piece, bool Last);

 private:
  void* cd_;  // iconv_t, or (void*)-1 when the pair cannot be opened
  std::string carry_;
};

// Feeds Sink the content of Stream from its start in pieces of at most
// 65535 bytes, converted from Charset ("" none) and XML-encoded when Encode.
void ForEachValuePiece(core::TStream* Stream, std::string_view Charset, bool Encode,
                       const std::function<void(std::string_view)>& Sink);

}  // namespace streams
