/*
 * Implements component ownership and free notices, item collections, string lists and streams.
 * Components keep mutual links, to owner and to observers, and the destructor unpicks both sides
 * so that no list keeps a dead pointer. Collection edits run through TCollection::Changed, which
 * counts them at once but holds back ItemsChanged while an update is open. String lists announce
 * each edit through OnChange. The stream helpers are built on the virtual Read, Write and Seek,
 * which TMemoryStream supplies over a byte vector.
 */
#include "platform/dataset/Classes.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>

namespace tvl::db {

// Lengths are passed explicitly, so the views need no terminator. An ICU error counts as not
// equal.
bool SameText(std::u16string_view A, std::u16string_view B) {
  UErrorCode Status = U_ZERO_ERROR;
  return u_strCaseCompare(A.data(), static_cast<int32_t>(A.size()), B.data(),
                          static_cast<int32_t>(B.size()), U_FOLD_CASE_DEFAULT, &Status) == 0 &&
         U_SUCCESS(Status);
}

std::u16string FoldCase(std::u16string_view Text) {
  // Full folding grows a text at most threefold (U+0390 and its kin).
  std::u16string Folded(Text.size() * 3, u'\0');
  UErrorCode Status = U_ZERO_ERROR;
  const int32_t Length =
      u_strFoldCase(Folded.data(), static_cast<int32_t>(Folded.size()), Text.data(),
                    static_cast<int32_t>(Text.size()), U_FOLD_CASE_DEFAULT, &Status);
  // Cuts the buffer to the length ICU reports: "Straße" has 6 units, gets room for 18 and ends as
  // the 7 of "strasse". On an error the result is empty.
  Folded.resize(U_SUCCESS(Status) ? static_cast<size_t>(Length) : 0);
  return Folded;
}

// --- TComponent

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
  if (FOwner) FOwner->FComponents.push_back(this);
}

// Adopted components go first, while the lists they unregister from still exist. The derived parts
// of this object are already gone by then, so their notices reach only the base Notification.
TComponent::~TComponent() {
  FDestroying = true;
  while (!FAdopted.empty()) {
    std::unique_ptr<TComponent> Last = std::move(FAdopted.back());
    // Taken off the list before it is destroyed, so its destructor never runs while FAdopted still
    // holds it.
    FAdopted.pop_back();
    Last.reset();
  }
  // Those left in the list are held elsewhere; they lose their owner.
  for (TComponent* Child : FComponents)
    Child->FOwner = nullptr;
  FComponents.clear();
  std::vector<TComponent*> Notifies;
  // The loop walks a private copy, because a Notification override may call RemoveFreeNotification
  // and change the member list.
  Notifies.swap(FFreeNotifies);
  for (TComponent* Other : Notifies) {
    auto& List = Other->FFreeNotifies;
    // The back link goes before the notice, so the other component no longer lists this one when
    // its override runs.
    List.erase(std::remove(List.begin(), List.end(), this), List.end());
    Other->Notification(this, TOperation::opRemove);
  }
  if (FOwner) {
    auto& List = FOwner->FComponents;
    List.erase(std::remove(List.begin(), List.end(), this), List.end());
    FOwner->Notification(this, TOperation::opRemove);
  }
}

TComponent* TComponent::Adopt(std::unique_ptr<TComponent> Component) {
  FAdopted.push_back(std::move(Component));
  return FAdopted.back().get();
}

// Links are stored on both sides: whichever component goes first notifies the other and clears its
// entry. Null, the component itself and a pair already linked are ignored.
void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(AComponent);
    AComponent->FFreeNotifies.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent),
                      FFreeNotifies.end());
  auto& Other = AComponent->FFreeNotifies;
  Other.erase(std::remove(Other.begin(), Other.end(), this), Other.end());
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  (void)AComponent;
  (void)Operation;
}

// --- collections

int32_t TCollectionItem::Index() const {
  if (!FCollection) return -1;
  const auto& Items = FCollection->FItems;
  for (size_t I = 0; I < Items.size(); ++I)
    if (Items[I].get() == this) return static_cast<int32_t>(I);
  return -1;
}

// Value is the final position, counted after the item has been taken out. With A B C D, moving A
// to 2 leaves B C D and then gives B C A D. An item in no collection stays as it is.
void TCollectionItem::SetIndex(int32_t Value) {
  int32_t Current = Index();
  if (Current < 0 || Value == Current) return;
  auto& Items = FCollection->FItems;
  // Clamped to the last position, which after the erase is the end of the shortened vector and so
  // still a valid place to insert.
  Value = std::clamp(Value, 0, static_cast<int32_t>(Items.size()) - 1);
  std::unique_ptr<TCollectionItem> Self = std::move(Items[static_cast<size_t>(Current)]);
  Items.erase(Items.begin() + Current);
  Items.insert(Items.begin() + Value, std::move(Self));
  FCollection->Changed();
}

std::u16string TCollectionItem::DisplayName() const {
  return {};
}

void TCollectionItem::Assign(const TCollectionItem& Source) {
  (void)Source;
  // Overrides copy from the classes they know and fall back to this for the others.
  throw EConvertError(u"Cannot assign a collection item to an item of another class");
}

void TCollectionItem::Changed() {
  if (FCollection) FCollection->Changed(this);
}

TCollectionItem& TCollection::Add() {
  return Insert(Count());
}

// The item has its collection and ID before Notify sees it, and is already in place. An index out
// of range is clamped: -5 inserts at the front, one past Count at the end.
TCollectionItem& TCollection::Insert(int32_t Index) {
  std::unique_ptr<TCollectionItem> Item = NewItem();
  Item->FCollection = this;
  Item->FID = FNextID++;
  Index = std::clamp(Index, 0, Count());
  TCollectionItem& Ref = *Item;
  FItems.insert(FItems.begin() + Index, std::move(Item));
  Notify(Ref, true);
  Changed();
  return Ref;
}

// Notify runs while the item still has its index. The item then leaves the vector before it is
// destroyed, so its destructor sees a collection without it. An index out of range is ignored.
void TCollection::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) return;
  Notify(*FItems[static_cast<size_t>(Index)], false);
  std::unique_ptr<TCollectionItem> Gone = std::move(FItems[static_cast<size_t>(Index)]);
  FItems.erase(FItems.begin() + Index);
  Gone.reset();
  Changed();
}

// Deletes from the end so that nothing has to shift. Each item still gets its Notify, while
// ItemsChanged waits for the update to close.
void TCollection::Clear() {
  if (FItems.empty()) return;
  BeginUpdate();
  while (!FItems.empty())
    Delete(Count() - 1);
  EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int32_t ID) const {
  // Field definitions are found by ID for every value a data set reads;
  // items added one after the other carry consecutive IDs, so the item at
  // the ID's distance from the first is tried before the search.
  if (!FItems.empty()) {
    // With IDs 0, 2, 3, 4 left after a deletion, ID 3 is guessed at position 3, which holds 4, and
    // the search below finds it at 2. The 64-bit difference cannot overflow.
    const int64_t guess = int64_t{ID} - FItems.front()->FID;
    if (guess >= 0 && guess < static_cast<int64_t>(FItems.size()) &&
        FItems[static_cast<size_t>(guess)]->FID == ID)
      return FItems[static_cast<size_t>(guess)].get();
  }
  for (const auto& Item : FItems)
    if (Item->FID == ID) return Item.get();
  return nullptr;
}

void TCollection::EndUpdate() {
  // A surplus EndUpdate does nothing. The outermost one announces a change even if none was made.
  if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TCollection::Assign(const TCollection& Source) {
  // Assigning a collection to itself would clear the source before it is copied.
  if (&Source == this) return;
  BeginUpdate();
  try {
    Clear();
    for (int32_t I = 0; I < Source.Count(); ++I)
      Add().Assign(*Source.Items(I));
  } catch (...) {
    // Closes the update before passing the error on, or later changes would stay unannounced.
    // Items added so far remain.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::Changed(TCollectionItem* Item) {
  ++FChangeCount;
  if (FUpdateCount == 0) ItemsChanged(Item);
}

// --- TStringList

void TStringList::Add(std::u16string Value) {
  FItems.push_back(std::move(Value));
  Changed();
}

void TStringList::Clear() {
  if (FItems.empty()) return;
  FItems.clear();
  Changed();
}

int32_t TStringList::IndexOf(std::u16string_view Value) const {
  for (size_t I = 0; I < FItems.size(); ++I)
    if (SameText(FItems[I], Value)) return static_cast<int32_t>(I);
  return -1;
}

std::u16string TStringList::CommaText() const {
  std::u16string Out;
  for (size_t I = 0; I < FItems.size(); ++I) {
    if (I > 0) Out += u',';
    const std::u16string& S = FItems[I];
    // An empty item is quoted too, so a list of one empty string gives "" in quotes, not the blank
    // text that SetCommaText reads as no items.
    bool Quote = S.empty() || S.find_first_of(u" ,\"") != std::u16string::npos;
    if (!Quote) {
      Out += S;
      continue;
    }
    Out += u'"';
    for (char16_t C : S) {
      if (C == u'"') Out += u'"';
      Out += C;
    }
    Out += u'"';
  }
  return Out;
}

// Each pass reads one item and stops at its comma or at the end. Since the end is tested before
// the comma is skipped, "a," gives two items, "a" and an empty one.
void TStringList::SetCommaText(std::u16string_view Value) {
  FItems.clear();
  if (Value.find_first_not_of(u' ') == std::u16string_view::npos) {
    Changed();
    return;
  }
  size_t I = 0;
  for (;;) {
    while (I < Value.size() && Value[I] == u' ')
      ++I;
    std::u16string Item;
    if (I < Value.size() && Value[I] == u'"') {
      ++I;
      while (I < Value.size()) {
        if (Value[I] == u'"') {
          // A doubled quote stands for one quote inside the item; a single one closes it. Without
          // a closing quote the item runs to the end of the text.
          if (I + 1 < Value.size() && Value[I + 1] == u'"') {
            Item += u'"';
            I += 2;
            continue;
          }
          ++I;
          break;
        }
        Item += Value[I++];
      }
      // Text between the closing quote and the next comma is dropped.
      while (I < Value.size() && Value[I] != u',')
        ++I;
    } else {
      size_t Comma = std::min(Value.find(u',', I), Value.size());
      std::u16string_view Part = Value.substr(I, Comma - I);
      while (!Part.empty() && Part.back() == u' ')
        Part.remove_suffix(1);
      Item = Part;
      I = Comma;
    }
    FItems.push_back(std::move(Item));
    if (I >= Value.size()) break;
    ++I;  // past the comma
  }
  Changed();
}

std::u16string TStringList::Text() const {
  std::u16string Out;
  for (const auto& S : FItems)
    Out += S + u"\r\n";
  return Out;
}

// Empty lines inside the text become empty items, but a final line end adds none, so what Text
// writes for items without line breaks reads back the same.
void TStringList::SetText(std::u16string_view Value) {
  FItems.clear();
  size_t I = 0;
  while (I < Value.size()) {
    size_t End = Value.find_first_of(u"\r\n", I);
    if (End == std::u16string_view::npos) End = Value.size();
    FItems.emplace_back(Value.substr(I, End - I));
    I = End;
    // CR and then LF are each optional here, so a CR LF pair counts as one line end.
    if (I < Value.size() && Value[I] == u'\r') ++I;
    if (I < Value.size() && Value[I] == u'\n') ++I;
  }
  Changed();
}

// --- streams

int64_t TStream::Size() {
  // Measures by seeking to the end, then restores the position so the caller's place is kept.
  int64_t Pos = Position();
  int64_t End = Seek(0, TSeekOrigin::soEnd);
  Seek(Pos, TSeekOrigin::soBeginning);
  return End;
}

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  if (Count > 0 && Read(Buffer, Count) != Count) throw EStreamError(u"Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count > 0 && Write(Buffer, Count) != Count) throw EStreamError(u"Stream write error");
}

// Copies in pieces of at most 8192 bytes: 20000 bytes go as 8192, 8192 and 3616. A short read or
// write throws, leaving the pieces already copied in place.
int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.Size();
  }
  uint8_t Chunk[8192];
  int64_t Left = Count;
  while (Left > 0) {
    int64_t Now = std::min<int64_t>(Left, sizeof Chunk);
    Source.ReadBuffer(Chunk, Now);
    WriteBuffer(Chunk, Now);
    Left -= Now;
  }
  return Count;
}

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  int64_t Avail = static_cast<int64_t>(FData.size()) - FPosition;
  // A position past the end makes Avail negative; the inner max turns that into a read of 0 bytes.
  int64_t N = std::clamp<int64_t>(Count, 0, std::max<int64_t>(Avail, 0));
  if (N > 0) std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(N));
  FPosition += N;
  return N;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  // Grows only when the write passes the end. If the position lay beyond it, resize fills the gap
  // with zeros.
  if (FPosition + Count > static_cast<int64_t>(FData.size()))
    FData.resize(static_cast<size_t>(FPosition + Count));
  std::memcpy(FData.data() + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition += Count;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t Base = Origin == TSeekOrigin::soBeginning ? 0
                 : Origin == TSeekOrigin::soCurrent ? FPosition
                                                    : static_cast<int64_t>(FData.size());
  // Stops at 0 but has no upper limit; seeking past the end does not grow the data until something
  // is written.
  FPosition = std::max<int64_t>(0, Base + Offset);
  return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  FData.resize(static_cast<size_t>(std::max<int64_t>(0, NewSize)));
  // Shrinking below the position pulls it back: at position 10, a new size of 4 leaves it at 4.
  FPosition = std::min<int64_t>(FPosition, NewSize);
}

}  // namespace tvl::db
