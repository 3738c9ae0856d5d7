// The run-time model of the procedural language. This unit holds the
// run-time context through which an evaluation or a program run reaches
// its class library, its record accessors and its objects.
//
// Ownership: a context owns the objects of its object table; library,
// accessor set and active object are shared and must outlive it.
//
// Threads: a context holds the state of one evaluation or run at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace tdb {

class TTdbAccessorSet;
class TTplClass;
class TTplLibrary;

// An object of a class of the procedural language. Values only refer to
// objects; the context that registered one owns it.
class TTplObject {
 public:
  explicit TTplObject(TTplClass* MyClass) : FMyClass(MyClass) {}
  virtual ~TTplObject() = default;
  TTplObject(const TTplObject&) = delete;
  TTplObject& operator=(const TTplObject&) = delete;

  TTplClass* MyClass() const { return FMyClass; }

 private:
  TTplClass* FMyClass;
};

class TTplContext {
 public:
  // No object table yet.
  TTplContext(TTplLibrary* TplLibrary, TTdbAccessorSet* Accessors)
      : FLibrary(TplLibrary), FAccessors(Accessors) {}
  ~TTplContext();
  TTplContext(const TTplContext&) = delete;
  TTplContext& operator=(const TTplContext&) = delete;

  // Shares library, accessor set and active object and starts with an
  // empty object table of its own: an object is never owned twice.
  static std::unique_ptr<TTplContext> CreateCopy(const TTplContext& Source);
  std::unique_ptr<TTplContext> Clone() const { return CreateCopy(*this); }

  TTplLibrary* TplLibrary() const { return FLibrary; }
  TTdbAccessorSet* AccessorSet() const { return FAccessors; }
  void SetAccessors(TTdbAccessorSet* Accessors) { FAccessors = Accessors; }
  TTplObject* ActiveObject() const { return FActiveObject; }
  void SetActiveObject(TTplObject* Value) { FActiveObject = Value; }

  // Appends the object (the context owns it from now on) and answers its
  // id, its 1-based position in the table.
  int16_t AddObject(std::unique_ptr<TTplObject> TplObject);
  // The object; nullptr when the id is outside 1..count or its slot is
  // empty.
  TTplObject* GetObject(int32_t ObjectId) const;
  // Frees the object and empties its slot, so that later ids keep their
  // values; false when the id is outside 1..count or the slot is empty.
  bool RemoveObject(int32_t ObjectId);
  int32_t ObjectCount() const { return static_cast<int32_t>(FObjects.size()); }

 private:
  TTplLibrary* FLibrary;
  std::vector<std::unique_ptr<TTplObject>> FObjects;
  TTdbAccessorSet* FAccessors;
  TTplObject* FActiveObject = nullptr;
};

}  // namespace tdb
