/*
 * Parses slash-separated paths and walks them over the TXMLObject tree. ParsePath cuts the path at
 * its slashes, AddSegment splits each piece into name, attribute and bracket text, and ParseCond
 * turns the bracket text into a condition. GetPathValue then follows one node per item and can add
 * what is missing, which SetPathValue relies on, while SelectNodes carries a whole list of nodes
 * from item to item. MatchCond tests a child against a condition, and ApplyCond makes a new node
 * meet one.
 */
#include "streams/XMLPath.h"

#include "core/Numbers.h"
#include "streams/XMLObject.h"

namespace streams {

namespace {

// Blanks and control bytes off both ends.
std::string_view TrimControls(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && uint8_t(s[b]) <= 32) ++b;
  while (e > b && uint8_t(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

// The brackets come out before "@" is searched, so an "@" inside the condition is not taken for
// the segment's own: item[@id=5]@name gives the name "item", the attribute "name" and the
// condition text "@id=5". A "[" without a "]" stays part of the name.
void AddSegment(TXPathList& Items, std::string_view Segment) {
  if (Segment.empty()) return;
  std::string segment(Segment);
  std::string cond_text;
  const size_t open = segment.find('[');
  if (open != std::string::npos) {
    const size_t close = segment.find(']', open + 1);
    if (close != std::string::npos) {
      cond_text = segment.substr(open + 1, close - open - 1);
      segment.erase(open, close - open + 1);
    }
  }
  std::string attr;
  const size_t at = segment.find('@');
  if (at != std::string::npos) {
    attr = segment.substr(at + 1);
    segment.resize(at);
  }
  if (!segment.empty()) {
    Items.push_back(TXPathItem{segment, attr, ParseCond(cond_text)});
  } else if (!Items.empty()) {
    // In "a/@id" the second segment has no name, so "id" becomes the attribute of "a" and replaces
    // one it had.
    Items.back().Attr = attr;
  }
}

}  // namespace

// Quotes only switch the slash test and stay in the segment, since ParseCond removes them later.
// The path a[b="x/y"]/c therefore gives two segments. After an unpaired quote the rest is one
// segment.
TXPathList ParsePath(std::string_view Path) {
  TXPathList items;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < Path.size(); ++i) {
    if (Path[i] == '"') {
      quoted = !quoted;
    } else if (Path[i] == '/' && !quoted) {
      AddSegment(items, Path.substr(start, i - start));
      start = i + 1;
    }
  }
  AddSegment(items, Path.substr(start));
  return items;
}

TXPathCond ParseCond(std::string_view Text) {
  TXPathCond cond;
  cond.HasCond = !Text.empty();
  const size_t eq = Text.find('=');
  cond.Name = std::string(TrimControls(Text.substr(0, eq)));
  if (eq != std::string_view::npos) {
    // Trimming comes before the quotes are dropped, so blanks inside the quotes survive as part of
    // the value.
    for (const char c : TrimControls(Text.substr(eq + 1)))
      if (c != '"') cond.Value += c;
  }
  const size_t at = cond.Name.find('@');
  if (at != std::string::npos) {
    cond.Attr = cond.Name.substr(at + 1);
    cond.Name.resize(at);
  }
  // Only a number without a value is a position: "3" gives Index 3, while "item=3" stays a name
  // with a value.
  if (cond.Value.empty() && core::IsNumber(cond.Name)) {
    cond.Index = core::StrToIntVal(cond.Name);
    cond.Name.clear();
  }
  return cond;
}

bool TXMLObject::MatchCond(const TXMLObject* Node, const TXPathCond& Cond, int32_t ChildIndex) {
  if (Node == nullptr || ChildIndex < 0 || ChildIndex >= Node->ChildCount()) return false;
  const TXMLObject* candidate = Node->children_[size_t(ChildIndex)];
  // Index counts from 1 and ChildIndex from 0, so [2] is met by ChildIndex 1.
  if (Cond.Index > 0 && Cond.Index != ChildIndex + 1) return false;
  const TXMLObject* target = candidate;
  if (!Cond.Name.empty() && Cond.Name != ".") {
    TXPathCond own_value;
    own_value.HasCond = true;
    own_value.Name = ".";
    own_value.Value = Cond.Value;
    target = candidate->FindChild(Cond.Name, Cond.Value.empty() ? nullptr : &own_value);
    if (target == nullptr) return false;
  }
  if (!Cond.Attr.empty()) return target->GetAttribute(Cond.Attr, xetXML, false) == Cond.Value;
  if (!Cond.Value.empty()) return target->GetValue(xetNone) == Cond.Value;
  // With nothing left to compare, a bare position or a bare child name is met by having got this
  // far.
  return true;
}

// Writes into a new node what its condition asks for: [b=x] adds a child "b" holding "x", [.=x]
// sets the node's own value. A position has neither name nor attribute, so it adds nothing.
void TXMLObject::ApplyCond(TXMLObject* NewNode, const TXPathCond& Cond) {
  if (NewNode == nullptr || !Cond.HasCond) return;
  if (Cond.Name == ".") {
    NewNode->SetValue(Cond.Value, xetNone);
  } else if (!Cond.Name.empty()) {
    NewNode->AddChild(Cond.Name, Cond.Value, xetXML, xdtPCDATA);
  } else if (!Cond.Attr.empty()) {
    NewNode->SetAttribute(Cond.Attr, Cond.Value, xetXML, false);
  }
}

std::string TXMLObject::GetPathValue(std::string_view Path, TXMLEncodeType EncodeType,
                                     TXMLObject** Found, bool CreateMissing) {
  // Cleared first, so that each early return leaves the caller with null; this tells a missing
  // node from an empty value.
  if (Found != nullptr) *Found = nullptr;
  const TXPathList items = ParsePath(Path);
  if (items.empty()) return {};
  TXMLObject* current = this;
  for (const TXPathItem& item : items) {
    TXMLObject* next = current->FindChild(item.Name, &item.Cond);
    if (next == nullptr) {
      // A wildcard gives no name to create. Nodes added for earlier items stay in the tree when
      // the walk stops here.
      if (!CreateMissing || item.Name == "*") return {};
      next = current->AddChild(item.Name);
      ApplyCond(next, item.Cond);
    }
    current = next;
  }
  if (Found != nullptr) *Found = current;
  const TXPathItem& last = items.back();
  if (!last.Attr.empty()) return current->GetAttribute(last.Attr, EncodeType, false);
  return current->GetValue(EncodeType);
}

TXMLObject* TXMLObject::SetPathValue(std::string_view Path, std::string_view Value) {
  TXMLObject* node = nullptr;
  GetPathValue(Path, xetXML, &node, true);
  if (node != nullptr) node->SetValue(Value, xetXML);
  return node;
}

// Each item replaces the list with the matches below its nodes, grouped in the order of their
// parents. An empty path returns this node itself, and once the list is empty it stays so.
TXMLChildren TXMLObject::SelectNodes(std::string_view Path) const {
  TXMLChildren current{const_cast<TXMLObject*>(this)};
  for (const TXPathItem& item : ParsePath(Path)) {
    TXMLChildren next;
    for (const TXMLObject* node : current) {
      TXMLChildren found = node->FindChildren(item.Name, &item.Cond);
      next.insert(next.end(), found.begin(), found.end());
    }
    current.swap(next);
  }
  return current;
}

}  // namespace streams
