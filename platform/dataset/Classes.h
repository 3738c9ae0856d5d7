// Components, collections, streams and string lists: the object model under
// the data sets, plain C++.
//
// Components: a component has a name and an owner. The owner keeps a list of
// the components it owns and tells each of them (and every component that
// asked for a free notice) through Notification(opRemove) when one of them
// is destroyed, so that observer pointers can be dropped. Memory is not
// owned through this list: whoever made a component holds it, or hands it to
// its owner with Adopt, which then destroys it (last adopted first) when the
// owner's base part goes, after the derived destructors of the owner ran. A component being read
// from a form stays in the loading state until Loaded, which derived classes extend to apply what
// had to wait for the whole form (an Active or Connected read from the form).
//
// Collections own their items. Each item gets a collection-wide ID on
// insertion that never changes and is never reused, so a second structure
// can refer to an item by ID across moves. Changes inside
// BeginUpdate/EndUpdate are announced once, at the outermost EndUpdate.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/SysUtils.h"

namespace tvl::db {

enum class TOperation : uint8_t { opInsert, opRemove };

// Case-insensitive comparison of names (full Unicode case folding).
bool SameText(std::u16string_view A, std::u16string_view B);
// Text in its full Unicode case folding: SameText(A, B) holds exactly when
// the two foldings are equal.
std::u16string FoldCase(std::u16string_view Text);

class TComponent {
 public:
  explicit TComponent(TComponent* AOwner);
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  virtual ~TComponent();

  const std::u16string& Name() const { return FName; }
  virtual void SetName(std::u16string_view NewName) { FName = NewName; }
  TComponent* Owner() const { return FOwner; }
  int32_t ComponentCount() const { return static_cast<int32_t>(FComponents.size()); }
  // requires: 0 <= Index < ComponentCount().
  TComponent* Components(int32_t Index) const { return FComponents[static_cast<size_t>(Index)]; }

  // Hands Component's memory to this component, which destroys it first
  // among the adopted ones when it goes itself. Returns the observer pointer.
  TComponent* Adopt(std::unique_ptr<TComponent> Component);

  // AComponent receives Notification(this, opRemove) when this one goes.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  bool Loading() const { return FLoading; }
  bool Destroying() const { return FDestroying; }
  // Marks the component as being read from a form.
  void BeginLoading() { FLoading = true; }
  // Ends the loading state. Overrides call the inherited step first.
  virtual void Loaded() { FLoading = false; }

 protected:
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  // For destructors of derived classes that still have work to do (closing
  // a cursor): marks the component as being destroyed, so that no events
  // are fired from it.
  void SetDestroying() { FDestroying = true; }

 private:
  std::u16string FName;
  TComponent* FOwner;
  std::vector<TComponent*> FComponents;    // owned by name, not by memory
  std::vector<TComponent*> FFreeNotifies;  // both directions, as the pairs are mutual
  std::vector<std::unique_ptr<TComponent>> FAdopted;
  bool FLoading = false;
  bool FDestroying = false;
};

class TCollection;

class TCollectionItem {
 public:
  TCollectionItem() = default;
  TCollectionItem(const TCollectionItem&) = delete;
  TCollectionItem& operator=(const TCollectionItem&) = delete;
  virtual ~TCollectionItem() = default;

  TCollection* Collection() const { return FCollection; }
  int32_t ID() const { return FID; }
  // Position in the collection; -1 when in none.
  int32_t Index() const;
  // Moves the item; other items keep their order.
  void SetIndex(int32_t Value);
  virtual std::u16string DisplayName() const;
  // Copies Source's properties; the base raises EConvertError ("Cannot
  // assign ...") since it knows none.
  virtual void Assign(const TCollectionItem& Source);

 protected:
  // Announces a change of this item to its collection.
  void Changed();

 private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  int32_t FID = -1;
};

class TCollection {
 public:
  TCollection() = default;
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;
  virtual ~TCollection() = default;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // requires: 0 <= Index < Count().
  TCollectionItem* Items(int32_t Index) const { return FItems[static_cast<size_t>(Index)].get(); }
  // A new item (NewItem) appended at the end.
  TCollectionItem& Add();
  TCollectionItem& Insert(int32_t Index);
  void Delete(int32_t Index);
  void Clear();
  TCollectionItem* FindItemID(int32_t ID) const;
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  int32_t UpdateCount() const { return FUpdateCount; }
  // Counts every change of the items or of their order, inside an update
  // too: whoever keeps what it found in the collection looks again when
  // the count moved.
  uint32_t ChangeCount() const { return FChangeCount; }
  // Copies Source item by item (cleared first, within one update); the base
  // requires items of compatible classes (TCollectionItem::Assign).
  virtual void Assign(const TCollection& Source);

 protected:
  // Creates an item of the collection's class.
  virtual std::unique_ptr<TCollectionItem> NewItem() = 0;
  // Called after a change; Item is nullptr for a change of the whole
  // collection. Not called while an update is open.
  virtual void ItemsChanged(TCollectionItem* Item) { (void)Item; }
  // Called before an item leaves the collection (deleted or cleared).
  virtual void Notify(TCollectionItem& Item, bool Added) {
    (void)Item;
    (void)Added;
  }
  void Changed(TCollectionItem* Item = nullptr);

 private:
  friend class TCollectionItem;
  std::vector<std::unique_ptr<TCollectionItem>> FItems;
  int32_t FNextID = 0;
  int32_t FUpdateCount = 0;
  uint32_t FChangeCount = 0;
};

// A collection that names a component as its owner.
class TOwnedCollection : public TCollection {
 public:
  explicit TOwnedCollection(TComponent* AOwner) : FOwner(AOwner) {}
  TComponent* Owner() const { return FOwner; }

 private:
  TComponent* FOwner;
};

// Strings with change notice, comma text and text with lines.
class TStringList {
 public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  const std::u16string& Strings(int32_t Index) const { return FItems[static_cast<size_t>(Index)]; }
  void Add(std::u16string Value);
  void Clear();
  // -1 when missing; compared ignoring case.
  int32_t IndexOf(std::u16string_view Value) const;
  // Items joined with ","; an item holding a blank, comma or quote is put in
  // double quotes with inner quotes doubled.
  std::u16string CommaText() const;
  // Splits at commas outside double quotes; blanks around items are dropped,
  // blanks inside an item are kept.
  void SetCommaText(std::u16string_view Value);
  // Lines ended by CR LF.
  std::u16string Text() const;
  // Splits at CR LF, LF or CR.
  void SetText(std::u16string_view Value);
  std::function<void()> OnChange;

 private:
  void Changed() {
    if (OnChange) OnChange();
  }
  std::vector<std::u16string> FItems;
};

enum class TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

// A stream error (a short read through ReadBuffer, a write to a read-only
// stream).
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
// A file that cannot be created, one that cannot be opened, a failed write.
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Read at most Count bytes; returns the number read.
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  // Returns the number of bytes written.
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // Returns the new position.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual int64_t Size();
  virtual void SetSize(int64_t NewSize) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t Value) { Seek(Value, TSeekOrigin::soBeginning); }
  // Raise EStreamError "Stream read error" / "Stream write error" when fewer
  // bytes move than asked.
  void ReadBuffer(void* Buffer, int64_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);
  // Copies Count bytes (all from position 0 when Count is 0) from Source.
  int64_t CopyFrom(TStream& Source, int64_t Count);
};

class TMemoryStream : public TStream {
 public:
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t NewSize) override;
  const std::vector<uint8_t>& Memory() const { return FData; }

 private:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
};

}  // namespace tvl::db
