// TTdbBlobStream: a stream over one blob, memo or wide-memo value of a
// data set's buffer, on the value the buffer caches. A blob's positions
// start after its header (and a linked file's name); a write at position 0
// puts the header back first. Writing cuts the value after the written
// bytes; the data set hands modified values to the engine when the record
// is posted.
#pragma once

#include <cstdint>
#include <string>

#include "engine/access/TdbDataSet.h"
#include "engine/core/dwStreams.h"
#include "platform/dataset/Classes.h"
#include "platform/dataset/Fields.h"

namespace tdb::components {

class TTdbBlobStream : public tvl::db::TStream {
 public:
  TTdbBlobStream(tvl::db::TField& Field, tvl::db::TBlobStreamMode Mode);
  // A modified stream marks the field modified and signals the change.
  ~TTdbBlobStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  // The first (Count + 1) div 2 characters of the value after its header,
  // never more than it holds, whatever the position; the number read.
  int64_t ReadWideString(std::u16string& Text, int64_t Count);
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, tvl::db::TSeekOrigin Origin) override;
  int64_t Size() override;
  void SetSize(int64_t) override {}

  TTdbBlobFormat Format() const { return FFormat; }
  void SetFormat(TTdbBlobFormat Value) { FFormat = Value; }
  bool Embedded() const { return FEmbedded; }

 private:
  bool IsBlobColumn() const;

  TTdbDataSet& FDataSet;
  tvl::db::TField& FField;
  TBlobInfo* FInfo = nullptr;
  bool FReadOnly = true;
  bool FOpened = false;
  int64_t FStartPos = 0;
  int64_t FPosition = 0;
  bool FModified = false;
  TTdbBlobFormat FFormat = TTdbBlobFormat::tbfUnknown;
  bool FEmbedded = true;
};

}  // namespace tdb::components
