// The versit text codec: reads a BEGIN/END block of vCard, vCalendar,
// iCalendar or vNote text into items and writes items back. The base of the
// typed versit objects and of the LDIF object. vCard and vCalendar.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/ObjectCollection.h"
#include "core/Streams.h"
#include "core/TypesUnit.h"
#include "streams/StreamReaders.h"
#include "versit/VersitItems.h"

namespace versit {

// How SaveToStream treats the items. Rebuild: the typed object rebuilds
// its items from its fields first; Raw: the items are written as they are;
// Merge: the fields are encoded over the items that are there.
enum TVersitSaveMode : uint8_t { vsmRebuild, vsmRaw, vsmMerge };

// The save mode of the (Rebuild, Raw) pair: Raw wins, (false, false) is Merge.
TVersitSaveMode SaveModeOf(bool Rebuild, bool Raw);

// A generic, lossless versit container: every line of a block becomes an
// item, nested blocks are kept as raw text (32 levels deep at most: deeper
// blocks stay inside the raw text of their parent), and writing gives the
// items back in list order.
class TVersitParser : public core::TRetainable {
 public:
  QUILL_CLASS_NAME(TVersitParser)

  // The deepest nesting of blocks that is parsed; a block inside the
  // innermost level is kept as one raw item.
  static constexpr int32_t MaxNestingDepth = 32;

  TVersitParser();

  // Made and loaded.
  static core::Ref<TVersitParser> CreateFromStream(core::TStream* Stream, bool OwnsStream);
  static core::Ref<TVersitParser> CreateFromString(std::string_view Text);

  // Reads the parameters at the start of an item's raw text: ENCODING sets
  // the item's encoding, every other parameter is appended (CHARSET also
  // becomes Charset); ValueStart is the position after the first ':' outside
  // double quotes (the end of Raw when there is none).
  virtual void ParseItemParameters(TVersitItem* Item, std::string_view Raw, int64_t& ValueStart,
                                   std::string& Charset);
  // Reads one block from Reader (Line is the BEGIN line already read when
  // ContinueFromLine). True when a BEGIN line was read. Stops after the END
  // line or at the end of the input.
  virtual bool Parse(streams::TStreamReader& Reader, std::string& Line, bool ContinueFromLine);
  // Whether Line continues the item Name; Skip is the 1-based position of
  // the first byte that belongs to the value (2: the TAB or blank dropped;
  // 0: the whole line, joined to the value by a CR LF).
  virtual bool IsContinuation(std::string_view Line, std::string_view Name, int32_t& Skip);
  // Whether the item Name (upper-cased, with its group prefix) keeps its
  // value text as read in RawValue; none does here.
  virtual bool KeepsRawText(std::string_view Name);
  // A new item owned by this parser.
  virtual core::Ref<TVersitItem> CreateItem(std::string_view Name);
  virtual void WriteItem(TVersitItem* Item, core::TStream& Stream);
  virtual void WriteItems(core::TStream& Stream);
  virtual void WriteObject(core::TStream& Stream);
  // Typed objects build their items from their fields here; nothing here.
  virtual void EncodeProperties(bool ItemsCleared);
  // Calls DecodeProperties.
  virtual void Loaded();
  // Typed objects fill their fields from their items here; nothing here.
  virtual void DecodeProperties();
  // The source's bytes of the block that began at the reader's position
  // StartPos, up to the reader's position; the source's position is kept.
  virtual std::string GetRawText(streams::TStreamReader& Reader, int64_t StartPos);
  // A plain parser for a nested block.
  virtual core::Ref<TVersitParser> CreateChild(std::string_view TypeName);
  // Drops Child and keeps the nested block's raw text as an item TypeName.
  virtual void ChildParsed(std::string_view TypeName, core::Ref<TVersitParser> Child,
                           streams::TStreamReader& Reader, int64_t StartPos);
  // At the END line of the block, or at the end of the input when a block
  // was begun and never ended; nothing here.
  virtual void EndOfBlock();
  // Empties the object type and PRODID (METHOD and VERSION stay) and frees
  // the items.
  virtual void Clear(bool ItemsOnly);
  // Loads one block from Stream (its current position on); true when a
  // BEGIN line was read. Stream and reader failures pass on.
  virtual bool LoadFromStream(core::TStream* Stream, bool OwnsStream);
  // Loads the trimmed Text.
  virtual bool LoadFromString(std::string_view Text);
  // Loads the next block from a reader the caller keeps, which is left after
  // that block's END line; true when a BEGIN line was read. A stream of many
  // blocks is read by calling it until the reader ends. The reader's source
  // must stay alive while the parser reads from it.
  virtual bool LoadFromReader(streams::TStreamReader& Reader);
  // Writes the block (see TVersitSaveMode; a plain parser writes its items
  // as they are in every mode).
  virtual void SaveToStream(core::TStream& Stream, bool Rebuild, bool Raw);
  virtual std::string SaveToString(bool Rebuild, bool Raw);
  // Appends an item with Value; nullptr (and nothing added) for an empty Value.
  virtual TVersitItem* AddItem(std::string_view Name, std::string_view Value,
                               TVersitEncoding Encoding = veNone);
  // Appends Separator + Value to the first item named exactly Name, or adds
  // one.
  virtual TVersitItem* AppendItem(std::string_view Name, std::string_view Value,
                                  std::string_view Separator);

  // The block as Rebuild text, SaveToString(true, false).
  std::string Text();
  void SetText(std::string_view Value) { LoadFromString(Value); }
  // Sets the content's version; the format becomes vf7bit when MinVersion
  // is set and Value is below it (never back to vf8bit here).
  void SetVersion(std::string_view Value);

  // Puts a parameter on Item (nullptr for an empty Name). With Replace the
  // first parameter named exactly Name is reused (its value extended by
  // Separator + Value when Separator is not empty).
  TVersitAttribute* SetParameter(TVersitItem* Item, std::string_view Name, std::string_view Value,
                                 uint8_t Kind = 0, bool Replace = false,
                                 std::string_view Separator = {});

  // The item whose key is Name: the last one; from Index on (Index then the
  // found position + 1) the first one, or with Last the last one; with a
  // ValueKey (the hexadecimal MD5 of the value) the one with that value.
  TVersitItem* FindItem(std::string_view Name, int32_t* Index = nullptr,
                        std::string_view ValueKey = {}, bool Last = false);
  TVersitItem* FindItem(std::string_view Name, std::string_view ValueKey, bool Last);
  // The value of FindItem(Name) ("" when absent), and the item.
  std::string GetItemValue(std::string_view Name, TVersitItem** Item = nullptr);
  TVersitItem* ItemByName(std::string_view Name) { return FindItem(Name); }
  std::string ItemValue(std::string_view Name) { return GetItemValue(Name); }
  // Appends every item whose key is Name to Collection, in list order.
  void GetItems(std::string_view Name, core::TObjectCollection& Collection);
  // Removes and frees the item at Index; false outside 0..Count-1.
  bool DeleteItem(int32_t Index);
  // The item's name without its group prefix.
  static std::string ItemKey(const TVersitItem* Item);
  static std::string ItemKey(std::string_view Name);
  // ItemKey as a view into Name.
  static std::string_view ItemKeyView(std::string_view Name);
  // Drops the lookup caches (every change to the items calls it).
  void ClearIndexes();

  // When set, an item line is split at its first ':' and no parameters are read.
  bool NoParameters = false;
  // Item names that writing includes ("+" first) or excludes; empty: all.
  std::string ItemFilter;
  core::Ref<TVersitContent> Content;

  core::TStream* Source() const { return source_; }
  bool OwnsSource() const { return owns_source_; }
  // How many blocks the last Parse left open at the end of the input: 0 when
  // it stopped at its END line, else this block and those open inside it.
  int32_t UnclosedBlocks() const { return unclosed_blocks_; }
  // How deep this parser's block is nested (0 at the top).
  int32_t NestingLevel() const { return nesting_level_; }
  void SetNestingLevel(int32_t Value) { nesting_level_ = Value; }

 protected:
  ~TVersitParser() override;

  // The save mode of a plain parser: nothing rebuilds its items, so Rebuild
  // and Merge write them as they are. Typed objects answer true.
  virtual bool RebuildsItems() const { return false; }

  // The pieces of an item line.
  struct TItemLine {
    std::string Name;  // upper-cased (ASCII), trimmed
    std::string Rest;  // trimmed
    char Separator = ':';
    bool HasParameters = false;
  };
  TItemLine SplitItemLine(std::string_view Line) const;
  // Reads one item whose line is Line (R3) and leaves it in the list.
  TVersitItem* ParseItem(streams::TStreamReader& Reader, std::string_view Line,
                         const TItemLine& Split);
  // The value text decoded by its encoding and charset.
  std::string DecodeValue(streams::TStreamReader& Reader, std::string Text,
                          TVersitEncoding Encoding, std::string_view Charset);
  // Appends the parts of Text to a multi-item.
  void DecodeParts(streams::TStreamReader& Reader, TVersitMultiItem* Item, std::string_view Text,
                   std::string_view Charset);
  // Quoted-printable soft line breaks: while Value ends with '=' the next
  // lines join it.
  void JoinSoftLineBreaks(streams::TStreamReader& Reader, std::string& Value);
  // Keeps Raw, the text of a nested block, as an item TypeName written back
  // as it stands; Open blocks that the input left without END get theirs.
  void AddBlockItem(std::string_view TypeName, std::string Raw, int32_t Open);
  // Reads a block nested too deep to its matching END line and keeps its
  // raw text as an item TypeName; answers how many blocks the input left open.
  int32_t SkipNestedBlock(streams::TStreamReader& Reader, std::string_view TypeName,
                          int64_t StartPos);
  // Adds CHARSET=UTF-8 and ENCODING=QUOTED-PRINTABLE in the 7-bit format to a
  // value that holds a byte of 0x80 or above or a LF.
  void AddSevenBitParameters(TVersitItem* Item);

 private:
  void ReleaseSource();
  void BuildNameIndex();
  // Empties the content's items, keeping the plain ones that nothing else
  // holds (and their parameters) for CreateItem and SetParameter to hand out
  // again: a rebuilding save frees and makes every item of the block.
  void RecycleItems();
  void RecycleParameters(TVersitItem& Item);

  core::TStream* source_ = nullptr;
  bool owns_source_ = false;
  int32_t nesting_level_ = 0;
  int32_t unclosed_blocks_ = 0;
  // Whether the converter knew the CHARSET of the item being read.
  bool charset_known_ = true;
  // Emptied items and parameters, each holding the one reference.
  std::vector<TVersitItem*> spare_items_;
  std::vector<TVersitAttribute*> spare_params_;

  // Lookup caches: item key to the last item; to all items; to items by
  // the MD5 of their values.
  std::unordered_map<std::string, TVersitItem*> name_index_;
  bool name_index_valid_ = false;
  std::unordered_map<std::string, std::vector<TVersitItem*>> group_index_;
  bool group_index_valid_ = false;
  std::unordered_map<std::string, std::unordered_map<std::string, TVersitItem*>> value_index_;
};

}  // namespace versit
